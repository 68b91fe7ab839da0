// Every check of a handler runs before its first write, so a failed call
// leaves both tables as they were. Rows go through the catalog cursor in
// the caller's transaction, restricted to the session's current database.
//
// The handlers need the BACKUP statement's right (168), since a plan names
// what a runner writes and where. Directories must translate through the
// path map (44) and may not climb out of a mount (".." gives 578); a file
// name is one component ("/" or ".." gives 578). Error 1190 names the
// database path of the file, never the operating-system one.
#include "pl/builtins/bldin_bak.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "pl/builtins/bldin_util.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "stmt/dispatch/run_command.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Keeps backup and export plans, and the items under each plan, as rows of two system tables; it
// records what is to run and when, and copies no data itself. A plan is created disabled, items
// are added against its type, period and path, and bldin_bak_modify_plan_state switches it on. A
// BAK plan takes a BACKUP item, then a BACKUP_INC sharing its file; an EXP plan takes numbered
// EXPORT items. Handlers read rows into Plan and Item copies, test them, then write through
// insert_item, update_row or the cursor's remove.
constexpr int kPlansPos = 41;  // SYS_BACKUP_PLANS
constexpr int kItemsPos = 42;  // SYS_BACKUP_ITEMS
// Lower bound in minutes, applied without an error: a requested period of 5 is stored as 10.
constexpr int32_t kMinPeriod = 10;
// Offsets and periods are in minutes, start and run times in microseconds; this converts between
// them.
constexpr int64_t kMinuteUs = 60000000;

enum : int {
  E_VALUE = 1180,
  E_SYS_ONLY = 1181,
  E_NO_PLAN = 1182,
  E_PLAN_EXISTS = 1183,
  E_BAK_ENABLED = 1184,
  E_DROP_ENABLED = 1185,
  E_PLAN_TYPE = 1186,
  E_OFFSET = 1187,
  E_DUP_FULL = 1188,
  E_DUP_INC = 1189,
  E_FILE_EXISTS = 1190,
  E_SUB_PERIOD = 1191,
  E_NO_FULL = 1192,
  E_INC_OFFSET = 1193,
  E_DUP_FILE = 1194,
  E_MOVE_SOURCE = 1195,
  E_NO_DEPEND = 1196,
  E_HAS_INC = 1197,
  E_NO_ITEM = 1198,
};

int32_t curr_db() { return pub_load(curr_thd->db_id); }

// Each handler calls this before it looks at its arguments, so a caller without the right learns
// nothing about which plans exist.
void need_backup_right() {
  if (!sys_check_auth(curr_db(), bldin_caller(), 0, 0, 0, 0, RIGHT_BACKUP)) zm_raise(ERROR, ERR_NO_AUTH);
}

bool null(const ZMVar *v) { return var_is_null(v); }
bool null_or_empty(const ZMVar *v) { return var_is_null(v) || var_len(v) == 0; }

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through untouched.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

bool same_word(const std::string &s, const char *word) { return strcasecmp(s.c_str(), word) == 0; }

void check_file_name(const std::string &name) {
  // Only the whole name ".." is refused: "full..bak" passes, "a/b" does not.
  if (name.find('/') != std::string::npos || name == "..") bldin_arg_error();
}

// The directory as the path map translates it; 44 when it does not.
std::string os_dir_of(const std::string &dir) {
  // Some callers drop the result and call this only for its errors, to reject a bad directory
  // before anything is stored.
  if (has_dotdot(dir.c_str())) bldin_arg_error();
  char *os = db_path_to_os_path(dir.c_str());
  if (os == nullptr) zm_raise(ERROR, ERR_DIR_NO_EXIST, dir.c_str());
  std::string r(os);
  // The translated path is copied first because its buffer belongs to a memory context and is
  // given back here.
  mc_free(mc_owner(os), os);
  return r;
}

