// See table_load.h.
#include "server/torture/table_load.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "cluster/gstore/gcall.h"
#include "stmt/dispatch/run_command.h"
#include "runtime/sys_state.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "server/torture/work_loop.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

constexpr int32_t DB = 1;       // the system database
constexpr int32_t SYSDBA = 1;   // user and schema
constexpr int SMALL_ROWS = 200;

bool tl_stopping() { return exit_signal || g_b_exiting; }

void as_sysdba(Thd *thd) {
  thd->db_id = DB;
  thd->user_id = SYSDBA;
  thd->schema_id = SYSDBA;
}

// The descriptor of an open table in one line without blanks: identity,
// kind and stores, each column, each index with its key text; `skip`
// names an index left out. A column's `indexed` mark is not in it: a
// record keeps the marks of the indexes dropped while it was open (so a
// DELETE reads a column more than it must), one built afresh has none.
std::string describe(const Table *t, const std::string &skip = "") {
  std::ostringstream o;
  o << "id=" << t->obj_id << ",schema=" << t->schema_id << ",user=" << t->user_id << ",name=" << t->name
    << ",kind=" << t->table_type << ",temp=" << t->temp_type << ",gsto=" << t->gsto_no << ",copies=" << t->copy_num
    << ",hot=" << t->hotspot_num << ",cs=" << t->charset_id << ",cols=" << t->field_num;
  for (int i = 0; i < t->field_num; ++i) {
    const FieldInfo &f = t->fields[i];
    o << "|" << f.name << ":" << f.type_id << ":" << f.len << ":" << f.preset_len << ":" << f.scale << ":"
      << (int)f.varying << ":" << (int)f.not_null << ":" << (int)f.deleted;
  }
  for (int i = 0; i < t->idx_num; ++i) {
    const Index *x = t->indexes[i];
    if (!skip.empty() && skip == x->index_name) continue;
    char *keys = index_key2str(x);
    std::string k = keys ? keys : "";
    if (keys) mc_free(mc_owner(keys), keys);
    for (char &c : k)
      if (c == ' ') c = '_';
    o << "|idx:" << x->index_name << ":" << x->index_id << ":" << x->index_type << ":" << k << ":u"
      << (int)x->is_unique << ":p" << (int)x->is_primary << ":g" << x->gsto_no << ":" << (int)x->usable;
  }
  return o.str();
}

std::string err_text() {
  char buf[700];
  snprintf(buf, sizeof buf, "%d %s", curr_thd->err_no, curr_thd->err_msg);
  return buf;
}

// Runs one statement; false (after a WORK ERROR line) when it failed.
bool sql(const std::string &text) {
  std::string t = text;
  if (exec_sql(t.data(), 0)) return true;
  print_text("WORK ERROR table " + err_text() + " in: " + text + "\n");
  return false;
}

struct Findings {
  int n = 0;
  void add(std::string what) {
    ++n;
    for (char &c : what)
      if (c == '\n') c = ' ';
    print_text("TABLE VERIFY FAIL " + what + "\n");
  }
};

// The table in S mode in the caller's transaction; null when none.
Table *open_s(const char *name) {
  try {
    return open_table(DB, name, LOCK_S, -1);
  } catch (ZMEx &e) {
    print_text("TABLE VERIFY FAIL open " + std::string(name) + ": " + err_text() + "\n");
    return nullptr;
  }
}

// One entry per row in every piece of the index.
bool index_whole(Table *t, const char *name, Findings &f) {
  Index *x = get_index(t, name);
  if (x == nullptr) {
    f.add(std::string(name) + " is in the catalog but was not opened");
    return false;
  }
  if (!x->usable) {
    f.add(std::string(name) + " opened unusable");
    return false;
  }
  int64_t rows = get_table_row_num(t, false, false), entries = check_index(x);
  if (entries != rows) {
    f.add(std::string(name) + " holds " + std::to_string(entries) + " entries for " + std::to_string(rows) + " rows");
    return false;
  }
  return true;
}

TableBook load_table_book() {
  TableBook bk;
  const char *path = getenv("ZAMO_TORTURE_TABLE_BOOK");
  if (path == nullptr || *path == 0) return bk;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  bk.add(ss.str());
  return bk;
}

