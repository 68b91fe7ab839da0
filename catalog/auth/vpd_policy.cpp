// Row-level (VPD) policies: rows, the per-table chains, creation and drop
// in their own transaction (vpd_policy.h).
#include "catalog/auth/vpd_policy.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_door.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Keeps row-level policies as rows of a system table and, on each open table, as a linked chain of
// VpdPolicy built from those rows. Creating, dropping and enabling follow one path: resolve the
// schema, refuse inside a trigger, start an own transaction, lock the table, check the right,
// change the row and the chain, notify and commit. Leaving before the commit rolls the transaction
// back. Object registration, function lookup and other outside services are reached through slots
// that set_vpd_if fills.
constexpr int E_NO_AUTH = 168;
constexpr int E_TAB_NO_EXIST = 191;
constexpr int E_LOCK_TIMEOUT = 900;
constexpr int E_OBJ_NAME = 279;
constexpr int E_SCHEMA_NOT_EXIST = 280;
constexpr int E_OBJ_EXIST = 364;
constexpr int E_NOT_POLICY = 438;
constexpr int E_SYS_OR_TEMP = 1004;
constexpr int E_TAB_IN_USE = 1115;
constexpr int E_NO_OBJECT = 1177;
constexpr int E_TRIG_NO_DDL = 1273;
constexpr int OPEN_WAIT_MS = 2000;
constexpr int KIND_TABLE = 5;
constexpr int KIND_SYNONYM = 15;
constexpr int32_t SYS_OBJ_LIMIT = 8192;

// One slot per outside service, null until set_vpd_if fills it. The slots are atomic, so one can
// be replaced while other threads read it.
std::atomic<decltype(VpdIf::get_obj_info)> g_obj_info{nullptr};
std::atomic<decltype(VpdIf::reg_obj_info)> g_reg_obj{nullptr};
std::atomic<decltype(VpdIf::delete_obj_info)> g_del_obj{nullptr};
std::atomic<decltype(VpdIf::trig_depth)> g_trig_depth{nullptr};
std::atomic<decltype(VpdIf::using_table)> g_using{nullptr};
std::atomic<decltype(VpdIf::find_function)> g_find_func{nullptr};
std::atomic<decltype(VpdIf::drop_delay_gstores)> g_gstores{nullptr};