// Adds a slash only where one is missing: "/bak" and "/bak/" with "f" both give "/bak/f".
std::string joined(const std::string &dir, const std::string &name) {
  return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
}

// 1190 when the plan's directory already holds that name.
void check_target(const std::string &plan_path, const std::string &file) {
  // The directory is translated first, so one the path map does not know gives 44 rather than
  // 1190.
  std::string os = joined(os_dir_of(plan_path), file);
  struct stat st;
  if (stat(os.c_str(), &st) == 0) zm_raise(ERROR, E_FILE_EXISTS, joined(plan_path, file).c_str());
}

std::string field_str(CScan *cs, const char *col) {
  char *s = get_field_str(cs, col);
  // A null result reads as an empty string, so callers cannot tell the two apart.
  if (s == nullptr) return {};
  std::string r(s);
  mc_free(mc_owner(s), s);
  return r;
}

// Holds copies, so it stays usable after the scan that read it is closed. `start` is in
// microseconds, `period` in minutes.
struct Plan {
  std::string type, path;
  int64_t start = 0;
  int32_t period = 0;
  bool enabled = false;
};

// The key lives in the caller. Declare it before the scan, as the handlers do, so that it is
// destroyed after the scan that was given its address.
std::unique_ptr<CScan> plan_rows(const std::string &name, ZMVar *key, bool modify) {
  *key = text_key(name.c_str());
  return std::unique_ptr<CScan>(new CScan(curr_db(), open_sys_table(kPlansPos), "PLAN_NAME", key, modify));
}

Plan read_plan(CScan *cs) {
  Plan p;
  p.type = field_str(cs, "PTYPE");
  p.path = field_str(cs, "PATH");
  p.start = get_field_i8(cs, "START_T");
  p.period = get_field_i4(cs, "PERIOD");
  p.enabled = get_field_bool(cs, "ENABLE") != 0;
  return p;
}

// The plan of that name; 1182 when there is none.
Plan lookup_plan(const std::string &name) {
  ZMVar k;
  std::unique_ptr<CScan> cs = plan_rows(name, &k, false);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_NO_PLAN, name.c_str());
  return read_plan(cs.get());
}

struct Item {
  int32_t no = 0;
  std::string obj_name, obj_type, op_type, file;
  int32_t offset = 0;
};

std::unique_ptr<CScan> item_rows(const std::string &plan, ZMVar *key, bool modify) {
  *key = text_key(plan.c_str());
  return std::unique_ptr<CScan>(new CScan(curr_db(), open_sys_table(kItemsPos), "PLAN_NAME", key, modify));
}

Item read_item(CScan *cs) {
  Item it;
  it.no = get_field_i4(cs, "ITEM_NO");
  it.obj_name = field_str(cs, "OBJ_NAME");
  it.obj_type = field_str(cs, "OBJ_TYPE");
  it.op_type = field_str(cs, "OP_TYPE");
  it.file = field_str(cs, "FILE_NAME");
  it.offset = get_field_i4(cs, "TIME_OFF");
  return it;
}

// Empty both for a plan without items and for an unknown name; handlers that add items call
// lookup_plan first to tell these apart.
std::vector<Item> plan_items(const std::string &plan) {
  ZMVar k;
  std::unique_ptr<CScan> cs = item_rows(plan, &k, false);
  std::vector<Item> out;
  if (cs->begin())
    while (cs->next()) out.push_back(read_item(cs.get()));
  return out;
}

// A record the width of the table, its cells freed with it.
struct RowBuf {
  // `rec` points into `cells`, so `cells` must be declared, and thereby built, before it. Copying
  // a RowBuf would leave the copy's record pointing at the original's cells.
  Table *t;
  std::vector<ZMVar> cells;
  Record rec;
  explicit RowBuf(Table *tab) : t(tab), cells((size_t)tab->field_num, ZMVar{}), rec{(uint16_t)tab->field_num, cells.data()} {}
};