void verify_tables(const TableBook &bk) {
  Findings f;
  std::string state, itab, iname;
  if (!bk.index().empty()) {
    std::istringstream in(bk.index());
    in >> state >> itab >> iname;
  }
  begin_trans(false);
  try {
    for (const auto &[name, booked] : bk.descs()) {
      if (cache_get_obj(DB, SYSDBA, name.c_str()) != nullptr) f.add(name + " cached before its first open");
      Table *cold = open_s(name.c_str());
      if (cold == nullptr) {
        f.add(name + " does not open");
        continue;
      }
      // An index whose build or drop the kill cut is in neither descriptor.
      std::string skip = (state == "X" || state == "Y") && itab == name ? iname : "";
      std::string d_cold = describe(cold, skip);
      Table *warm = open_s(name.c_str());
      if (warm != cold) f.add(name + " warm open gave another record");
      std::string d_warm = warm ? describe(warm, skip) : "";
      std::string want = booked;
      if (!skip.empty()) {
        // The booked line may have been printed with or without it.
        std::string cut = "|idx:" + skip + ":";
        size_t at = want.find(cut);
        if (at != std::string::npos) want.erase(at, want.find('|', at + 1) - at);
      }
      if (d_cold != want) f.add(name + " cold: booked " + want + " opened " + d_cold);
      if (d_warm != d_cold) f.add(name + " warm: cold " + d_cold + " warm " + d_warm);
      for (int i = 0; i < cold->idx_num; ++i) index_whole(cold, cold->indexes[i]->index_name, f);
    }
    if (!state.empty()) {
      Table *t = open_s(itab.c_str());
      int32_t id = t ? get_index_id(DB, t->obj_id, iname.c_str()) : 0;
      if (state == "C" && id == 0) f.add("committed index " + iname + " is gone");
      if (state == "R" && id != 0) f.add("dropped index " + iname + " is back");
      if (t != nullptr && id != 0 && state != "R") index_whole(t, iname.c_str(), f);
      // Killed during its build or drop: complete (above) or absent, never
      // between.
      if (t != nullptr && id == 0 && get_index(t, iname.c_str()) != nullptr)
        f.add(iname + " open without its catalog row");
      print_text("TABLE INDEX " + state + " " + iname + (id != 0 ? " present" : " absent") + "\n");
    }
    commit_trans();
  } catch (ZMEx &e) {
    f.add("verify raised " + err_text());
    rollback_trans();
  }
  if (f.n == 0) print_text("TABLE VERIFY PASSED " + std::to_string(bk.descs().size()) + "\n");
  print_text("TABLE VERIFY DONE\n");
}

// The table as its creator now has it open.
std::string desc_line(const char *name) {
  begin_trans(false);
  Table *t = open_table(DB, name, LOCK_S, -1);
  std::string line = t ? "TAB D " + std::string(name) + " " + describe(t) + "\n" : "";
  commit_trans();
  return line;
}

bool table_exists(const char *name) {
  begin_trans(false);
  Table *t = open_table(DB, name, LOCK_NONE, -1);
  commit_trans();
  return t != nullptr;
}

bool make_tables() {
  if (!table_exists("TL_A")) {
    if (!sql("CREATE TABLE TL_A (A INTEGER PRIMARY KEY, B VARCHAR(40) NOT NULL, C NUMERIC(12,3), D DATE, "
             "E BIGINT, F CHAR(8), G DOUBLE)") ||
        !sql("CREATE UNIQUE INDEX TL_A_B ON TL_A (B, A DESC)"))
      return false;
    begin_trans(false);
    for (int i = 0; i < SMALL_ROWS; ++i)
      if (!sql("INSERT INTO TL_A VALUES (" + std::to_string(i) + ", 'b" + std::to_string(i * 7) + "', " +
               std::to_string(i) + ".125, '2024-01-01', " + std::to_string((int64_t)i << 33) + ", 'f', 0.5)"))
        return false;
    commit_trans();
  }
  if (!table_exists("TL_BIG")) {
    if (!sql("CREATE TABLE TL_BIG (A INTEGER, B VARCHAR(20), C BIGINT)")) return false;
    begin_trans(false);
    if (!sql("INSERT INTO TL_BIG VALUES (0, 'v0', 0)")) return false;
    commit_trans();
    // Doubling, a few thousand rows a transaction (a transaction changes
    // at most 10,000).
    constexpr int STEP = 4096;
    for (int n = 1; n < TABLE_ROWS; n *= 2)
      for (int lo = 0; lo < n; lo += STEP) {
        std::string add = std::to_string(n);
        begin_trans(false);
        if (!sql("INSERT INTO TL_BIG SELECT A + " + add + ", 'v' || (A + " + add + "), (A + " + add +
                 ") * 3 FROM TL_BIG WHERE A >= " + std::to_string(lo) + " AND A < " + std::to_string(lo + STEP) +
                 " AND A < " + add))
          return false;
        commit_trans();
      }
  }
  print_text(desc_line("TL_A") + desc_line("TL_BIG"));
  return true;
}