// Raises when the system table is not open, so callers can use the result without a test.
Table *vpd_table() {
  Table *t = sys_tables[SYSTAB_VPD_POLICIES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return t;
}

// Scans the policy rows whose integer column col equals v. modify must be true when the caller
// will update or remove the row it finds.
std::unique_ptr<CScan> vpd_rows(int db, const char *col, int32_t v, bool modify) {
  ZMVar k{};
  var_set_scalar<int32_t>(&k, v);
  return std::unique_ptr<CScan>(new CScan(db, vpd_table(), col, &k, modify));
}

// Moves the text into the policy's own context and frees the intermediate string through its
// owner. A null column stays null.
char *copy_col(CScan *cs, MemCtx *mem, const char *col) {
  if (cata_test_null(cs, col)) return nullptr;
  char *s = get_field_str(cs, col);
  char *c = mc_strdup(mem, s ? s : "");
  if (s) mc_free(mc_owner(s), s);
  return c;
}

// Only the exact text YES counts, which is what vpd_kind_flag writes; null or anything else gives
// 0.
uint8_t yes_col(CScan *cs, const char *col) {
  if (cata_test_null(cs, col)) return 0;
  char *s = get_field_str(cs, col);
  uint8_t y = s && strcmp(s, "YES") == 0;
  if (s) mc_free(mc_owner(s), s);
  return y;
}

// The struct lies in cata_mem and its strings in a context of its own, so free_vpd_policy can drop
// them all with one clear. next is null from the zeroed memory, so the result can be hung at the
// end of a chain as it is.
VpdPolicy *build_policy(CScan *cs) {
  auto *p = (VpdPolicy *)mc_alloc0(cata_mem, sizeof(VpdPolicy));
  p->obj_type = OBJ_KIND_VPD;
  p->mem = (MemCtx *)create_link_mem(cata_mem, false);
  p->obj_id = get_field_i4(cs, "POLICY_ID");
  p->db_id = get_field_i4(cs, "DB_ID");
  p->name = copy_col(cs, p->mem, "POLICY_NAME");
  p->pf_owner = copy_col(cs, p->mem, "PF_OWNER");
  p->package = copy_col(cs, p->mem, "PACKAGE");
  p->function = copy_col(cs, p->mem, "FUNCTION");
  p->policy_type = copy_col(cs, p->mem, "POLICY_TYPE");
  // A policy whose ENABLE is null counts as disabled.
  p->enabled = !cata_test_null(cs, "ENABLE") && get_field_bool(cs, "ENABLE");
  p->on_select = yes_col(cs, "SEL");
  p->on_insert = yes_col(cs, "INS");
  p->on_update = yes_col(cs, "UPD");
  p->on_delete = yes_col(cs, "DEL");
  p->on_index = yes_col(cs, "IDX");
  return p;
}

// Gives the table's untyped field as a typed chain head, by reference, so that callers can relink
// it.
VpdPolicy *&chain_of(Table *tab) { return *(VpdPolicy **)&tab->vpd_policies; }

// The policy of that id cut out of the table's chain, or null.
VpdPolicy *unlink_policy(Table *tab, int32_t policy_id) {
  // Walks the links rather than the items, so the first policy is cut out like any other. The
  // caller has to free the result.
  for (VpdPolicy **l = &chain_of(tab); *l; l = &(*l)->next)
    if ((*l)->obj_id == policy_id) {
      VpdPolicy *p = *l;
      *l = p->next;
      return p;
    }
  return nullptr;
}

// A null name means the session's current schema, or 0 without a session; an unknown name raises
// 280.
int32_t schema_or_raise(int db, const char *name) {
  if (!name) return curr_thd ? curr_thd->schema_id : 0;
  int32_t s = get_schema_id(db, name);
  if (s <= 0) zm_raise(ERROR, E_SCHEMA_NOT_EXIST, name);
  return s;
}

// The session's transaction, committed before a policy statement and
// begun again after it in every outcome.
class OwnTrans {
 public:
  OwnTrans() {
    Thd *thd = curr_thd;
    TransCtl *tr = thd && thd->sto ? thd->sto->curr_trans : nullptr;
    // Both facts are read before the commit below, which ends the transaction they describe; the
    // destructor needs them to begin one of the same kind.
    had_ = tr && tr->active;
    read_only_ = had_ && tr->no_write;
    thd->err_level = 0;
    thd->err_no = 0;
    // The session's earlier work becomes permanent here, even if the policy statement fails later.
    if (had_) commit_trans();
    begin_trans(false);
  }
  void commit() {
    commit_trans();
    // Set only after commit_trans returned, so an error raised by it still leads to the rollback
    // in the destructor.
    done_ = true;
    auth_door(g_gstores)(true);
  }
  ~OwnTrans() {
    if (!done_) {
      // The destructor may run while another error is being raised; one leaving it would end the
      // process, so an error of this call is dropped and the rollback goes on.
      try {
        auth_door(g_gstores)(false);
      } catch (ZMEx &) {
      }
      rollback_trans();
      commit_trans();
    }
    // Without an active transaction at the start none is begun, and a read-only one comes back as
    // read-only.
    if (had_) begin_trans(read_only_);
  }
  OwnTrans(const OwnTrans &) = delete;
  OwnTrans &operator=(const OwnTrans &) = delete;

 private:
  bool had_ = false, read_only_ = false, done_ = false;
};

// The table a policy statement works on, opened for X; 1177 for anything
// but a table (a synonym is refused, not followed), 191, 1115, 1004.
Table *policy_object(int db, int32_t schema, const char *obj_name, bool create) {
  int32_t obj_id = 0, owner = 0;
  int kind = auth_door(g_obj_info)(db, schema, obj_name, &obj_id, &owner);
  if (kind == KIND_SYNONYM || kind != KIND_TABLE) {
    if (kind == 9) zm_raise(ERROR, ERR_NO_SUPPORT);  // views: their opener is not here yet
    zm_raise(ERROR, E_NO_OBJECT, "object_name not exist");
  }
  // Opened without a lock because the lock is taken below with its own time limit, after the check
  // for use.
  Table *t = open_table(db, obj_id, LOCK_NONE);
  if (t == nullptr) zm_raise(ERROR, E_TAB_NO_EXIST, obj_name);
  // Asked before the lock below, which the transaction then holds itself.
  if (auth_door(g_using)(t)) zm_raise(ERROR, E_TAB_IN_USE, obj_name);
  // Held by the policy's own transaction until its commit.
  if (!glock(tab_lock_id(db, obj_id), LOCK_X, OPEN_WAIT_MS)) zm_raise(ERROR, E_LOCK_TIMEOUT, obj_name);
  // Asked only on creation, so dropping and enabling are not refused here. Ids below 8192 count as
  // system objects: 8191 is refused, 8192 is not.
  if (create && (t->is_sys || t->obj_id < SYS_OBJ_LIMIT || t->temp_type != TEMP_NONE))
    zm_raise(ERROR, E_SYS_OR_TEMP, obj_name);
  return t;
}

// Ownership of the object or the policy right (47) of the database.
void check_policy_right(int db, Table *t) {
  int32_t user = curr_thd ? curr_thd->user_id : 0;
  // The owner of the table needs no further right.
  if (user == t->user_id) return;
  if (!sys_check_auth(db, user, 0, 0, 0, AK_DATABASE, AA_POLICY)) zm_raise(ERROR, E_NO_AUTH);
}

}  // namespace

