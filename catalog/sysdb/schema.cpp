/*
 * Manages schemas as SYS_SCHEMAS rows with a cached Schema record for each one in use. The lookups
 * ask the cache, let load_schema bring in a missing row and then ask the cache again. Creating a
 * schema inserts the row and caches it at once, with an undo that evicts the entry if the
 * transaction aborts. User lookup, the rights check and the drop of a schema's objects come
 * through function pointers that other subsystems install.
 */
#include "catalog/sysdb/schema.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"
#include "catalog/cursor/cscan_key.h"

namespace {

constexpr uint64_t CATA_NAME_LOCK = 0x1200000000000000ull;
constexpr int DDL_ACT_DROP_SCHEMA = 9;

std::atomic<decltype(SchemaIf::get_user_id)> g_user_id{nullptr};
std::atomic<decltype(SchemaIf::check_drop_auth)> g_auth{nullptr};
std::atomic<decltype(SchemaIf::drop_schema_objs)> g_drop_objs{nullptr};

Table *schemas_table() {
  Table *t = sys_tables[SYSTAB_SCHEMAS];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return t;
}

void check_name(const char *name) {
  if (strlen(name) > CATA_NAME_LEN) zm_raise(ERROR, NAME_TOO_LONG, CATA_NAME_LEN);
}

Schema *new_schema(int db_id, int owner, int schema_id, const char *name, bool reg_modify) {
  Schema *s = (Schema *)mc_alloc0(cata_mem, sizeof(Schema));
  s->db_id = db_id;
  s->user_id = owner;
  s->schema_id = schema_id;
  // The copy does no bounds check of its own, so each caller must have passed the name through
  // check_name first.
  memcpy(s->name, name, strlen(name) + 1);
  s->reg_modify.store(reg_modify, std::memory_order_relaxed);
  return s;
}

void cache_schema(Schema *s) {
  // The cache owns the record once it accepts it. When it refuses, the record is freed here, so
  // callers must not touch it after this call.
  if (!cache_add_schema(s->db_id, s->name, s)) mc_free(cata_mem, s);
}

struct SchemaUndo {
  int32_t db_id;
  char *name;
};

// A schema that was never committed leaves no cache entry.
void undo_cache_add_sche(void *data, bool) {
  auto *u = (SchemaUndo *)data;
  // Eviction goes by name, so the undo record carries its own copy of the name.
  if (u->name) cache_del_schema(u->db_id, u->name);
}

}  // namespace

void set_schema_if(const SchemaIf &sif) {
  // A null member is skipped, so each subsystem can install just its own pointers without wiping
  // the others.
  if (sif.get_user_id) g_user_id.store(sif.get_user_id, std::memory_order_release);
  if (sif.check_drop_auth) g_auth.store(sif.check_drop_auth, std::memory_order_release);
  if (sif.drop_schema_objs) g_drop_objs.store(sif.drop_schema_objs, std::memory_order_release);
}

void reset_schema_if() {
  g_user_id.store(nullptr, std::memory_order_release);
  g_auth.store(nullptr, std::memory_order_release);
  g_drop_objs.store(nullptr, std::memory_order_release);
}

int create_schema(int db_id, const char *name, int owner, bool id_from_owner, bool is_sys, const char *comments) {
  if (name == nullptr) zm_raise(ERROR, 103);
  check_name(name);
  // The database id fills the low 32 bits of the lock key: database 5 locks 0x1200000000000005.
  // Creations in one database thus run one after another, while other databases are not held up.
  // The lock is not released in this function.
  glock(CATA_NAME_LOCK | (uint32_t)db_id, LOCK_X, -1);
  // A schema that takes its owner's id is that user's default schema; drop_schema recognises it by
  // this equality.
  int id = id_from_owner ? owner : alloc_uid(db_id);
  Table *t = schemas_table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "DB_ID", db_id);
  set_field_i4(&rec, t, "SCHEMA_ID", id);
  set_field_str(&rec, t, "SCHEMA_NAME", name);
  set_field_i4(&rec, t, "USER_ID", owner);
  // A missing or empty comment leaves the column's cell as it was zeroed above.
  if (comments && *comments) set_field_str(&rec, t, "COMMENTS", comments);
  set_field_bool(&rec, t, "IS_SYS", is_sys);
  ROWID rid{};
  insert_table_row(t, &rec, &rid, 0);
  // The undo record lives with the transaction that may roll back.
  TransCtl *tr = curr_thd && curr_thd->sto ? curr_thd->sto->curr_trans : nullptr;
  // Without a current transaction there is nothing to hang the undo on, and none is registered.
  if (tr) {
    auto *u = (SchemaUndo *)mc_alloc(&tr->mem, sizeof(SchemaUndo));
    u->db_id = db_id;
    // The name is copied into the transaction's memory because the undo may run long after the
    // caller's string is gone.
    u->name = mc_strdup(&tr->mem, name);
    on_trans_abort(undo_cache_add_sche, u);
  }
  // The entry is visible before the commit, so the undo is registered first; otherwise an abort
  // could leave a schema in the cache that has no row.
  cache_schema(new_schema(db_id, owner, id, name, false));
  return id;
}

