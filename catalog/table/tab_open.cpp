/*
 * Turns a table id or name into an open Table record and takes such records down again. A lookup
 * tries the session's temporary tables, the tables this thread is still opening and the shared
 * cache before the catalog row is read and a record built, as a heap or an index-organised table.
 * Building runs under a per-database lock, and a permanent table enters the cache only near the
 * end. Until then the opening list and, for heap tables, an opening marker make it known to the
 * code that needs it early. What hangs off a record is mostly allocated in its own memory context,
 * so closing it frees that context whole.
 */
#include "catalog/table/tab_open.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/cons/cons_load.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_if.h"
#include "catalog/core/id_mgr.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "catalog/table/trig_door.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "catalog/cursor/cscan_key.h"

namespace {

// The name work buffer: longer names are refused rather than cut.
constexpr size_t NAME_BUF = 400;

// The 128 mutexes are shared by table ids that agree in their low seven bits: ids 5 and 133 use
// the same one.
Mutex &tab_op_mutex(int32_t table_id) { return op_mutex2[table_id & 0x7f]; }

// Frees a record that is being built or closed: its temporary id, its
// hash cache, its memory, the record.
void free_table_rec(Table *t) {
  // Other tables' descriptors must not point into this one once it goes.
  if (t->constraints != nullptr) unload_constraints(t);
  if (t->triggers != nullptr && g_trig_door.close_table_triggers) g_trig_door.close_table_triggers(t);
  // Only a local temporary table has an id of its own to give back; other ids belong to the
  // catalog.
  if (t->temp_type == TEMP_LOCAL) release_temp_oid(t->db_id, (uint32_t)t->obj_id);
  // A dropped cache still holds its SGA blocks.
  tab_open_if().free_hash_cache(t);
  MemCtx *m = t->mem;
  if (m != nullptr) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  // The record itself comes from cata_mem, not from its own context, so it outlives the clearing
  // above and is freed separately. Nothing may read the record after this.
  memset((void *)t, 0, sizeof(Table));
  mc_free(cata_mem, t);
}

// A cached object under the table lock: the table, or null (lock released)
// for another kind of object.
Table *use_cached(ZMDBObj *obj, uint64_t lid, LockT mode) {
  if (obj->obj_type != OBJ_TYPE_TABLE) {
    if (mode != LOCK_NONE) gunlock(lid, mode);
    return nullptr;
  }
  auto *t = static_cast<Table *>(obj);
  if (t->cache_invalid) zm_raise(3, 1280);
  // Change capture can be on for a cached table that has no key yet, so the key is built on first
  // use.
  if (t->reg_modify != 0 && t->modify_key_num == 0) tab_open_if().build_modify_key(t);
  return t;
}

// The table on this thread's opening list: one it is opening, or whose
// texts (CHECK conditions, function keys) it analyses, which name the
// table itself. Handed out without the table lock, which a DDL statement
// of another node may hold while it waits for this node to load them.
Table *own_opening(int32_t db, int32_t id) {
  ZMDBObj *o = cata_opening(db, id);
  return o != nullptr && o->obj_type == OBJ_TYPE_TABLE ? static_cast<Table *>(o) : nullptr;
}

// Builds the record under the node's build lock of the database; another
// thread may have built it while this one waited.
Table *build_under_lock(int32_t db, int32_t schema_id, int32_t id, const char *name) {
  uint64_t bid = tab_build_lock_id(db);
  int r = lock(bid, LOCK_X, -1);
  // The guard unlocks on every way out, exceptions included, but only when the result of lock()
  // set fresh.
  struct Release {
    uint64_t id;
    bool fresh;
    ~Release() {
      if (fresh) unlock(id, LOCK_X);
    }
  } rel{bid, r == 1 || r == 5};
  if (auto *obj = (ZMDBObj *)cache_get_obj(db, id))
    return obj->obj_type == OBJ_TYPE_TABLE ? static_cast<Table *>(obj) : nullptr;
  return disk_open_table(db, schema_id, id, name);
}

// Case does not matter: "sys_tables" and "Dual" match, "DUAL2" does not.
bool starts_sys(const char *name) { return strncasecmp(name, "SYS_", 4) == 0 || strcasecmp(name, "DUAL") == 0; }

// Sets the label-column flags from the table's policy.
void mark_label_col(Table *t) {
  // A column number outside the field array means there is no label column to mark.
  if (t->xls_col_no < 0 || t->xls_col_no >= t->field_num) return;
  FieldInfo &f = t->fields[t->xls_col_no];
  if (t->xls_pid != 0) {
    f.xls_pid = t->xls_pid;
    f.is_hide = t->xls_col_opt != 0;
  } else if (t->xls_col_no != 0) {
    f.is_hide = 1;
  }
}

// Must follow load_table_fields, since marking the label column checks field_num and writes into
// fields.
void read_label(Table *t, CScan *cs) {
  t->xls_pid = get_field_i4(cs, "XLS_PID");
  t->xls_col_no = get_field_i4(cs, "XLS_COL_NO");
  t->xls_col_opt = get_field_i4(cs, "XLS_COL_OPT");
  mark_label_col(t);
}

// Gives 0 when the database is unknown or has no character set.
uint32_t db_charset(int32_t db) {
  DBInfo info;
  if (!get_db_info(db, info) || info.charset == nullptr) return 0;
  return (uint32_t)info.charset->id;
}

// Fills in the part that both table kinds share. The cursor must stand on a row of the tables
// catalog; after this the caller owns the record and has to release it with free_table_rec if the
// build fails.
Table *new_table_rec(CScan *cs, bool locked_mem) {
  auto *t = (Table *)mc_alloc0(cata_mem, sizeof(Table));
  t->obj_type = OBJ_TYPE_TABLE;
  t->db_id = get_field_i4(cs, "DB_ID");
  t->obj_id = get_field_i4(cs, "TABLE_ID");
  t->schema_id = get_field_i4(cs, "SCHEMA_ID");
  t->user_id = get_field_i4(cs, "USER_ID");
  t->charset_id = db_charset(t->db_id);
  // The row version sits in a cell behind the declared columns, hence the index past field_num; a
  // null version counts as 0.
  ZMVar *rv = cs->cell(cs->table()->field_num + 1);
  t->row_ver = var_is_null(rv) ? 0 : var_get<uint64_t>(rv);
  t->mem = (MemCtx *)create_link_mem(cata_mem, locked_mem);
  char *name = get_field_str(cs, "TABLE_NAME");
  t->name = mc_strdup(t->mem, name ? name : "");
  return t;
}

// Index-organised road: the rows live in the table's own index.
Table *open_iot_table(CScan *cs, int32_t encry_id, int32_t zone_policy) {
  Table *t = new_table_rec(cs, false);
  t->table_type = TAB_IOT;
  t->acl_mask = (uint32_t)get_field_i4(cs, "ACL_MASK");
  t->copy_num = get_field_i4(cs, "COPY_NUM");
  int n = get_field_i4(cs, "FIELD_NUM");
  t->hotspot_num = 1;
  t->parti_num = t->subparti_num = 1;
  // These two flags tell the handler which registrations were made, so that a failure in
  // load_table_fields undoes neither.
  bool listed = false, opening = false;
  try {
    if (!load_table_fields(t, n)) {
      free_table_rec(t);
      return nullptr;
    }
    read_label(t, cs);
    cata_reg_listener(t->db_id, t->obj_id);
    listed = true;
    // On the opening list before the indexes are opened, so that a function key naming this table
    // finds it through own_opening.
    cata_open_push(t);
    opening = true;
    if (open_table_indexes(t, t->obj_id) != 1) {
      cata_unreg_listener(t->db_id, t->obj_id);
      cata_open_pop(t);
      free_table_rec(t);
      return nullptr;
    }
  } catch (...) {
    if (listed) cata_unreg_listener(t->db_id, t->obj_id);
    if (opening) cata_open_pop(t);
    free_table_rec(t);
    throw;
  }
  // With a single partition, the per-partition row counts are just the table's own counter.
  t->parti_row_nums = &t->row_num;
  t->triggers = tab_open_if().load_triggers(t);
  tab_open_if().load_constraints(t);
  t->row_num = tab_open_if().table_row_estimate(t, true);
  tab_open_if().compute_field_repeat(t);
  add_opened_table(t);
  cata_open_pop(t);
  cache_add_obj(t->db_id, t->schema_id, t->name, t);
  t->encry_id = encry_id;
  t->zone_policy = zone_policy;
  return t;
}

}  // namespace

