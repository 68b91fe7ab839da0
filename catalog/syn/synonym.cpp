/*
 * Resolves, creates, replaces and drops synonyms, with SYS_SYNONYMS as the lasting store and the
 * node's cache in front of it. A lookup tries the cache, then reads a row under the name lock and
 * caches it as a Synonym record. The functions that replace or drop a synonym work the other way
 * round: they change the row first, then take the cached record out by its id, then notify the
 * listeners of that id. Creating one only inserts the row, so the cache learns of it at the next
 * lookup.
 */
#include "catalog/syn/synonym.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_name_lock.h"
#include "catalog/obj/obj_qual.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_syn.h"
#include "runtime/sys_state.h"
#include "storage/txn/lock.h"

namespace {

constexpr int kPublicExists = 876, kExists = 877, kNoPublic = 878, kNoSynonym = 879;
constexpr int kObjExists = 364, kNoTarget = 438;
constexpr int kSynDrop = 32;


// The position is looked up by name on each call, and a table that is not open raises. get_synonym
// does this lookup itself because there a closed table means no synonym, not an error.
Table *synonyms_table() {
  int pos = sys_tab_pos("SYS_SYNONYMS");
  Table *t = pos >= 0 ? sys_tables[pos] : nullptr;
  if (t == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, "SYS_SYNONYMS");
  return t;
}

char *cached_target(int db, int schema, const char *name, int &ts) { return cache_get_synonym(db, schema, name, ts); }

Synonym *build_synonym(int db, const SynRow &r) {
  // The record and both texts come from cata_mem, and free_synonym gives them back one by one. A
  // field added here that owns memory needs its release there.
  auto *s = (Synonym *)mc_alloc0(cata_mem, sizeof(Synonym));
  s->obj_id = r.syn_id;
  s->db_id = db;
  // A public synonym is filed under schema 0 whatever schema its row carries, since the public
  // lookups ask the cache with 0.
  s->schema_id = r.is_public ? 0 : r.schema_id;
  s->user_id = r.user_id;
  s->name = mc_strdup(cata_mem, r.name.c_str());
  s->obj_type = OBJT_SYNONYM;
  s->targ_schema_id = r.targ_schema;
  s->targ_name = mc_strdup(cata_mem, r.targ_name.c_str());
  s->is_public = r.is_public ? 1 : 0;
  s->stamp.store((uint64_t)sys_time_us.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return s;
}

void forget_cached(int db, int syn_id) {
  // Removal hands the record over to this function, which must free it. Null means this node had
  // not cached the synonym, and nothing is left to do.
  if (auto *s = (Synonym *)cache_remove_synonym(db, syn_id)) free_synonym(s);
}

// An object (not a synonym) of that name in the schema (0: the current).
ObjInfo object_only(int db, int schema, const char *name) {
  int s = schema > 0 ? schema : cata_curr_schema();
  // The cache is asked first and the catalog only when it has no typed entry. In the result,
  // obj_type 0 means the name is free.
  ObjInfo oi{};
  if (cache_get_obj_info(db, s, name, oi) && oi.obj_type != 0) return oi;
  return load_obj_info(db, s, name);
}

}  // namespace

void free_synonym(Synonym *syn) {
  if (syn == nullptr) return;
  // The texts go before the record that points to them, and the record returns to the context that
  // mc_owner reports for it.
  cata_free_text(syn->name);
  cata_free_text(syn->targ_name);
  syn->name = syn->targ_name = nullptr;
  mc_free(mc_owner(syn), syn);
}

char *get_synonym(int db, int schema, const char *name, int &targ_schema) {
  if (name == nullptr || *name == 0) return nullptr;
  if (schema < 1) schema = cata_curr_schema();
  if (char *t = cached_target(db, schema, name, targ_schema)) return t;
  // With catalog lookups off, the public entry is the last chance, because no row will be read.
  if (!enable_find_synonym) return cached_target(db, 0, name, targ_schema);
  int pos = sys_tab_pos("SYS_SYNONYMS");
  if (pos < 0 || sys_tables[pos] == nullptr) return nullptr;
  ObjNameLock lk(db);
  // Another thread may have cached the name while this one waited for the lock, so a second look
  // avoids building the same record twice.
  if (char *t = cached_target(db, schema, name, targ_schema)) return t;
  SynRow r;
  // The schema's own row is tried before the cached public synonym, so that a private one not
  // cached yet still wins. If schema 5 asks for T while only the public T is cached, the row for
  // (5, T) is read first, and the entry under schema 0 answers only when there is none. A name
  // found nowhere is not remembered, so asking again scans again.
  if (!read_synonym_row(db, schema, name, r)) {
    // The public synonym, which another schema's lookup may have cached.
    if (char *t = cached_target(db, 0, name, targ_schema)) return t;
    if (!read_synonym_row(db, 0, name, r)) return nullptr;
  }
  Synonym *s = build_synonym(db, r);
  cache_add_synonym(db, s->schema_id, s->name, s);
  targ_schema = s->targ_schema_id;
  return mc_strdup(curr_mem(), s->targ_name);
}

void reg_synonym(int db, const char *name, const char *target, bool is_public, bool replace) {
  int syn_schema = is_public ? 0 : cata_curr_schema();
  // The schema passed in is the default for an unqualified name: 0 for a public synonym, else the
  // current schema. The target below always defaults to the current schema, even for a public
  // synonym.
  std::string sname = split_obj_name(db, name, syn_schema);
  int targ_schema = cata_curr_schema();
  std::string tname = split_obj_name(db, target, targ_schema);
  Table *t = synonyms_table();
  // A public synonym is stored under 0 even if its name was given with a schema.
  int key_schema = is_public ? 0 : syn_schema;
  SynRow old;
  bool exists = read_synonym_row(db, key_schema, sname.c_str(), old);
  if (exists && !replace) zm_raise(ERROR, is_public ? kPublicExists : kExists, sname.c_str());
  // A replace that finds nothing to replace becomes a plain create and takes the insert path
  // below.
  if (!exists) replace = false;
  ObjInfo same = object_only(db, syn_schema, sname.c_str());
  if (same.obj_type != 0) zm_raise(ERROR, kObjExists, obj_type_name(same.obj_type), name);
  // A qualified target is passed on whole, an unqualified one as the bare name together with
  // targ_schema.
  ObjInfo to = get_obj_info(db, targ_schema, strchr(target, '.') ? target : tname.c_str());
  if (to.obj_type == 0) zm_raise(ERROR, kNoTarget, target);
  if (to.obj_type == OBJT_TRIGGER) zm_raise(ERROR, ERR_NO_SUPPORT);
  // A synonym belongs to the owner of its schema, not to whoever creates it, so one made in
  // another user's schema is that user's. Only with schema 0 does the current user become owner.
  int owner = syn_schema != 0 ? get_schema_owner(db, syn_schema) : cata_curr_user();
  int64_t now = sys_time_us.load(std::memory_order_relaxed);

  if (replace) {
    ZMVar kn = text_key(sname.c_str()), ks = int_key(key_schema);
    std::unique_ptr<CScan> cs(new CScan(db, t, "SYNO_NAME", &kn, true));
    cs->add_key("SCHEMA_ID", &ks);
    if (cs->begin() && cs->next()) {
      // The row keeps its SYNO_ID, since the update does not set that column. Cached copies and
      // listeners keyed by (db, id) can therefore still be reached after the replace.
      int32_t id = get_field_i4(cs.get(), "SYNO_ID");
      CataRec cr(t);
      Record *rec = cr.p();
      set_field_i4(rec, t, "USER_ID", owner);
      set_field_i4(rec, t, "TARG_SCHE_ID", targ_schema);
      set_field_str(rec, t, "TARG_NAME", tname.c_str());
      set_field_bool(rec, t, "IS_PUBLIC", is_public ? 1 : 0);
      set_field_bool(rec, t, "VALID", 1);
      set_field_i8(rec, t, "CREATE_TIME", now);
      cs->update(rec);
      forget_cached(db, id);
      ddl_notify(db, id, DDL_ACT_CHANGED, 0, nullptr);
    }
    return;
  }
  int32_t id = alloc_oid(db);
  CataRec cr(t);
  Record *rec = cr.p();
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "SCHEMA_ID", key_schema);
  set_field_i4(rec, t, "USER_ID", owner);
  set_field_i4(rec, t, "SYNO_ID", id);
  set_field_str(rec, t, "SYNO_NAME", sname.c_str());
  set_field_i4(rec, t, "TARG_SCHE_ID", targ_schema);
  set_field_str(rec, t, "TARG_NAME", tname.c_str());
  set_field_bool(rec, t, "IS_PUBLIC", is_public ? 1 : 0);
  set_field_bool(rec, t, "VALID", 1);
  set_field_i8(rec, t, "CREATE_TIME", now);
  ROWID rid{};
  insert_table_row(t, rec, &rid, 0);
}