// Null members are skipped, so several callers can each fill their part; emptying a slot takes
// reset_vpd_if.
void set_vpd_if(const VpdIf &v) {
  if (v.get_obj_info) g_obj_info.store(v.get_obj_info, std::memory_order_release);
  if (v.reg_obj_info) g_reg_obj.store(v.reg_obj_info, std::memory_order_release);
  if (v.delete_obj_info) g_del_obj.store(v.delete_obj_info, std::memory_order_release);
  if (v.trig_depth) g_trig_depth.store(v.trig_depth, std::memory_order_release);
  if (v.using_table) g_using.store(v.using_table, std::memory_order_release);
  if (v.find_function) g_find_func.store(v.find_function, std::memory_order_release);
  if (v.drop_delay_gstores) g_gstores.store(v.drop_delay_gstores, std::memory_order_release);
}

void reset_vpd_if() {
  g_obj_info.store(nullptr, std::memory_order_release);
  g_reg_obj.store(nullptr, std::memory_order_release);
  g_del_obj.store(nullptr, std::memory_order_release);
  g_trig_depth.store(nullptr, std::memory_order_release);
  g_using.store(nullptr, std::memory_order_release);
  g_find_func.store(nullptr, std::memory_order_release);
  g_gstores.store(nullptr, std::memory_order_release);
}

// "PKG.FN" gives package PKG and function FN, "FN" gives no package, and "A.B.C" raises 279, as
// does a part that does not fit its buffer.
VpdFuncName vpd_split_func(const char *name) {
  VpdFuncName f{};
  const char *dot = strchr(name, '.');
  if (dot && strchr(dot + 1, '.')) zm_raise(ERROR, E_OBJ_NAME, name);
  const char *fn = dot ? dot + 1 : name;
  size_t pn = dot ? (size_t)(dot - name) : 0;
  // With >= a byte is left for the end of each text; the package gets its terminator from the
  // zeroed struct, since memcpy adds none.
  if (pn >= sizeof f.package || strlen(fn) >= sizeof f.function) zm_raise(ERROR, E_OBJ_NAME, name);
  memcpy(f.package, name, pn);
  strcpy(f.function, fn);
  f.has_package = dot != nullptr;
  return f;
}