void split_col_list(Table *tab, const char *text, int32_t *num, int32_t **cols) {
  split_col_list(tab, tab->mem, text, num, cols);
}

// Parses a comma-separated list into field numbers allocated in mem; text must not be null. A
// quoted name may hold commas and blanks, and a doubled quote inside it stands for one quote. The
// text "a""b", c d ,e gives the names a"b, c d and e: an unquoted name loses its outer blanks but
// keeps inner ones.
void split_col_list(Table *tab, MemCtx *mem, const char *text, int32_t *num, int32_t **cols) {
  std::vector<std::string> names;
  const char *p = text;
  while (*p) {
    while (*p == ' ') ++p;
    std::string n;
    if (*p == '"') {
      for (++p; *p; ++p) {
        if (*p == '"') {
          if (p[1] != '"') {
            ++p;
            break;
          }
          ++p;
        }
        n += *p;
      }
    } else {
      while (*p && *p != ',') n += *p++;
      while (!n.empty() && n.back() == ' ') n.pop_back();
    }
    names.push_back(n);
    while (*p == ' ') ++p;
    if (*p == ',') ++p;
  }
  // The extra element keeps the allocation from being zero bytes when the list is empty.
  auto *out = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * (names.size() + 1)));
  for (size_t i = 0; i < names.size(); ++i) {
    int32_t no = get_field_no(tab, names[i].c_str());
    // Raised before num and cols are assigned, so the caller's values are untouched by a bad name.
    if (no < 0) zm_raise(3, 220, names[i].c_str());
    out[i] = no;
  }
  *num = (int32_t)names.size();
  *cols = out;
}

