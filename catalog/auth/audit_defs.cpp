// Audit definitions: SYS_AUDIT_DEFS rows, their cache entries and the
// notices that carry a change to the other nodes (audit.h).
#include <memory>
#include <vector>

#include "base/err.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/audit_int.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "types/zm_var.h"
#include "catalog/cursor/cscan_key.h"

// Made by create_audit when a result table is missing: partitioned by week
// on OPTIME, with NODEID. The texts have their lengths written out: a
// VARCHAR without one holds a single character here, and SQL_TEXT keeps
// up to 1024 bytes.
extern const char *const AUDIT_RESULTS_DDL;
// Keeps audit definitions in step in three places: the SYS_AUDIT_DEFS row, this node's cache and,
// through ddl_notify, the other nodes, where on_audit_notify is the receiving side. create_audit
// and drop_audit change the row, then the cache, then send the mask. Deletion by object or by user
// sends its notice first and removes rows and entries afterwards. load_all_audits fills the cache
// from the rows. The statement here is run in a schema that has no result table yet.
const char *const AUDIT_RESULTS_DDL =
    "CREATE TABLE SYS_AUDIT_RESULTS(SCHEMA_ID INTEGER,USER_ID INTEGER,OBJ_ID INTEGER,OBJ_NAME VARCHAR(128),"
    "OBJ_TYPE INTEGER,ACTION INTEGER,SUCCESS BOOLEAN,IP VARCHAR(20),SQL_TEXT VARCHAR(1024),ERR_INFO VARCHAR(256),"
    "OPTIME DATETIME,AUDIT_TYPE INTEGER,NODEID INTEGER)PARTITION BY RANGE (OPTIME) INTERVAL 7 DAY "
    "PARTITIONS(PINIT VALUES LESS THAN ('2020-01-01'));";

namespace {

constexpr int32_t SSO_SCHEMA = 2;
constexpr int32_t AUDITOR_SCHEMA = 3;

Table *defs_table() { return open_sys_table(SYSTAB_AUDIT_DEFS); }

// The mask travels as a signed 64-bit value with its bits unchanged. Failures of type 31 use bit
// 63, so such a mask looks negative until row_mask casts it back.
ZMVar big_val(uint64_t x) {
  ZMVar v{};
  var_set_scalar<int64_t>(&v, (int64_t)x);
  return v;
}

// Rows of db by one key column, or by user and object when both are given.
std::unique_ptr<CScan> defs_scan(int db, const char *col, int32_t val, bool modify) {
  ZMVar k = int_key(val);
  return std::unique_ptr<CScan>(new CScan(db, defs_table(), col, &k, modify));
}

// Opened for modification, since both callers go on to update or remove the row they find.
std::unique_ptr<CScan> def_row(int db, int32_t user, int32_t obj) {
  ZMVar ku = int_key(user), ko = int_key(obj);
  std::unique_ptr<CScan> cs(new CScan(db, defs_table(), "USER_ID", &ku, true));
  cs->add_key("OBJ_ID", &ko);
  return cs;
}

uint64_t row_mask(CScan *cs) { return (uint64_t)get_field_i8(cs, "AUDIT_MASK"); }

void set_row_mask(CScan *cs, uint64_t mask) {
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i8(&rec, t, "AUDIT_MASK", (int64_t)mask);
  cs->update(&rec);
}

void ensure_result_table(int db, int32_t schema) {
  if (Table *t = audit_open_result(db, schema)) {
    audit_close_result(t);
    return;
  }
  audit_run_internal_sql(db, schema, AUDIT_RESULTS_DDL);
  Table *t = audit_open_result(db, schema);
  // Still missing after the statement ran: raising here stops create_audit before it has written
  // any definition.
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  audit_close_result(t);
}

// Holds the audit-definition lock of a database.
class DefsLock {
 public:
  // Tying the lock to the object's lifetime releases it even when a scan or a delete raises.
  // Copying is disabled because a second destructor would unlock again.
  explicit DefsLock(int db) : key_(audit_lock_id(db)) { glock(key_, LOCK_X, -1); }
  ~DefsLock() { gunlock(key_, LOCK_X); }
  DefsLock(const DefsLock &) = delete;
  DefsLock &operator=(const DefsLock &) = delete;

 private:
  uint64_t key_;
};

// Deletes the rows of db whose `col` is `val`, clearing their entries.
void delete_defs(int db, const char *col, int32_t val) {
  std::unique_ptr<CScan> cs = defs_scan(db, col, val, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    // The row's fields must be read before the row is removed. Only the bits stored in the row are
    // cleared from the entry.
    cache_remove_audit(get_field_i4(cs.get(), "DB_ID"), get_field_i4(cs.get(), "USER_ID"),
                       get_field_i4(cs.get(), "OBJ_ID"), row_mask(cs.get()));
    cs->remove();
  }
}

}  // namespace

// Spreads one bit per type into two. Items 0x12 (types 1 and 4) with setting 3 give 3 << 2 | 3 <<
// 8 = 0x30C. The widening cast comes before the shift because the shift can reach 62.
uint64_t audit_items_mask(uint64_t items, int setting) {
  uint64_t mask = 0;
  for (int t = 0; t < 32; t++)
    if (items & (1ull << t)) mask |= (uint64_t)(setting & 3) << (2 * t);
  return mask;
}