// The string members are references: build it inside the insert_item call, from strings that
// outlive that call.
struct NewItem {
  const std::string &plan;
  int32_t no;
  const std::string &obj_name, &obj_type;
  const char *op_type;
  const std::string &file;
  int32_t offset;
  int64_t start;
  bool inc;
  int32_t iperiod;
};

void insert_item(const NewItem &n) {
  RowBuf r(open_sys_table(kItemsPos));
  set_field_i4(&r.rec, r.t, "DB_ID", curr_db());
  set_field_str(&r.rec, r.t, "PLAN_NAME", n.plan.c_str());
  set_field_i4(&r.rec, r.t, "ITEM_NO", n.no);
  set_field_str(&r.rec, r.t, "OBJ_NAME", n.obj_name.c_str());
  set_field_str(&r.rec, r.t, "OBJ_TYPE", n.obj_type.c_str());
  set_field_str(&r.rec, r.t, "OP_TYPE", n.op_type);
  set_field_str(&r.rec, r.t, "FILE_NAME", n.file.c_str());
  // No file operation yet; bldin_bak_add_file_item fills this field and the keep count later.
  set_field_str(&r.rec, r.t, "FILE_OP", "");
  set_field_i4(&r.rec, r.t, "FILE_KEEP_CNT", 0);
  set_field_i4(&r.rec, r.t, "TIME_OFF", n.offset);
  // Widened before multiplying: an offset of 90 minutes is 5400000000 microseconds, more than 32
  // bits hold.
  set_field_i8(&r.rec, r.t, "NEXT_RUN_T", n.start + (int64_t)n.offset * kMinuteUs);
  if (n.inc) {
    set_field_i4(&r.rec, r.t, "IPERIOD", n.iperiod);
    set_field_i8(&r.rec, r.t, "ISTART_T", n.start);
  }
  ROWID rid{};
  insert_table_row(r.t, &r.rec, &rid, 0);
}

// Changes the current row of `cs` through `set`.
template <class Set>
void update_row(CScan *cs, Set set) {
  RowBuf r(cs->table());
  // Must run before `set`: it prepares the record from the cursor's row, and `set` then overwrites
  // just the fields being changed.
  init_record(&r.rec, cs);
  set(r);
  cs->update(&r.rec);
}

const char kBak[] = "BAK", kExp[] = "EXP", kBackup[] = "BACKUP", kBackupInc[] = "BACKUP_INC";

}  // namespace

void bldin_bak_create_plan(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null_or_empty(&args[0]) || null(&args[1]) || null(&args[2]) || null(&args[3]) || null(&args[4]))
    bldin_null_arg();
  std::string name = bldin_utf8(&args[0]), type = upper(bldin_utf8(&args[1])), dir = bldin_utf8(&args[2]);
  // The number passed with 1180 is the argument's position counted from 1, so args[1] is reported
  // as 2.
  if (type != kBak && type != kExp) zm_raise(ERROR, E_VALUE, 2, "BAK or EXP");
  if (type == kBak && curr_db() != SYS_DB_ID) zm_raise(ERROR, E_SYS_ONLY);
  // Called for its checks only. The row stores the database path, and check_target translates it
  // again when an item is added.
  os_dir_of(dir);
  {
    ZMVar k;
    // The inner scope closes this scan before the new row is inserted.
    std::unique_ptr<CScan> cs = plan_rows(name, &k, false);
    if (cs->begin() && cs->next()) zm_raise(ERROR, E_PLAN_EXISTS, name.c_str());
  }
  int32_t period = var_get<int32_t>(&args[4]);
  RowBuf r(open_sys_table(kPlansPos));
  set_field_i4(&r.rec, r.t, "DB_ID", curr_db());
  set_field_str(&r.rec, r.t, "PLAN_NAME", name.c_str());
  set_field_str(&r.rec, r.t, "PTYPE", type.c_str());
  set_field_i8(&r.rec, r.t, "START_T", var_get<int64_t>(&args[3]));
  set_field_i4(&r.rec, r.t, "PERIOD", period < kMinPeriod ? kMinPeriod : period);
  set_field_bool(&r.rec, r.t, "ENABLE", 0);
  set_field_str(&r.rec, r.t, "PATH", dir.c_str());
  // Matches the numbering of items, which starts at 1 for both plan types.
  set_field_i4(&r.rec, r.t, "CURR_ITEM", 1);
  ROWID rid{};
  insert_table_row(r.t, &r.rec, &rid, 0);
}