Table *open_table(int32_t db, int32_t table_id, LockT mode) {
  const TabOpenIf &d = tab_open_if();
  // A session's own temporary table is returned before any table lock is requested.
  if (Table *t = d.temp_by_id(db, table_id)) return t;
  if (Table *t = own_opening(db, table_id)) return t;
  uint64_t lid = tab_lock_id(db, table_id);
  if (mode != LOCK_NONE) glock(lid, mode, -1);
  // The cache is read after the lock is granted, so a holder of a conflicting lock has finished by
  // then. With LOCK_NONE there is no such guarantee.
  if (auto *obj = (ZMDBObj *)cache_get_obj(db, table_id)) return use_cached(obj, lid, mode);
  ObjInfo oi{};
  if (!d.obj_info_by_id(db, table_id, oi) || oi.obj_type != OBJ_TYPE_TABLE) {
    if (mode != LOCK_NONE) gunlock(lid, mode);
    return nullptr;
  }
  // The id alone is not enough for the build: the catalog row is searched by schema and name,
  // which come from the object info.
  return build_under_lock(db, (int32_t)oi.schema_id, table_id, oi.obj_name);
}

// Resolves the name to an id first and then follows the same path as the lookup by id, except that
// the lock wait is bounded by timeout and its expiry raises 900. A null name gives null, and so
// does a name that matches nothing.
Table *open_table(int32_t db, const char *name, LockT mode, int timeout) {
  if (name == nullptr) return nullptr;
  if (strlen(name) >= NAME_BUF) zm_raise(3, 279, name);
  const TabOpenIf &d = tab_open_if();
  ObjInfo oi{};
  if (d.obj_info_by_name(db, name, oi) && oi.obj_type == OBJ_TYPE_TABLE) {
    int32_t id = (int32_t)oi.obj_id;
    if (Table *t = own_opening(db, id)) return t;
    uint64_t lid = tab_lock_id(db, id);
    if (mode != LOCK_NONE && glock(lid, mode, timeout) == 0) zm_raise(3, 900, name);
    // The session's own instance of a global temporary table is preferred to whatever the shared
    // cache holds under the id.
    if (Table *t = d.temp_by_name(db, (int32_t)oi.schema_id, oi.obj_name, TEMP_GLOBAL)) return t;
    if (auto *obj = (ZMDBObj *)cache_get_obj(db, id)) return use_cached(obj, lid, mode);
    return build_under_lock(db, (int32_t)oi.schema_id, id, oi.obj_name);
  }
  // Not a catalog table: a session temporary table or a system table.
  const char *dot = strchr(name, '.');
  std::string schema, tname = name;
  if (dot != nullptr) {
    // At most one dot is allowed; "a.b.c" is refused, with "a" in the message.
    if (strchr(dot + 1, '.') != nullptr) zm_raise(3, 279, std::string(name, (size_t)(dot - name)).c_str());
    schema.assign(name, (size_t)(dot - name));
    tname = dot + 1;
  }
  int32_t schema_id = 0;
  if (dot != nullptr) {
    schema_id = get_schema_id(db, schema.c_str());
    if (schema_id <= 0) zm_raise(3, 280, schema.c_str());
  }
  // An unqualified name is looked up among temporary tables in the session's schema, while the
  // system table lookup below still receives schema 0.
  int32_t look_schema = dot != nullptr ? schema_id : (curr_thd != nullptr ? curr_thd->schema_id : 0);
  if (Table *t = d.temp_by_name(db, look_schema, tname.c_str(), 0)) {
    if (t->temp_type == TEMP_LOCAL || t->rebuild_copy || is_temp_table_desc(t)) return t;
    // The catalog definition of this global temporary table is gone.
    close_table(t, false);
  }
  if (starts_sys(tname.c_str())) return get_sys_table(schema_id, tname.c_str());
  return nullptr;
}