void make_audit_results(int db) {
  ensure_result_table(db, AUDITOR_SCHEMA);
  ensure_result_table(db, SSO_SCHEMA);
}

void create_audit(int db, int32_t user, int32_t obj, uint64_t items, int16_t setting) {
  uint64_t mask = audit_items_mask(items, setting);
  // Both result tables must exist before the definition is stored, so a failure to make them
  // leaves no row behind.
  ensure_result_table(db, AUDITOR_SCHEMA);
  ensure_result_table(db, SSO_SCHEMA);
  std::unique_ptr<CScan> cs = def_row(db, user, obj);
  uint64_t written;
  // An existing row is extended, not replaced: 0x4 in the row and 0x8 requested are stored as 0xC.
  // Without a row, a new one is inserted.
  if (cs->begin() && cs->next()) {
    written = row_mask(cs.get()) | mask;
    set_row_mask(cs.get(), written);
  } else {
    Table *t = defs_table();
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, "DB_ID", db);
    set_field_i4(&rec, t, "USER_ID", user);
    set_field_i4(&rec, t, "OBJ_ID", obj);
    set_field_i8(&rec, t, "AUDIT_MASK", (int64_t)mask);
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
    written = mask;
  }
  // The cache and the notice get the row's whole mask, not just the new bits. Adding is an OR, so
  // bits already present do no harm.
  cache_add_audit(db, user, obj, written);
  ZMVar v = big_val(written);
  ddl_notify(db, obj, DDL_ACT_AUDIT_ADD, user, &v);
}

void drop_audit(int db, int32_t user, int32_t obj, uint64_t items, int16_t setting) {
  uint64_t mask = audit_items_mask(items, setting);
  std::unique_ptr<CScan> cs = def_row(db, user, obj);
  // With no row for the pair, neither the cache is touched nor a notice sent.
  if (!cs->begin() || !cs->next()) return;
  // A row of 0xC less 0x8 stays as 0x4; less 0xC it is removed, as the cache also keeps no empty
  // entries.
  uint64_t rest = row_mask(cs.get()) & ~mask;
  if (rest)
    set_row_mask(cs.get(), rest);
  else
    cs->remove();
  // The requested mask is passed on even if the row lacked some of its bits, since clearing an
  // unset bit changes nothing.
  cache_remove_audit(db, user, obj, mask);
  ZMVar v = big_val(mask);
  ddl_notify(db, obj, DDL_ACT_AUDIT_DEL, user, &v);
}

// Adds to what is cached and clears nothing first, so loading the same rows twice gives the same
// entries.
void load_all_audits(int db) {
  std::unique_ptr<CScan> cs(new CScan(db, defs_table(), nullptr, nullptr, false));
  if (!cs->begin()) return;
  while (cs->next())
    cache_add_audit(get_field_i4(cs.get(), "DB_ID"), get_field_i4(cs.get(), "USER_ID"),
                    get_field_i4(cs.get(), "OBJ_ID"), row_mask(cs.get()));
}

// Works on rows alone; the entries of a database are dropped by cache_remove_db_audit.
void drop_all_audits(int db) {
  std::unique_ptr<CScan> cs(new CScan(db, defs_table(), nullptr, nullptr, true));
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

void del_obj_audits(int db, int32_t obj) {
  // Held until the function returns, so the notice and the deletion form one unit for other
  // holders of this lock.
  DefsLock lock(db);
  // Before the rows go: receivers read them to learn what to clear.
  ddl_notify(db, obj, DDL_ACT_AUDIT_DROP, 0, nullptr);
  delete_defs(db, "OBJ_ID", obj);
}

void del_user_audits(int db, int32_t user) {
  DefsLock lock(db);
  // A non-zero user makes the receiver search by USER_ID; del_obj_audits sends user 0, which makes
  // it search by OBJ_ID.
  ddl_notify(db, 0, DDL_ACT_AUDIT_DROP, user, nullptr);
  delete_defs(db, "USER_ID", user);
}

void on_audit_notify(int action, int db, int32_t user, int32_t obj, uint64_t mask) {
  switch (action) {
    case DDL_ACT_AUDIT_ADD:
      cache_add_audit(db, user, obj, mask);
      return;
    case DDL_ACT_AUDIT_DEL:
      cache_remove_audit(db, user, obj, mask);
      return;
    case DDL_ACT_AUDIT_DROP: {
      // The scan is read-only because the sender deletes the rows. This node uses them just to
      // learn which entries and bits to clear.
      std::unique_ptr<CScan> cs = user ? defs_scan(db, "USER_ID", user, false) : defs_scan(db, "OBJ_ID", obj, false);
      if (!cs->begin()) return;
      while (cs->next())
        cache_remove_audit(db, get_field_i4(cs.get(), "USER_ID"), get_field_i4(cs.get(), "OBJ_ID"),
                           row_mask(cs.get()));
      return;
    }
    default:
      return;
  }
}
