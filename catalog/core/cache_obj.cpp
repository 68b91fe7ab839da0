// Cached objects, synonyms, temporary tables, opening markers and the
// thread's opening list (cache_obj.h).
#include "catalog/core/cache_obj.h"

#include <cstring>

#include "catalog/core/cata_hash_int.h"
#include "catalog/core/cata_if.h"
#include "catalog/core/cata_key.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"

namespace {

// Keys by name ("T3", "TA") and by id ("T03", "T0A", "T0B", "T0C").
struct NameKey : CataKey {
  NameKey(const char *prefix, int db_id, int schema_id, const char *name) : CataKey(prefix) {
    id(db_id).id(schema_id).name(name);
  }
};
struct IdKey : CataKey {
  IdKey(const char *prefix, int db_id, int id_) : CataKey(prefix) { id(db_id).name("??").id(id_); }
};

ZMDBObj *head(void *p) { return (ZMDBObj *)p; }

uint64_t now_us() { return (uint64_t)sys_time_us.load(std::memory_order_relaxed); }

// The opening list: cells in cata_mem, oldest first.
struct OpenCell {
  OpenCell *next;
  ZMDBObj *obj;
};
thread_local OpenCell *opening = nullptr;

bool name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0;
}

ZMDBObj *opening_by_id(int db_id, int obj_id) {
  for (OpenCell *c = opening; c; c = c->next)
    if (c->obj->db_id == db_id && c->obj->obj_id == obj_id) return c->obj;
  return nullptr;
}

ZMDBObj *opening_by_name(int db_id, int schema_id, const char *name) {
  for (OpenCell *c = opening; c; c = c->next)
    if (c->obj->db_id == db_id && c->obj->schema_id == schema_id && name_eq(c->obj->name, name)) return c->obj;
  return nullptr;
}

void fill_info(const ZMDBObj *o, ObjInfo &out) {
  out.schema_id = (uint32_t)o->schema_id;
  out.user_id = (uint32_t)o->user_id;
  out.obj_id = (uint32_t)o->obj_id;
  out.obj_type = o->obj_type;
  out.is_sys = o->is_sys != 0;
  out.stamp = o->stamp.load(std::memory_order_relaxed);
}

// Adds under both keys unless mapped, then registers (db, id) every time.
void add_two(const char *nprefix, const char *iprefix, int db_id, int schema_id, const char *name, void *rec) {
  NameKey nk(nprefix, db_id, schema_id, name);
  if (!cata_hash_get(nk.c_str())) cata_hash_add(nk.c_str(), rec);
  IdKey ik(iprefix, db_id, head(rec)->obj_id);
  if (!cata_hash_get(ik.c_str())) cata_hash_add(ik.c_str(), rec);
  cata_reg_listener(db_id, head(rec)->obj_id);
}

void *remove_by_id(const char *nprefix, const char *iprefix, int db_id, int id) {
  void *rec = cata_hash_remove(IdKey(iprefix, db_id, id).c_str());
  if (!rec) return nullptr;
  cata_unreg_listener(db_id, id);
  cata_hash_remove(NameKey(nprefix, db_id, head(rec)->schema_id, head(rec)->name).c_str());
  return rec;
}

void *remove_by_name(const char *nprefix, const char *iprefix, int db_id, int schema_id, const char *name) {
  void *rec = cata_hash_remove(NameKey(nprefix, db_id, schema_id, name).c_str());
  if (!rec) return nullptr;
  cata_unreg_listener(db_id, head(rec)->obj_id);
  cata_hash_remove(IdKey(iprefix, db_id, head(rec)->obj_id).c_str());
  return rec;
}

}  // namespace

void cache_add_obj(int db_id, int schema_id, const char *name, void *obj) {
  add_two("T3", "T03", db_id, schema_id, name, obj);
}

void *cache_get_obj(int db_id, int obj_id) {
  if (void *o = cata_hash_get(IdKey("T03", db_id, obj_id).c_str())) return o;
  return opening_by_id(db_id, obj_id);
}

void *cache_get_obj(int db_id, int schema_id, const char *name) {
  if (void *o = cata_hash_get(NameKey("T3", db_id, schema_id, name).c_str())) return o;
  return opening_by_name(db_id, schema_id, name);
}

void *cache_remove_obj(int db_id, int obj_id) { return remove_by_id("T3", "T03", db_id, obj_id); }

void *cache_remove_obj(int db_id, int schema_id, const char *name) {
  return remove_by_name("T3", "T03", db_id, schema_id, name);
}

void cache_adj_obj(int db_id, int schema_id, const char *old_name, const char *new_name) {
  void *o = cata_hash_remove(NameKey("T3", db_id, schema_id, old_name).c_str());
  if (!o) return;
  head(o)->stamp.store(now_us(), std::memory_order_relaxed);
  cata_hash_add(NameKey("T3", db_id, schema_id, new_name).c_str(), o);
}