Table *disk_open_table(int32_t db, int32_t schema_id, int32_t table_id, const char *name) {
  ZMVar nkey{};
  SetStr(&nkey, name, (uint32_t)strlen(name));
  ZMVar skey = int_key(schema_id);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tables[SYSTAB_TABLES], "TABLE_NAME", &nkey, false));
  cs->add_key("SCHEMA_ID", &skey);
  var_release(&nkey);
  if (!cs->begin() || !cs->next()) return nullptr;
  int32_t type = get_field_i4(cs.get(), "TABLE_TYPE");
  bool online = get_field_bool(cs.get(), "ONLINE") != 0;
  int32_t auto_parti = get_field_i4(cs.get(), "AUTO_PARTI_TYPE");
  int32_t found = get_field_i4(cs.get(), "TABLE_ID");
  // The search went by name, so the row may belong to a different table that now bears it.
  // Building that one would hand the caller an object it did not lock.
  if (found != table_id) {
    reg_sys_trace("TABLE", "table %s not exist oid=%d,nid=%d", name, table_id, found);
    zm_raise(3, 191, name);
  }
  if (!online) return nullptr;
  int32_t encry_id = get_field_i4(cs.get(), "ENCRY_ID");
  int32_t zone_policy = get_field_i4(cs.get(), "ZONE_POLICY");
  if (type == TAB_HEAP) {
    if (auto_parti == 0) return open_heap_table(cs.get());
    // The first read only showed that the table partitions itself. The row is read again under the
    // partition lock, so that the partition counts used for the build are those in force while the
    // lock is held.
    PartiReadLock rel(db, found, true);
    cs.reset();
    ZMVar nk{};
    SetStr(&nk, name, (uint32_t)strlen(name));
    cs.reset(new CScan(db, sys_tables[SYSTAB_TABLES], "TABLE_NAME", &nk, false));
    cs->add_key("SCHEMA_ID", &skey);
    var_release(&nk);
    if (!cs->begin() || !cs->next()) return nullptr;
    return open_heap_table(cs.get());
  }
  if (type == TAB_IOT) return open_iot_table(cs.get(), encry_id, zone_policy);
  return nullptr;
}

