/*
 * Brings up the system database and writes the SYS_DATABASES row of a new database.
 * init_system_database opens the system tables, probes the user table to tell a first start from a
 * later one, and on a first start writes the row and the built-in users in one transaction; the
 * initialisation script runs after that commit. Work owned by other subsystems goes through
 * function pointers in atomics, stored with release and loaded with acquire. The init_sys_auths
 * slot must be filled before a first start, since an empty one raises, while start-up only traces
 * an empty view or script slot.
 */
#include "catalog/sysdb/sys_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "catalog/auth/audit.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"

namespace {

// Each slot is swapped on its own, so a caller on another thread needs no lock and sees either
// null or a complete pointer.
std::atomic<decltype(SysDbIf::init_sys_auths)> g_auths{nullptr};
std::atomic<decltype(SysDbIf::open_system_views)> g_views{nullptr};
std::atomic<decltype(SysDbIf::run_script_sql)> g_run{nullptr};
std::atomic<decltype(SysDbIf::load_db_auths)> g_load_auths{nullptr};
std::atomic<decltype(SysDbIf::close_db_sessions)> g_close_dbcs{nullptr};

constexpr const char *kScript = "zamo_init.sql";
constexpr const char *kSep = "\r\n/\r\n";

bool is_default(const char *s) { return s == nullptr || astricmp(s, "DEFAULT") == 0; }

void init_sys_auths(int db_id, const char *dba) {
  auto f = g_auths.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(db_id, dba);
}

// The thread's database, schema and user, put back at scope end.
struct ThdIdScope {
  Thd *t;
  int32_t db, schema, user;
  const CharSet *cs;
  // curr_thd must be set. The UTF-8 set is forced just when the database changes, and the
  // destructor restores the saved one on a normal return as well as when an exception unwinds.
  ThdIdScope(int new_db, int new_schema, int new_user) : t(curr_thd) {
    db = t->db_id;
    schema = t->schema_id;
    user = t->user_id;
    cs = t->db_cs;
    if (new_db != db) t->db_cs = &zm_charset_utf8_general_ci;
    pub_store(t->db_id, new_db);
    t->schema_id = new_schema;
    t->user_id = new_user;
  }
  ~ThdIdScope() {
    pub_store(t->db_id, db);
    t->schema_id = schema;
    t->user_id = user;
    t->db_cs = cs;
  }
};

// Script pieces are handed on labelled as GBK, whatever character set ThdIdScope has put on the
// thread.
void run_piece(void *, const char *piece) { run_script_sql(piece, &zm_charset_gbk_chinese_ci); }

}  // namespace

bool open_system_views_if_built() {
  // Asked before the call: a raised 245 would be logged as an error on
  // every start while the compiler is not there.
  auto f = g_views.load(std::memory_order_acquire);
  if (!f) {
    reg_sys_trace("SYS_VIEWS", "System views not opened: no view compiler");
    return false;
  }
  f();
  return true;
}

void open_system_views() {
  auto f = g_views.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f();
}

// The slots are stored one after another, not as a unit: a concurrent caller may find one door
// filled and the next still empty.
void set_sys_db_if(const SysDbIf &sif) {
  if (sif.init_sys_auths) g_auths.store(sif.init_sys_auths, std::memory_order_release);
  if (sif.open_system_views) g_views.store(sif.open_system_views, std::memory_order_release);
  if (sif.run_script_sql) g_run.store(sif.run_script_sql, std::memory_order_release);
  if (sif.load_db_auths) g_load_auths.store(sif.load_db_auths, std::memory_order_release);
  if (sif.close_db_sessions) g_close_dbcs.store(sif.close_db_sessions, std::memory_order_release);
}

void close_db_sessions(int db_id) {
  auto f = g_close_dbcs.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(db_id);
}

void load_db_auths(int db_id) {
  auto f = g_load_auths.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(db_id);
}

void reset_sys_db_if() {
  g_auths.store(nullptr, std::memory_order_release);
  g_views.store(nullptr, std::memory_order_release);
  g_run.store(nullptr, std::memory_order_release);
  g_load_auths.store(nullptr, std::memory_order_release);
  g_close_dbcs.store(nullptr, std::memory_order_release);
}

void reg_database(int db_id, const char *name, int user_id, const char *charset, const char *time_zone,
                  const char *comments, const DbLimits &limits, bool encry, bool policy, bool audit,
                  int encry_id) {
  // The order must match DbLimits::v: v[0] goes to MAX_USER_NUM, v[2] to MAX_SIZE and v[10] to
  // MAX_JOB_NUM. Changing one side alone puts limits into the wrong columns.
  static const char *const kLimitCols[11] = {"MAX_USER_NUM", "MAX_DBC_NUM",  "MAX_SIZE",     "MAX_TAB_NUM",
                                             "MAX_VIEW_NUM", "MAX_SEQ_NUM",  "MAX_TRIG_NUM", "MAX_PROC_NUM",
                                             "MAX_PACK_NUM", "MAX_UDT_NUM",  "MAX_JOB_NUM"};
  Table *t = sys_tables[SYSTAB_DATABASES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  std::string cs = is_default(charset) ? (const char *)def_charset : charset;
  std::string tz = is_default(time_zone) ? (const char *)def_timezone : time_zone;
  std::vector<ZMVar> cells((size_t)t->field_num);
  // Columns not set below keep an all-zero cell: ENCRYPTOR, REG_MODIFY, RESERVED2 and RESERVED3,
  // and COMMENTS when the text is null or empty.
  memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db_id);
  set_field_str(&rec, t, "DB_NAME", name);
  set_field_i4(&rec, t, "USER_ID", user_id);
  set_field_str(&rec, t, "CHAR_SET", cs.c_str());
  set_field_str(&rec, t, "TIME_ZONE", tz.c_str());
  for (int i = 0; i < 11; ++i) set_field_i4(&rec, t, kLimitCols[i], limits.v[i]);
  set_field_bool(&rec, t, "ENABLE_ENCRY", encry);
  set_field_bool(&rec, t, "ENABLE_POLICY", policy);
  set_field_bool(&rec, t, "ENABLE_AUDIT", audit);
  set_field_i4(&rec, t, "MAX_PACK_ID", 1024);
  set_field_i4(&rec, t, "MAX_OBJ_ID", 0x100000);
  set_field_i4(&rec, t, "MAX_USER_ID", 1);
  // Comments are stored as given: the text is already in the database's
  // character set of a new system database (UTF-8).
  if (comments && *comments) set_field_str(&rec, t, "COMMENTS", comments);
  // One clock reading serves both columns, so a new row has equal create and modify times.
  int64_t now = sys_time_us.load();
  set_field_i8(&rec, t, "CREATE_TIME", now);
  set_field_i8(&rec, t, "MODIFY_TIME", now);
  set_field_bool(&rec, t, "ONLINE", 1);
  set_field_bool(&rec, t, "DROPED", 0);
  set_field_i4(&rec, t, "ENCRY_ID", encry_id);
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
}