void bldin_bak_modify_plan_state(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]);
  // Only the byte value 1 switches the plan on; anything else switches it off.
  uint8_t on = *(const uint8_t *)var_ptr(&args[1]) == 1 ? 1 : 0;
  auto set_enable = [on](RowBuf &r) { set_field_bool(&r.rec, r.t, "ENABLE", on); };
  ZMVar k;
  std::unique_ptr<CScan> cs = plan_rows(name, &k, true);
  bool found = cs->begin() && cs->next();
  // EXP plans skip the test below, so several may be enabled at once.
  if (found && same_word(read_plan(cs.get()).type, kExp)) {
    update_row(cs.get(), set_enable);
    return;
  }
  if (on) {
    // Scans without a key, because any enabled BAK plan in this database blocks enabling another.
    // It runs before the test for a missing name, so that name gives 1184 rather than 1182 while
    // such a plan is on.
    std::unique_ptr<CScan> all(new CScan(curr_db(), open_sys_table(kPlansPos), nullptr, nullptr, false));
    if (all->begin())
      while (all->next()) {
        Plan p = read_plan(all.get());
        if (same_word(p.type, kBak) && p.enabled) zm_raise(ERROR, E_BAK_ENABLED);
      }
  }
  if (!found) zm_raise(ERROR, E_NO_PLAN, name.c_str());
  update_row(cs.get(), set_enable);
}

void bldin_bak_drop_plan(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]);
  ZMVar k;
  std::unique_ptr<CScan> cs = plan_rows(name, &k, true);
  // An unknown plan name is not an error. Only an enabled plan stops the drop, and it does so
  // before any row is removed.
  if (cs->begin() && cs->next()) {
    if (read_plan(cs.get()).enabled) zm_raise(ERROR, E_DROP_ENABLED);
    cs->remove();
  }
  ZMVar ik;
  // Runs whether or not a plan row was found, so items stored under the name go too.
  std::unique_ptr<CScan> items = item_rows(name, &ik, true);
  if (items->begin())
    while (items->next()) items->remove();
}

void bldin_bak_add_bak_item(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null_or_empty(&args[1]) || null(&args[2])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]), file = bldin_utf8(&args[1]);
  check_file_name(file);
  int32_t offset = var_get<int32_t>(&args[2]);
  Plan p = lookup_plan(name);
  if (!same_word(p.type, kBak)) zm_raise(ERROR, E_PLAN_TYPE, kBak);
  // The offset must fall within one period: with a period of 1440, 1439 passes and 1440 raises
  // 1187.
  if (offset >= p.period) zm_raise(ERROR, E_OFFSET);
  for (const Item &it : plan_items(name))
    if (it.op_type == kBackup) zm_raise(ERROR, E_DUP_FULL);
  check_target(p.path, file);
  const std::string sys = "SYSTEM";
  insert_item({name, 1, sys, sys, kBackup, file, offset, p.start, false, 0});
}