// Drops TL_A in a transaction that rolls back, as a failed DDL statement
// does: afterwards the table opens from its rows again with the same
// descriptor, rows and index entries.
bool rolled_back_drop() {
  begin_trans(false);
  Table *t = open_table(DB, "TL_A", LOCK_S, -1);
  std::string before = t ? describe(t) : "";
  int64_t rows = t ? get_table_row_num(t, false, false) : -1;
  commit_trans();
  begin_trans(false);
  try {
    drop_table(DB, "TL_A", false, false);
    if (open_table(DB, "TL_A", LOCK_NONE, -1) != nullptr) print_text("TABLE WORK FAIL TL_A opens after its drop\n");
  } catch (ZMEx &) {
    print_text("WORK ERROR table drop " + err_text() + "\n");
  }
  rollback_trans();
  forget_delay_gstores();
  Findings f;
  begin_trans(false);
  t = open_table(DB, "TL_A", LOCK_S, -1);
  if (t == nullptr) {
    print_text("TABLE WORK FAIL TL_A gone after a rolled-back drop\n");
  } else {
    if (describe(t) != before) print_text("TABLE WORK FAIL TL_A changed\n  " + before + "\n  " + describe(t) + "\n");
    if (get_table_row_num(t, false, false) != rows) print_text("TABLE WORK FAIL TL_A lost rows\n");
    for (int i = 0; i < t->idx_num; ++i) index_whole(t, t->indexes[i]->index_name, f);
  }
  commit_trans();
  if (f.n == 0 && t != nullptr) print_text("TAB ROLLBACK OK TL_A\n");
  return t != nullptr;
}

// Drops the loop's indexes an earlier round left on TL_BIG.
void drop_left_indexes() {
  std::vector<std::string> names;
  begin_trans(false);
  if (Table *t = open_table(DB, "TL_BIG", LOCK_S, -1))
    for (int i = 0; i < t->idx_num; ++i) names.push_back(t->indexes[i]->index_name);
  commit_trans();
  for (const std::string &n : names)
    if (sql("DROP INDEX TL_BIG." + n)) print_text(desc_line("TL_BIG") + "TAB R TL_BIG " + n + "\n");
}

// The executor's record the thread's SQL made goes with the thread
// (a server thread keeps its own until the process ends).
struct ExecRecGone {
  Thd *thd;
  ~ExecRecGone() {
    if (thd->exec != nullptr) top_mem_free(thd->exec);
    thd->exec = nullptr;
  }
};

void table_work(uint64_t round) {
  NodeThd nt;
  ExecRecGone exec_gone{nt.thd()};
  as_sysdba(nt.thd());
  try {
    if (!make_tables() || !rolled_back_drop()) return;
    drop_left_indexes();
    for (int n = 0; !tl_stopping(); ++n) {
      std::string name = "TLI_" + std::to_string(round) + "_" + std::to_string(n);
      print_text("TAB X TL_BIG " + name + "\n");
      std::string cols = n % 2 ? "(B, C DESC)" : "(A)";
      if (!sql(std::string(n % 2 ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + name + " ON TL_BIG " + cols)) return;
      print_text(desc_line("TL_BIG") + "TAB C TL_BIG " + name + "\n");
      print_text("TAB Y TL_BIG " + name + "\n");
      if (!sql("DROP INDEX TL_BIG." + name)) return;
      print_text(desc_line("TL_BIG") + "TAB R TL_BIG " + name + "\n");
    }
  } catch (ZMEx &e) {
    print_error("table", e);
    nt.release_held();
  }
}

}  // namespace

void run_table_load(uint64_t round) {
  int mode = (int)env_num("ZAMO_TORTURE_TABLES", -1);
  if (mode < 0) return;
  Thd *thd = curr_thd;
  int32_t db = thd->db_id, user = thd->user_id, schema = thd->schema_id;
  as_sysdba(thd);
  verify_tables(load_table_book());
  thd->db_id = db;
  thd->user_id = user;
  thd->schema_id = schema;
  if (mode == 0) return;
  std::thread(table_work, round).detach();
}

}  // namespace torture