void init_system_database() {
  open_system_tables();
  begin_trans(false);
  bool found;
  try {
    {
      // The inner block destroys the scan before any row is inserted or the transaction finishes.
      // One user row is enough to decide; none at all means a first start.
      std::unique_ptr<CScan> cs(new CScan(SYS_DB_ID, sys_tables[SYSTAB_USERS], nullptr, nullptr, false));
      found = cs->begin();
    }
    if (found) {
      open_system_views_if_built();
    } else {
      xmsg_printf("Create system database...");
      DbLimits none;
      // -1 goes into all eleven limits of the system database's row.
      for (int32_t &v : none.v) v = -1;
      reg_database(SYS_DB_ID, "SYSTEM", -1, "UTF8.UTF8_GENERAL_CI", "DEFAULT", nullptr, none, false, true, true, 0);
      init_sys_auths(SYS_DB_ID, "SYSDBA");
      xmsg_printf("ok.\r\n");
      open_system_views_if_built();
    }
    commit_trans();
  } catch (...) {
    rollback_trans();
    commit_trans();
    throw;
  }
  // The script's and the audit tables' own transactions see the new
  // database only once it is committed.
  if (!sys_tables_open()) return;
  if (!found) {
    // Audit tables come before the script here, and an error raised while making them leaves the
    // function, unlike on a later start.
    if (security_level.load() > 0) make_audit_results(SYS_DB_ID);
    run_init_scripts();
    return;
  }
  // A later start makes the audit tables a kill between the creation's
  // commit and their making left out (or a level raised since); failing
  // here stops nothing: the first AUDIT tries again.
  if (security_level.load() > 0) {
    try {
      make_audit_results(SYS_DB_ID);
    } catch (ZMEx1 &e) {
      Thd *thd = curr_thd;
      reg_sys_trace("SYS_START", "Audit result tables not made (%d): %s", e.no,
                    thd && thd->err_msg[0] ? thd->err_msg : "");
      clear_error();
    }
  }
}

void split_script(const char *text, void (*run)(void *arg, const char *piece), void *arg) {
  std::string s = text;
  size_t at = 0;
  for (;;) {
    // With text A, separator, B, separator, C this runs A and B and leaves C. Two separators in a
    // row give an empty piece, and the pointer handed to run dies when the call returns.
    size_t end = s.find(kSep, at);
    if (end == std::string::npos) break;  // text after the last separator is not run
    run(arg, s.substr(at, end - at).c_str());
    at = end + strlen(kSep);
  }
}

void run_script_sql(const char *sql, const CharSet *cs) {
  auto f = g_run.load(std::memory_order_acquire);
  if (!f) {
    reg_sys_trace("INIT_SCRIPT", "Script piece not run, no statement runner: %.64s", sql);
    return;
  }
  f(sql, cs);
  // A piece that failed must not leave its error on the thread for the next piece.
  clear_error();
}

void run_init_scripts() {
  ThdIdScope ids(SYS_DB_ID, 1, -1);
  // An install_dir of /opt/db gives /opt/db/zamo_init.sql, and an empty one looks in the working
  // directory.
  std::string dir = install_dir[0] ? install_dir : "./";
  if (dir.back() != '/') dir += '/';
  std::string path = dir + kScript;
  // Read only: the server never writes its installation's script.
  int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // O_NOATIME needs the owner
  if (fd < 0) {
    // A script that is not there goes untraced; other open failures are traced, and start-up goes
    // on either way.
    if (errno != ENOENT) reg_sys_trace("INIT_SCRIPT", "Cannot open %s: %s", path.c_str(), strerror(errno));
    clear_error();
    return;
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  // errno is kept before close can overwrite it; after a failed read no piece runs, not even from
  // the part already read.
  int read_errno = n < 0 ? errno : 0;
  close(fd);
  if (read_errno) {
    reg_sys_trace("INIT_SCRIPT", "Cannot read %s: %s", path.c_str(), strerror(read_errno));
  } else {
    split_script(text.c_str(), run_piece, nullptr);
  }
  clear_error();
}

SysDbIf sys_db_if_now() {
  SysDbIf s{};
  s.init_sys_auths = g_auths.load(std::memory_order_acquire);
  s.open_system_views = g_views.load(std::memory_order_acquire);
  s.run_script_sql = g_run.load(std::memory_order_acquire);
  s.load_db_auths = g_load_auths.load(std::memory_order_acquire);
  s.close_db_sessions = g_close_dbcs.load(std::memory_order_acquire);
  return s;
}