// A plain, case-sensitive substring search: kinds "SELECT,INSERT" gives YES for SELECT and INSERT
// and NO for the others.
const char *vpd_kind_flag(const char *kinds, const char *word) { return strstr(kinds, word) ? "YES" : "NO"; }

bool reg_vpd_policy(int db, int32_t user, int32_t policy_id, const char *policy, const char *obj_schema,
                    int32_t obj_id, const char *obj_name, const char *func_schema, const char *func, const char *kinds,
                    bool check_option, bool enable) {
  // Split before anything is written, so a malformed function name raises while the table is still
  // unchanged.
  VpdFuncName f = vpd_split_func(func);
  Table *t = vpd_table();
  // Cells start as zero, without VF_NOT_NULL, so a column that is not set below is null.
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db);
  set_field_i4(&rec, t, "USER_ID", user);
  set_field_i4(&rec, t, "POLICY_ID", policy_id);
  set_field_str(&rec, t, "OBJECT_OWNER", obj_schema);
  set_field_str(&rec, t, "OBJECT_NAME", obj_name);
  set_field_i4(&rec, t, "OBJECT_ID", obj_id);
  set_field_str(&rec, t, "POLICY_NAME", policy);
  set_field_str(&rec, t, "PF_OWNER", func_schema);
  set_field_str(&rec, t, "PACKAGE", f.has_package ? f.package : nullptr);
  set_field_str(&rec, t, "FUNCTION", f.function);
  // Null kinds leave the five columns null, which yes_col reads as 0.
  if (kinds) {
    static const char *const cols[5][2] = {
        {"SEL", "SELECT"}, {"INS", "INSERT"}, {"UPD", "UPDATE"}, {"DEL", "DELETE"}, {"IDX", "INDEX"}};
    for (const auto &c : cols) set_field_str(&rec, t, c[0], vpd_kind_flag(kinds, c[1]));
  }
  set_field_bool(&rec, t, "CHK_OPTION", check_option);
  set_field_bool(&rec, t, "ENABLE", enable);
  set_field_i8(&rec, t, "CREATE_TIME", sys_time_us.load(std::memory_order_relaxed));
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
  auth_door(g_reg_obj)(db, user, user, policy_id, policy, OBJ_KIND_VPD, user < 0);
  return true;
}

// Reads the policy back from its row, so the row must be written first; without one the chain
// stays as it is. It appends without looking for an entry of the same id, so a caller that reloads
// a policy must close the old one before.
void open_vpd_policy(Table *tab, int32_t policy_id) {
  std::unique_ptr<CScan> cs = vpd_rows(tab->db_id, "POLICY_ID", policy_id, false);
  if (!cs->begin() || !cs->next()) return;
  VpdPolicy *p = build_policy(cs.get());
  VpdPolicy **l = &chain_of(tab);
  while (*l) l = &(*l)->next;
  *l = p;
}

// The policies come in the order of the scan. The caller owns the list, which is null when the
// object has no policy.
VpdPolicy *load_obj_vpd_policies(int db, int32_t obj_id) {
  std::unique_ptr<CScan> cs = vpd_rows(db, "OBJECT_ID", obj_id, false);
  VpdPolicy *head = nullptr, **tail = &head;
  if (!cs->begin()) return nullptr;
  try {
    while (cs->next()) {
      *tail = build_policy(cs.get());
      tail = &(*tail)->next;
    }
  } catch (ZMEx &) {
    // An error in the middle frees the part already built before it is raised on, because the
    // caller never gets the list.
    while (head) {
      VpdPolicy *n = head->next;
      free_vpd_policy(head);
      head = n;
    }
    throw;
  }
  return head;
}

// The policy must already be out of its chain. Its strings go first, since the pointer to their
// context lies in the struct freed last.
void free_vpd_policy(VpdPolicy *p) {
  MemCtx *m = p->mem;
  if (m) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  mc_free(cata_mem, p);
}