void drop_synonym(int db, const char *name, bool is_public) {
  int schema = cata_curr_schema();
  std::string sname = split_obj_name(db, name, schema);
  Table *t = synonyms_table();
  ZMVar kn = text_key(sname.c_str()), kp = bool_key(is_public), ks = int_key(schema);
  std::unique_ptr<CScan> cs(new CScan(db, t, "SYNO_NAME", &kn, true));
  cs->add_key("IS_PUBLIC", &kp);
  // A private name is unique only within its schema, so the schema joins the key. For a public one
  // IS_PUBLIC and the name are enough.
  if (!is_public) cs->add_key("SCHEMA_ID", &ks);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, is_public ? kNoPublic : kNoSynonym, sname.c_str());
  // These are taken before the row goes, because the rights check, the cache, the notice and the
  // log all need them.
  int32_t id = get_field_i4(cs.get(), "SYNO_ID");
  int32_t row_schema = get_field_i4(cs.get(), "SCHEMA_ID");
  int32_t owner = get_field_i4(cs.get(), "USER_ID");
  // The right is checked against the id, schema and owner stored in the row, so it can come only
  // after the row is found. An unknown name therefore reports that it does not exist, not a
  // missing right.
  if (!sys_check_auth(db, cata_curr_user(), id, row_schema, owner, (int8_t)OBJT_SYNONYM, kSynDrop))
    zm_raise(ERROR, ERR_NO_AUTH);
  cs->remove();
  forget_cached(db, id);
  ddl_notify(db, id, DDL_ACT_DROPPED, 0, nullptr);
  cata_log_captured(10, db, row_schema, OBJT_SYNONYM, id);
}

void drop_synonym_of(int db, int targ_schema, const char *targ_name) {
  Table *t = synonyms_table();
  ZMVar ks = int_key(targ_schema), kn = text_key(targ_name ? targ_name : "");
  std::unique_ptr<CScan> cs(new CScan(db, t, "TARG_SCHE_ID", &ks, true));
  // A synonym row holds its target by schema and name, not by object id, so the match is on those
  // two columns. Several synonyms may point at one target, hence the loop.
  cs->add_key("TARG_NAME", &kn);
  // Part of the drop of the target, whose own item the log gets.
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t id = get_field_i4(cs.get(), "SYNO_ID");
    cs->remove();
    forget_cached(db, id);
    ddl_notify(db, id, DDL_ACT_CHANGED, 0, nullptr);
  }
}