namespace {

// Large-object stores of an ordinary table from SYS_LOBS.
void load_lob_infos(Table *t) {
  // Sizes the per-slot arrays, so both partition counts must be final before this runs.
  int slots = t->parti_num * t->subparti_num;
  t->lob_infos = (LobInfo *)mc_alloc0(t->mem, (uint32_t)(sizeof(LobInfo) * (size_t)t->lob_num));
  int k = 0;
  for (int c = 0; c < t->field_num && k < t->lob_num; ++c) {
    if (!t->fields[c].is_lob) continue;
    LobInfo &li = t->lob_infos[k++];
    li.col_no = c;
    li.valid = 1;
    // Without partitions the array pointer refers to the single number inside the same entry, so
    // readers can use index 0 without a special case.
    li.lob_gstos = t->parti_type != 0 ? (uint32_t *)mc_alloc0(t->mem, (uint32_t)(sizeof(uint32_t) * (size_t)slots))
                                      : &li.lob_gsto;
    ZMVar tk = int_key(t->obj_id), ck = int_key(c);
    std::unique_ptr<CScan> cs(new CScan(t->db_id, sys_tables[SYSTAB_LOBS], "TABLE_ID", &tk, false));
    cs->add_key("COL_NO", &ck);
    if (!cs->begin()) continue;
    while (cs->next()) {
      if (t->parti_type == 0) {
        li.lob_gsto = (uint32_t)get_field_i4(cs.get(), "LOB_GSTOS");
        li.gsto_no = li.lob_gsto;
        load_gstores(li.lob_gsto);
        continue;
      }
      int p = get_field_i4(cs.get(), "PARTI_NO");
      if (t->subparti_num <= 1) {
        if (p < 0 || p >= slots) continue;
        li.lob_gstos[p] = (uint32_t)get_field_i4(cs.get(), "LOB_GSTOS");
        load_gstores(li.lob_gstos[p]);
      } else {
        // One row covers a whole partition: its binary value packs a 4-byte store number per
        // sub-partition. With 4 sub-partitions, the third number of partition 2 goes to slot 2 * 4
        // + 2 = 10. A value of 12 bytes fills three slots and leaves the fourth 0.
        const auto *b = (const uint32_t *)get_field_bin(cs.get(), "LOB_GSTOS");
        int n = get_field_len(cs.get(), "LOB_GSTOS") / 4;
        for (int s = 0; s < n && s < t->subparti_num && p >= 0 && p < t->parti_num; ++s) {
          memcpy(&li.lob_gstos[p * t->subparti_num + s], b + s, 4);
          load_gstores(li.lob_gstos[p * t->subparti_num + s]);
        }
      }
    }
  }
}

void mark_indexed(Table *t, int n, const int32_t *cols) {
  for (int i = 0; i < n; ++i)
    if (cols[i] >= 0 && cols[i] < t->field_num) t->fields[cols[i]].indexed = 1;
}

}  // namespace