bool cache_get_obj_info(int db_id, int schema_id, const char *name, ObjInfo &out) {
  bool hit = cata_hash_with(NameKey("T3", db_id, schema_id, name).c_str(), false,
                            [&](void *v) { fill_info(head(v), out); });
  if (!hit) {
    ZMDBObj *o = opening_by_name(db_id, schema_id, name);
    if (!o) return false;
    fill_info(o, out);
  }
  out.obj_name = name;
  return true;
}

bool cache_get_obj_info(int db_id, int obj_id, ObjInfo &out) {
  // The name is copied under the stripe lock: a rename replaces it only
  // under the object's catalog lock, but a remove may free it at once.
  auto fill = [&](ZMDBObj *o) {
    fill_info(o, out);
    out.obj_name = o->name ? mc_strdup(curr_mem(), o->name) : nullptr;
  };
  if (cata_hash_with(IdKey("T03", db_id, obj_id).c_str(), false, [&](void *v) { fill(head(v)); })) return true;
  ZMDBObj *o = opening_by_id(db_id, obj_id);
  if (!o) return false;
  fill(o);
  return true;
}

void cache_add_synonym(int db_id, int schema_id, const char *name, void *syn) {
  add_two("TA", "T0A", db_id, schema_id, name, syn);
}

char *cache_get_synonym(int db_id, int schema_id, const char *name, int &targ_schema) {
  char *targ = nullptr;
  cata_hash_with(NameKey("TA", db_id, schema_id, name).c_str(), false, [&](void *v) {
    Synonym *s = (Synonym *)v;
    targ = s->targ_name ? mc_strdup(curr_mem(), s->targ_name) : nullptr;
    targ_schema = s->targ_schema_id;
  });
  return targ;
}

void *cache_remove_synonym(int db_id, int syn_id) { return remove_by_id("TA", "T0A", db_id, syn_id); }

void *cache_remove_synonym(int db_id, int schema_id, const char *name) {
  return remove_by_name("TA", "T0A", db_id, schema_id, name);
}

void cache_add_temp_tab(int db_id, int, const char *, void *tab) {
  IdKey k("T0B", db_id, head(tab)->obj_id);
  if (cata_hash_get(k.c_str())) return;
  cata_hash_add(k.c_str(), tab);
  cata_reg_listener(db_id, head(tab)->obj_id);
}

void *cache_get_temp_tab(int db_id, int tab_id) {
  if (void *t = cata_hash_get(IdKey("T0B", db_id, tab_id).c_str())) return t;
  return opening_by_id(db_id, tab_id);
}

void *cache_remove_temp_tab(int db_id, int tab_id) {
  void *t = cata_hash_remove(IdKey("T0B", db_id, tab_id).c_str());
  if (t) cata_unreg_listener(db_id, tab_id);
  return t;
}

void cache_adj_temp_tab(int db_id, int tab_id, const char *new_name) {
  ZMDBObj *t = head(cata_hash_get(IdKey("T0B", db_id, tab_id).c_str()));
  if (!t) return;
  // The name lives in the table's own context; a record without one (not
  // a table) keeps its names in the catalog context.
  MemCtx *mem = t->mem ? t->mem : cata_mem;
  char *copy = new_name ? mc_strdup(mem, new_name) : nullptr;
  if (t->name) mc_free(mc_owner(t->name), t->name);
  t->name = copy;
  t->stamp.store(now_us(), std::memory_order_relaxed);
}

void cache_add_opening_tab(int db_id, int, const char *name, void *tab) {
  IdKey k("T0C", db_id, head(tab)->obj_id);
  if (ZMDBObj *old = head(cata_hash_remove(k.c_str())))
    reg_sys_trace("CATA_CACHE", "remove last cached table(%d,%d,%s)", old->db_id, old->obj_id, name ? name : "");
  cata_hash_add(k.c_str(), tab);
}

void *cache_get_opening_tab(int db_id, int tab_id) { return cata_hash_get(IdKey("T0C", db_id, tab_id).c_str()); }

void cache_remove_opening_tab(int db_id, int tab_id) { cata_hash_remove(IdKey("T0C", db_id, tab_id).c_str()); }

bool cache_check_depend(int db_id, int obj_id) {
  int obj_id2 = 0;
  if (!cata_first_depend(db_id, obj_id, &obj_id2)) return false;
  return cache_get_obj(db_id, obj_id2) != nullptr;
}

void cata_open_push(ZMDBObj *obj) {
  OpenCell *c = (OpenCell *)mc_alloc(cata_mem, sizeof(OpenCell));
  c->next = nullptr;
  c->obj = obj;
  OpenCell **tail = &opening;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
}

ZMDBObj *cata_opening(int db_id, int obj_id) { return opening_by_id(db_id, obj_id); }

void cata_open_pop(ZMDBObj *obj) {
  for (OpenCell **link = &opening; *link; link = &(*link)->next) {
    if ((*link)->obj == obj) {
      OpenCell *c = *link;
      *link = c->next;
      mc_free(cata_mem, c);
      return;
    }
  }
}