void bldin_bak_add_inc_item(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1]) || null(&args[2])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]);
  int32_t offset = var_get<int32_t>(&args[1]), sub = var_get<int32_t>(&args[2]);
  Plan p = lookup_plan(name);
  if (!same_word(p.type, kBak)) zm_raise(ERROR, E_PLAN_TYPE, kBak);
  if (offset >= p.period) zm_raise(ERROR, E_OFFSET);
  // Zero and negative sub-periods become 1 before the comparison with the plan's period.
  if (sub <= 0) sub = 1;
  if (sub >= p.period) zm_raise(ERROR, E_SUB_PERIOD);
  const Item *full = nullptr;
  // Kept in a local because `full` points into it and is used until the insert.
  std::vector<Item> items = plan_items(name);
  for (const Item &it : items) {
    // Anything other than the full backup counts as an existing incremental, so a plan that has
    // one refuses a second.
    if (it.op_type != kBackup) zm_raise(ERROR, E_DUP_INC);
    full = &it;
  }
  if (full == nullptr) zm_raise(ERROR, E_NO_FULL);
  // The incremental must start later than the full backup it builds on: with the full at 30, an
  // offset of 30 is refused and 31 passes.
  if (offset <= full->offset) zm_raise(ERROR, E_INC_OFFSET);
  const std::string sys = "SYSTEM";
  // Takes the next number after the full item, normally 2, and reuses its file name, so
  // check_target is not called here.
  insert_item({name, full->no + 1, sys, sys, kBackupInc, full->file, offset, p.start, true, sub});
}

void bldin_bak_add_exp_item(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1]) || null(&args[2]) || null_or_empty(&args[3]) || null(&args[4]))
    bldin_null_arg();
  std::string name = bldin_utf8(&args[0]), obj = bldin_utf8(&args[1]), type = upper(bldin_utf8(&args[2]));
  std::string file = bldin_utf8(&args[3]);
  check_file_name(file);
  int32_t offset = var_get<int32_t>(&args[4]);
  if (type != "DATABASE" && type != "TABLE") zm_raise(ERROR, E_VALUE, 3, "DATABASE or TABLE");
  Plan p = lookup_plan(name);
  if (!same_word(p.type, kExp)) zm_raise(ERROR, E_PLAN_TYPE, kExp);
  if (offset >= p.period) zm_raise(ERROR, E_OFFSET);
  check_target(p.path, file);
  // The new number is the highest in use plus one, not the count: items 1 and 3 are followed by 4,
  // so no number still in use is given out twice.
  int32_t top = 0;
  for (const Item &it : plan_items(name)) {
    if (it.no > top) top = it.no;
    // Catches a name another item has reserved although its file may not exist yet, which
    // check_target cannot see. Case is ignored.
    if (strcasecmp(it.file.c_str(), file.c_str()) == 0) zm_raise(ERROR, E_DUP_FILE);
  }
  insert_item({name, top + 1, obj, type, "EXPORT", file, offset, p.start, false, 0});
}

void bldin_bak_add_file_item(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1]) || null(&args[2]) || null(&args[3])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]), file = bldin_utf8(&args[1]), op = upper(bldin_utf8(&args[3]));
  check_file_name(file);
  int32_t keep = var_get<int32_t>(&args[2]);
  if (op != "DELETE" && op != "MOVE") zm_raise(ERROR, E_VALUE, 4, "DELETE or MOVE");
  bool move = op == "MOVE";
  // The target directory is required for MOVE alone; with DELETE the fifth argument is not read.
  if (move && null(&args[4])) zm_raise(ERROR, E_VALUE, 5, "not null");
  std::string move_dir = move ? bldin_utf8(&args[4]) : std::string();
  Plan p = lookup_plan(name);
  // Compares only as many characters as the target has, without case: a plan in "/bak/day" refuses
  // a move to "/bak/day" and also to "/bak".
  if (move && strncasecmp(p.path.c_str(), move_dir.c_str(), move_dir.size()) == 0) zm_raise(ERROR, E_MOVE_SOURCE);
  ZMVar k;
  std::unique_ptr<CScan> cs = item_rows(name, &k, true);
  bool found = false;
  // `found` is tested before next(), so the cursor stays on the matching row for update_row to
  // change.
  if (cs->begin())
    while (!found && cs->next()) found = field_str(cs.get(), "FILE_NAME") == file;
  if (!found) zm_raise(ERROR, E_NO_DEPEND);
  // Last check before the write; its result is not needed, since the database path is what gets
  // stored.
  if (move) os_dir_of(move_dir);
  update_row(cs.get(), [&](RowBuf &r) {
    set_field_str(&r.rec, r.t, "FILE_OP", op.c_str());
    set_field_i4(&r.rec, r.t, "FILE_KEEP_CNT", keep);
    if (move) set_field_str(&r.rec, r.t, "FILE_MOVE_PATH", move_dir.c_str());
  });
}