// A policy that is not in the chain is no error.
void close_vpd_policy(Table *tab, int32_t policy_id) {
  if (VpdPolicy *p = unlink_policy(tab, policy_id)) free_vpd_policy(p);
}

void close_table_vpd_policies(Table *tab) {
  VpdPolicy *p = chain_of(tab);
  // The table lets go of the chain before anything is freed, so it never points at freed policies.
  chain_of(tab) = nullptr;
  while (p) {
    VpdPolicy *n = p->next;
    free_vpd_policy(p);
    p = n;
  }
}

// Removes the row, the object's registration and the entry in the table's chain. Without a row it
// returns at once and touches none of them.
void drop_vpd_policy_by_id(int db, int32_t policy_id, int) {
  std::unique_ptr<CScan> cs = vpd_rows(db, "POLICY_ID", policy_id, true);
  if (!cs->begin() || !cs->next()) return;
  // Read before the removal, because the row is needed to find the table whose chain must change.
  int32_t obj_id = get_field_i4(cs.get(), "OBJECT_ID");
  cs->remove();
  auth_door(g_del_obj)(db, policy_id);
  auto *obj = (ZMDBObj *)cache_get_obj(db, obj_id);
  // A table that is not cached has no chain to correct; its policies can be loaded from the
  // remaining rows.
  if (obj && obj->obj_type == KIND_TABLE) close_vpd_policy((Table *)obj, policy_id);
}

// Removes the rows and registrations of all policies of one object. The chain of an open table is
// not touched here; close_table_vpd_policies does that.
void delete_vpd_policies(int db, int32_t obj_id) {
  std::unique_ptr<CScan> cs = vpd_rows(db, "OBJECT_ID", obj_id, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t pid = get_field_i4(cs.get(), "POLICY_ID");
    cs->remove();
    auth_door(g_del_obj)(db, pid);
  }
}

void cata_cre_vpd_policy(const char *policy, const char *obj_schema, const char *obj_name, const char *func_schema,
                         const char *func, const char *kinds, bool check_option, bool enable) {
  Thd *thd = curr_thd;
  int db = thd->db_id;
  int32_t schema = schema_or_raise(db, obj_schema);
  int32_t fschema = schema_or_raise(db, func_schema);
  // Schema names and trigger depth are checked before OwnTrans exists, so these errors leave the
  // session's transaction uncommitted.
  if (auth_door(g_trig_depth)() != 0) zm_raise(ERROR, E_TRIG_NO_DDL);
  OwnTrans own;
  int32_t id = 0, owner = 0;
  // Any kind other than 0 means that an object in the table's schema already has the policy's
  // name.
  if (int kind = auth_door(g_obj_info)(db, schema, policy, &id, &owner)) zm_raise(ERROR, E_OBJ_EXIST, obj_type_name(kind), policy);
  Table *t = policy_object(db, schema, obj_name, true);
  check_policy_right(db, t);
  // The function runs in every reader's statement: its creator must be
  // allowed to run it.
  VpdFuncName f = vpd_split_func(func);
  int32_t fid = 0, fowner = 0;
  // For a packaged function the right is asked with kind 18, otherwise with AK_PROC. A missing
  // function and a missing right raise the same 168.
  if (!auth_door(g_find_func)(db, fschema, f.has_package ? f.package : nullptr, f.function, &fid, &fowner) ||
      !sys_check_auth(db, thd->user_id, fid, fschema, fowner, f.has_package ? 18 : AK_PROC, AA_EXECUTE))
    zm_raise(ERROR, E_NO_AUTH);
  int32_t pid = alloc_oid(db);
  reg_vpd_policy(db, thd->user_id, pid, policy, obj_schema, t->obj_id, obj_name, func_schema, func, kinds,
                 check_option, enable);
  // Has to follow reg_vpd_policy, whose row it reads. The table's X lock, taken in policy_object,
  // is still held while the chain changes.
  open_vpd_policy(t, pid);
  ddl_notify(db, t->obj_id, DDL_ACT_VPD_CREATED, pid, nullptr);
  // Must stay the last step: an error raised anywhere above leaves own to roll the row back.
  own.commit();
}