void alter_schema_name(int db_id, int schema_id, const char *name) {
  check_name(name);
  Table *t = schemas_table();
  ZMVar key = int_key(schema_id);
  std::unique_ptr<CScan> cs(new CScan(db_id, t, "SCHEMA_ID", &key, true));
  // An id without a row is ignored, with no error to the caller.
  if (!cs->begin() || !cs->next()) return;
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_str(&rec, t, "SCHEMA_NAME", name);
  cs->update(&rec);
}

bool load_schema(int db_id, const char *name, int schema_id) {
  Table *t = schemas_table();
  // A non-null name decides the lookup and schema_id is then ignored; with a null name the id is
  // the key.
  ZMVar key = name ? text_key(name) : int_key(schema_id);
  std::unique_ptr<CScan> cs(new CScan(db_id, t, name ? "SCHEMA_NAME" : "SCHEMA_ID", &key, false));
  if (!cs->begin() || !cs->next()) return false;
  std::unique_ptr<char, void (*)(char *)> got(get_field_str(cs.get(), "SCHEMA_NAME"), [](char *p) {
    if (p) mc_free(mc_owner(p), p);
  });
  const char *n = got ? got.get() : "";
  // The stored name is checked too, because new_schema copies it into a fixed field.
  check_name(n);
  cache_schema(new_schema(db_id, get_field_i4(cs.get(), "USER_ID"), get_field_i4(cs.get(), "SCHEMA_ID"), n,
                          get_field_bool(cs.get(), "REG_MODIFY") != 0));
  return true;
}

int get_schema_owner(int db_id, int schema_id) {
  int owner = cache_get_schema_owner(db_id, schema_id);
  // The answer is read back from the cache, not from the loaded record, which cache_schema may
  // already have freed. Owner 0 stands for not found.
  if (owner == 0 && load_schema(db_id, nullptr, schema_id)) owner = cache_get_schema_owner(db_id, schema_id);
  return owner;
}

char *get_schema_name(int db_id, int schema_id) {
  char *n = cache_get_schema_name(db_id, schema_id);
  if (n == nullptr && load_schema(db_id, nullptr, schema_id)) n = cache_get_schema_name(db_id, schema_id);
  return n;
}

// Existence is judged by a non-zero owner, and a schema that is not cached yet gets loaded by this
// call.
bool schema_exists(int db_id, int schema_id) { return get_schema_owner(db_id, schema_id) != 0; }

int get_schema_id(int db_id, const char *name) {
  if (name == nullptr) return 0;
  check_name(name);
  int id = cache_get_schema_id(db_id, name);
  if (id == 0 && load_schema(db_id, name, 0)) id = cache_get_schema_id(db_id, name);
  if (id != 0) return id;
  // A name that is no schema is tried as a user name, so the result may be a user's id with no
  // schema behind it. Callers that need a real schema must check further, as drop_schema does
  // through the owner.
  auto f = g_user_id.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f(db_id, name);
}

void drop_schema(int db_id, const char *name, int mode) {
  int id = get_schema_id(db_id, name);
  int owner = id > 0 ? get_schema_owner(db_id, id) : 0;
  // The owner test catches an id that came from the user lookup: if U1 is a user with id 12 and
  // there is no schema 12, id is 12 but owner is 0, and the drop raises.
  if (id < 1 || owner == 0) zm_raise(ERROR, SCHEMA_NOT_EXIST, name);
  // Only mode 2 may remove a user's default schema, the one whose id equals its owner's. Modes
  // below 2 also need the drop right, checked next.
  if (id == owner && mode != 2) zm_raise(ERROR, ERR_DROP_DEF_SCHEMA, name);
  if (mode < 2) {
    auto f = g_auth.load(std::memory_order_acquire);
    if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
    int user = curr_thd ? curr_thd->user_id : 0;
    if (!f(db_id, user, id, owner)) zm_raise(ERROR, ERR_NO_AUTH);
  }
  // The pointer is checked before anything is changed, so an unset one stops the drop with nothing
  // touched.
  auto drop_objs = g_drop_objs.load(std::memory_order_acquire);
  if (!drop_objs) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The objects go while the schema's row and cache entry still exist; both are removed only
  // afterwards, and the notice is sent last.
  drop_objs(db_id, id);
  cache_del_schema(db_id, name);
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db_id, schemas_table(), "SCHEMA_NAME", &key, true));
  if (cs->begin() && cs->next()) cs->remove();
  ddl_notify(db_id, id, DDL_ACT_DROP_SCHEMA, 0, nullptr);
}

SchemaIf schema_if_now() {
  SchemaIf s{};
  s.get_user_id = g_user_id.load(std::memory_order_acquire);
  s.check_drop_auth = g_auth.load(std::memory_order_acquire);
  s.drop_schema_objs = g_drop_objs.load(std::memory_order_acquire);
  return s;
}