void bldin_bak_drop_item_by_no(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]);
  int32_t no = var_get<int32_t>(&args[1]);
  // While an incremental item exists it is the only one that may be dropped: with full 1 and
  // incremental 2, dropping 1 raises 1197 until 2 is gone.
  for (const Item &it : plan_items(name))
    if (it.op_type == kBackupInc) {
      if (it.no != no) zm_raise(ERROR, E_HAS_INC);
      break;
    }
  ZMVar k;
  std::unique_ptr<CScan> cs = item_rows(name, &k, true);
  ZMVar nk = int_key(no);
  // The second key must be added before begin(); it narrows the scan from the whole plan to the
  // one item.
  cs->add_key("ITEM_NO", &nk);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_NO_ITEM);
  cs->remove();
}

void bldin_bak_drop_item_by_objname(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1]) || null(&args[2])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]), type = bldin_utf8(&args[1]), obj = bldin_utf8(&args[2]);
  ZMVar k;
  std::unique_ptr<CScan> cs = item_rows(name, &k, true);
  // Compares type and name exactly, including case, and removes only the first match; reaching the
  // end of the scan means 1198.
  if (cs->begin())
    while (cs->next())
      if (field_str(cs.get(), "OBJ_TYPE") == type && field_str(cs.get(), "OBJ_NAME") == obj) {
        cs->remove();
        return;
      }
  zm_raise(ERROR, E_NO_ITEM);
}

void bldin_bak_modify_plan_curr_item(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]);
  int32_t no = var_get<int32_t>(&args[1]);
  ZMVar k;
  std::unique_ptr<CScan> cs = plan_rows(name, &k, true);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_NO_PLAN, name.c_str());
  // Only the plan row changes; the number is stored as given, without consulting the plan's items.
  update_row(cs.get(), [no](RowBuf &r) { set_field_i4(&r.rec, r.t, "CURR_ITEM", no); });
}

// A NULL next run time counts as one in the past (now is stored); a NULL
// sub-period start is stored as NULL.
void bldin_bak_modify_item_run_time(ZMVar *args, ZMVar *) {
  need_backup_right();
  if (null(&args[0]) || null(&args[1])) bldin_null_arg();
  std::string name = bldin_utf8(&args[0]);
  int32_t no = var_get<int32_t>(&args[1]);
  int64_t now = sys_time_us.load(std::memory_order_relaxed);
  int64_t next = null(&args[2]) ? now : var_get<int64_t>(&args[2]);
  // A run time in the past is raised to the present: with now at 1000, 400 becomes 1000 and 1500
  // stays.
  if (next < now) next = now;
  bool istart_null = null(&args[3]);
  // The 0 is only a filler; `istart_null` decides below whether this value is stored at all.
  int64_t istart = istart_null ? 0 : var_get<int64_t>(&args[3]);
  ZMVar k;
  std::unique_ptr<CScan> cs = item_rows(name, &k, true);
  ZMVar nk = int_key(no);
  cs->add_key("ITEM_NO", &nk);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_NO_ITEM);
  update_row(cs.get(), [&](RowBuf &r) {
    set_field_i8(&r.rec, r.t, "NEXT_RUN_T", next);
    if (istart_null)
      set_field_data(&r.rec, r.t, "ISTART_T", nullptr, 0);
    else
      set_field_i8(&r.rec, r.t, "ISTART_T", istart);
  });
}