// Builds the record in dependent steps: fields first, then stores and partitions, then
// large-object stores and indexes, then what is derived from them. Any failure goes through undo.
// The caller keeps ownership of the cursor, which must stay on the table's row because columns are
// read from it throughout.
Table *open_heap_table(CScan *cs) {
  const TabOpenIf &d = tab_open_if();
  Table *t = new_table_rec(cs, true);
  t->is_sys = get_field_bool(cs, "IS_SYS");
  t->table_type = TAB_HEAP;
  int n = get_field_i4(cs, "FIELD_NUM");
  t->temp_type = get_field_i4(cs, "TEMP_TYPE");
  t->acl_mask = (uint32_t)get_field_i4(cs, "ACL_MASK");
  t->parti_type = get_field_i4(cs, "PARTI_TYPE");
  t->parti_num = get_field_i4(cs, "PARTI_NUM");
  t->subparti_type = get_field_i4(cs, "SUBPARTI_TYPE");
  t->subparti_num = get_field_i4(cs, "SUBPARTI_NUM");
  t->copy_num = get_field_i4(cs, "COPY_NUM");
  int32_t pctfree = get_field_i4(cs, "PCTFREE");
  t->hotspot_num = get_field_i4(cs, "HOTSPOT_NUM");
  t->row_num = get_field_i8(cs, "RECORD_NUM");
  t->slow_modify = get_field_bool(cs, "SLOW_MODIFY");
  t->auto_parti_type = get_field_i4(cs, "AUTO_PARTI_TYPE");
  t->auto_parti_span = get_field_i4(cs, "AUTO_PARTI_SPAN");
  t->auto_parti_no = get_field_i4(cs, "AUTO_PARTI_NO");
  t->ana_policy = get_field_i4(cs, "ANA_POLICY");
  t->ana_period = get_field_i4(cs, "ANA_PERIOD");
  t->ana_threshold = get_field_i4(cs, "ANA_THRESHOLD");
  t->ana_level = get_field_i4(cs, "ANA_LEVEL");
  t->reg_modify = get_field_bool(cs, "REG_MODIFY") ? 1 : 0;
  t->compress_level = get_field_i4(cs, "COMPRESS_LEVEL");
  t->encry_id = get_field_i4(cs, "ENCRY_ID");
  t->zone_policy = get_field_i4(cs, "ZONE_POLICY");
  // Temporary tables do not spread their inserts, and 1 keeps them below the threshold of 2 for
  // insert controls.
  if (t->temp_type != TEMP_NONE || t->hotspot_num < 1) t->hotspot_num = 1;
  if (t->subparti_num < 1) t->subparti_num = 1;
  // Clamped to 0..99: -5 becomes 0 and 150 becomes 99.
  t->pctfree = (uint32_t)(pctfree < 0 ? 0 : pctfree > 99 ? 99 : pctfree);

  // What to undo when the build fails part way.
  bool marked = false, listened = false, pushed = false, gtemp_locked = false, gtemp_counted = false, temp_added = false;
  // Each flag is set right after its step succeeds, so only completed steps are reversed. The
  // record is freed last because the other steps read ids and stores from it.
  auto undo = [&] {
    if (temp_added) d.temp_remove(t);
    // Only a temporary table's stores are dropped, since they were made for this instance; a
    // permanent table's stores hold its data.
    if (t->temp_type != TEMP_NONE && t->gsto_no != 0) delay_drop_gstores(t->gsto_no);
    if (t->temp_type != TEMP_NONE && t->lob_infos != nullptr && t->lob_infos[0].lob_gsto != 0)
      delay_drop_gstores(t->lob_infos[0].lob_gsto);
    // The counted hold outlives the transaction: given back here, or a
    // later DROP would find the table in use for ever.
    if (gtemp_counted) dec_lock_ref(tab_gtemp_lock_id(t->db_id, t->obj_id));
    if (gtemp_locked) gunlock(tab_gtemp_lock_id(t->db_id, t->obj_id), LOCK_S);
    if (listened) cata_unreg_listener(t->db_id, t->obj_id);
    if (pushed) cata_open_pop(t);
    if (marked) {
      MutexLock g(tab_op_mutex(t->obj_id));
      cache_remove_opening_tab(t->db_id, t->obj_id);
      free_cached_idxlets(t);
    }
    free_table_rec(t);
  };
  try {
    if (!load_table_fields(t, n)) {
      undo();
      return nullptr;
    }
    read_label(t, cs);
    // This count sizes the array in load_lob_infos and must match the fields it later walks.
    for (int i = 0; i < t->field_num; ++i) t->lob_num += t->fields[i].is_lob ? 1 : 0;
    if (t->temp_type == TEMP_NONE) {
      {
        MutexLock g(tab_op_mutex(t->obj_id));
        // The marker goes up before stores and indexes are read, so index splits reported
        // meanwhile are queued instead of lost.
        cache_add_opening_tab(t->db_id, t->schema_id, t->name, t);
        marked = true;
      }
      cata_reg_listener(t->db_id, t->obj_id);
      listened = true;
      cata_open_push(t);
      pushed = true;
      if (t->parti_type != 0) {
        char *pk = get_field_str(cs, "PARTI_KEY");
        if (pk != nullptr) split_col_list(t, pk, &t->parti_key_num, &t->parti_keys);
        char *sk = get_field_str(cs, "SUBPARTI_KEY");
        if (sk != nullptr && *sk != 0) split_col_list(t, sk, &t->subparti_key_num, &t->subparti_keys);
        d.load_partis(t);
        // Needs the store numbers that load_partis has just filled in, because each control is
        // built from its slot's chain.
        if (t->hotspot_num >= 2) d.build_insert_ctls(t);
        t->parti_row_nums =
            (int64_t *)mc_alloc0(t->mem, (uint32_t)(sizeof(int64_t) * (size_t)(t->parti_num * t->subparti_num)));
      } else {
        t->gsto_no = (uint32_t)get_field_i4(cs, "GSTO_NO");
        t->parti_num = t->subparti_num = 1;
        // Lets code that loops over slots treat the table as one with a single partition.
        t->gsto_nos = &t->gsto_no;
        load_gstores(t->gsto_no);
        if (t->hotspot_num >= 2) d.build_insert_ctls(t);
        t->parti_row_nums = &t->row_num;
      }
    } else {
      if (t->temp_type == TEMP_GLOBAL) {
        glock(tab_gtemp_lock_id(t->db_id, t->obj_id), LOCK_S, -1);
        gtemp_locked = true;
        cata_reg_listener(t->db_id, t->obj_id);
        listened = true;
      }
      t->parti_num = t->subparti_num = t->copy_num = 1;
      make_temp_stores(t);
      t->row_num = 0;
      t->parti_row_nums = &t->row_num;
      t->on_commit_del = get_field_bool(cs, "ON_COMMIT_DEL");
      if (t->temp_type == TEMP_GLOBAL && !t->on_commit_del) {
        // Rows that survive a commit need a hold that survives it too. close_table gives it back
        // under the same condition.
        inc_lock_ref(tab_gtemp_lock_id(t->db_id, t->obj_id));
        gtemp_counted = true;
      }
      t->create_time = (uint64_t)sys_time_us.load(std::memory_order_relaxed);
      d.temp_add(t);
      temp_added = true;
    }
    char *hash_key = get_field_str(cs, "CACHE_HASH_KEY");
    mark_indexed(t, t->parti_key_num, t->parti_keys);
    mark_indexed(t, t->subparti_key_num, t->subparti_keys);
    if (t->xls_pid >= 1 && t->xls_col_no >= 0 && t->xls_col_no < t->field_num) t->fields[t->xls_col_no].indexed = 1;
    if (t->temp_type == TEMP_NONE && t->lob_num > 0) load_lob_infos(t);
    open_table_indexes(t, t->obj_id);
    d.load_constraints(t);
    t->row_num = d.table_row_estimate(t, false);
    d.compute_field_repeat(t);
    if (t->temp_type == TEMP_NONE) {
      schema_exists(t->db_id, t->schema_id);
      // Bit 1 comes from the table, 2 from its schema, 4 from its database; table and database
      // together give 5. Any bit turns capture on, so clearing one does not stop it while another
      // is set.
      if (cache_get_schema_reg_modify(t->db_id, t->schema_id)) t->reg_modify |= 2;
      if (cache_get_db_reg_modify(t->db_id)) t->reg_modify |= 4;
      // Comes after open_table_indexes because the key is chosen from the primary and unique
      // indexes.
      if (t->reg_modify != 0) d.build_modify_key(t);
    }
    // Large cached rows live in the handle's own context: under the
    // table's memory, which lasts as long as the cache, not the statement's.
    init_sga_ctl(t->sga, t->mem);
    // An absent or empty key list means no hash cache.
    if (hash_key != nullptr && *hash_key != 0) {
      split_col_list(t, hash_key, &t->hash_key_num, &t->hash_keys);
      if (t->hash_key_num > 0) d.build_hash_cache(t);
    }
    if (t->temp_type == TEMP_NONE) {
      t->triggers = d.load_triggers(t);
      t->vpd_policies = d.load_vpd_policies(t->db_id, t->obj_id);
    }
  } catch (...) {
    undo();
    throw;
  }
  if (t->temp_type == TEMP_NONE) {
    add_opened_table(t);
    cata_open_pop(t);
    // Split notices met while opening are queued on the record and merged
    // by the index layer under the same mutex; the pause lets those sent
    // by other nodes just before the marker leaves arrive. A node alone
    // has nobody to send them.
    if (max_node_num > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Merging the queued splits, removing the marker and publishing the table happen under one
    // hold of the mutex. Otherwise a notice could arrive when neither the marker nor the cached
    // table is there to take it.
    MutexLock g(tab_op_mutex(t->obj_id));
    merge_cached_idxlets(t);
    cache_remove_opening_tab(t->db_id, t->obj_id);
    cache_add_obj(t->db_id, t->schema_id, t->name, t);
    return t;
  }
  // The shared cache gets a bare descriptor with identity fields only, once per table. It has
  // memory of its own because the full record is freed when this instance is closed.
  if (t->temp_type == TEMP_GLOBAL && cache_get_temp_tab(t->db_id, t->obj_id) == nullptr) {
    auto *s = (Table *)mc_alloc0(cata_mem, sizeof(Table));
    s->mem = (MemCtx *)create_link_mem(cata_mem, false);
    s->obj_type = t->obj_type;
    s->table_type = t->table_type;
    s->db_id = t->db_id;
    s->schema_id = t->schema_id;
    s->obj_id = t->obj_id;
    s->name = mc_strdup(s->mem, t->name);
    s->temp_type = t->temp_type;
    s->create_time = t->create_time;
    cache_add_temp_tab(t->db_id, t->schema_id, t->name, s);
  }
  return t;
}

// For a permanent table, keep set means that the record only leaves the opened list and the cache,
// and its memory stays for the caller; otherwise its cached stores are cleared and it is freed. A
// temporary table ignores keep and is always dropped whole. Null is accepted.
void close_table(Table *t, bool keep) {
  if (t == nullptr) return;
  const TabOpenIf &d = tab_open_if();
  if (t->temp_type != TEMP_NONE) {
    if (t->lob_num > 0 && t->lob_infos != nullptr && t->lob_infos[0].lob_gsto != 0)
      delay_drop_gstores(t->lob_infos[0].lob_gsto);
    if (t->table_type == TAB_HEAP) {
      if (t->gsto_no != 0) delay_drop_gstores(t->gsto_no);
      for (int i = 0; i < t->idx_num; ++i)
        if (t->indexes[i] != nullptr && t->indexes[i]->gsto_no != 0) {
          delay_drop_gstores(t->indexes[i]->gsto_no);
          // Zeroed once handed over for dropping, so that later steps no longer see a store here.
          t->indexes[i]->gsto_no = 0;
        }
    } else if (t->iot_index != nullptr && t->iot_index->gsto_no != 0) {
      delay_drop_gstores(t->iot_index->gsto_no);
      t->iot_index->gsto_no = 0;
    }
    d.temp_remove(t);
    if (t->temp_type == TEMP_GLOBAL) {
      if (!t->on_commit_del) dec_lock_ref(tab_gtemp_lock_id(t->db_id, t->obj_id));
    }
    free_table_rec(t);  // a local table's id goes back there
    return;
  }
  if (!keep) {
    int slots = t->parti_num * t->subparti_num;
    if (t->gsto_nos != nullptr)
      for (int s = 0; s < slots; ++s)
        if (t->gsto_nos[s] != 0) cache_clear_gstores(t->gsto_nos[s]);
    for (int i = 0; i < t->idx_num; ++i)
      if (t->indexes[i] != nullptr && t->indexes[i]->gsto_no != 0) cache_clear_gstores(t->indexes[i]->gsto_no);
    for (int k = 0; k < t->lob_num && t->lob_infos != nullptr; ++k) {
      LobInfo &li = t->lob_infos[k];
      // Without partitions there is exactly one number behind lob_gstos, so reading a second would
      // run past it.
      int n = t->parti_type != 0 ? slots : 1;
      for (int s = 0; s < n; ++s)
        if (li.lob_gstos != nullptr && li.lob_gstos[s] != 0) cache_clear_gstores(li.lob_gstos[s]);
    }
  }
  // Both removals need the ids in the record, so they come before it is freed.
  remove_opened_table(t);
  cache_remove_obj(t->db_id, t->obj_id);
  if (!keep) free_table_rec(t);
}

PartiReadLock::PartiReadLock(int32_t db, int32_t id, bool on) {
  if (!on) return;
  uint64_t lid = tab_parti_lock_id(db, id);
  glock(lid, LOCK_S, -1);
  // Recorded only after the lock is granted; if glock raises, release finds nothing to unlock.
  id_ = lid;
}

// Clearing the id makes a second call harmless, as it does for a guard created with on false.
void PartiReadLock::release() {
  if (id_ != 0) gunlock(id_, LOCK_S);
  id_ = 0;
}