namespace {

// The row of the object's policy of that name (438 when none), by the
// object's own rows: the policy's SYS_OBJECTS row lies in its creator's
// schema, which need not be the object's.
std::unique_ptr<CScan> policy_row(int db, Table *t, const char *policy, bool modify) {
  std::unique_ptr<CScan> cs = vpd_rows(db, "OBJECT_ID", t->obj_id, modify);
  ZMVar name{};
  // The key refers to the caller's text, so policy must outlive the use of the scan.
  name.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(policy);
  name.data.ptr = (void *)policy;
  cs->add_key("POLICY_NAME", &name);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_NOT_POLICY, policy);
  return cs;
}

}  // namespace

void drop_vpd_policy_by_name(int db, const char *obj_schema, const char *obj_name, const char *policy) {
  int32_t schema = schema_or_raise(db, obj_schema);
  if (auth_door(g_trig_depth)() != 0) zm_raise(ERROR, E_TRIG_NO_DDL);
  OwnTrans own;
  Table *t = policy_object(db, schema, obj_name, false);
  // The scan is a temporary and closes at the end of this statement, before drop_vpd_policy_by_id
  // opens a modifying scan on the same row.
  int32_t pid = get_field_i4(policy_row(db, t, policy, false).get(), "POLICY_ID");
  check_policy_right(db, t);
  drop_vpd_policy_by_id(db, pid, 0);
  ddl_notify(db, t->obj_id, DDL_ACT_VPD_DROPPED, pid, nullptr);
  own.commit();
}

void enable_vpd_policy(int db, const char *obj_schema, const char *obj_name, const char *policy, bool enable) {
  int32_t schema = schema_or_raise(db, obj_schema);
  if (auth_door(g_trig_depth)() != 0) zm_raise(ERROR, E_TRIG_NO_DDL);
  OwnTrans own;
  Table *t = policy_object(db, schema, obj_name, false);
  // Opened for modification and kept, since the update below goes through this scan.
  std::unique_ptr<CScan> cs = policy_row(db, t, policy, true);
  int32_t pid = get_field_i4(cs.get(), "POLICY_ID");
  check_policy_right(db, t);
  Table *vt = cs->table();
  std::vector<ZMVar> cells((size_t)vt->field_num, ZMVar{});
  Record rec{(uint16_t)vt->field_num, cells.data()};
  set_field_bool(&rec, vt, "ENABLE", enable);
  cs->update(&rec);
  // The chain is rebuilt from the row, here under the X lock and on the
  // other nodes through the drop and create notices.
  close_vpd_policy(t, pid);
  // The rebuilt policy goes to the end of the chain: enabling 2 in the chain 1, 2, 3 gives 1, 3,
  // 2.
  open_vpd_policy(t, pid);
  ddl_notify(db, t->obj_id, DDL_ACT_VPD_DROPPED, pid, nullptr);
  ddl_notify(db, t->obj_id, DDL_ACT_VPD_CREATED, pid, nullptr);
  own.commit();
}

// The slots are read one by one, so a set_vpd_if running meanwhile may show only in part. Handing
// the result back to set_vpd_if does not empty slots that were null; reset_vpd_if has to come
// first.
VpdIf vpd_if_now() {
  VpdIf s{};
  s.get_obj_info = g_obj_info.load(std::memory_order_acquire);
  s.reg_obj_info = g_reg_obj.load(std::memory_order_acquire);
  s.delete_obj_info = g_del_obj.load(std::memory_order_acquire);
  s.trig_depth = g_trig_depth.load(std::memory_order_acquire);
  s.using_table = g_using.load(std::memory_order_acquire);
  s.find_function = g_find_func.load(std::memory_order_acquire);
  s.drop_delay_gstores = g_gstores.load(std::memory_order_acquire);
  return s;
}
