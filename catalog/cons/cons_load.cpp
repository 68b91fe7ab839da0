// Loading constraints into descriptors, completing foreign keys, and
// taking descriptors out when tables close (cons_load.h).
#include "catalog/cons/cons_load.h"

#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/cons/cons_rows.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"

using tab_rows::FieldText;

namespace {

// Completions of child descriptors, one at a time: two sessions checking
// the same foreign key must not both publish a target.
Mutex fk_complete_mu = {PTHREAD_MUTEX_INITIALIZER};

// Null and empty names are both stored as null, the mark of an unnamed constraint.
char *dup_name(MemCtx *mem, const char *s) { return s != nullptr && *s != 0 ? mc_strdup(mem, s) : nullptr; }

// An unnamed constraint matches only another unnamed one; null never reaches cata_name_eq.
bool same_name(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return cata_name_eq(a, b);
}

// Needs n above zero; the callers return early or test the count first.
int32_t *copy_cols(MemCtx *mem, const int32_t *src, int32_t n) {
  auto *d = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
  memcpy(d, src, sizeof(int32_t) * (size_t)n);
  return d;
}

void mark_indexed(Table *tab, const int32_t *cols, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (cols[i] >= 0 && cols[i] < tab->field_num && !tab->fields[cols[i]].indexed) tab->fields[cols[i]].indexed = 1;
}

// The kind is tested before the match function runs, because only the kind makes the cast to T
// valid. The first match in list order wins.
template <class T>
T *find_cons(const Table *tab, int32_t kind, bool (*match)(const T *, const void *), const void *arg) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i)
    if (l->items[i]->kind == kind && match((const T *)l->items[i], arg)) return (T *)l->items[i];
  return nullptr;
}

CheckFKey *child_fkey(const Table *child, const char *name) {
  return find_cons<CheckFKey>(
      child, CONS_CHECK_FKEY, [](const CheckFKey *k, const void *n) { return same_name(k->name, (const char *)n); },
      name);
}

// The match function is a plain pointer and cannot capture, so both search values travel through
// its one argument.
struct ChildName {
  int32_t child_id;
  const char *name;
};
// The child's id alone is not enough: one child may have several foreign keys to the same parent,
// told apart by name.
FkeyCons *parent_fkey(const Table *parent, int32_t child_id, const char *name) {
  ChildName cn{child_id, name};
  return find_cons<FkeyCons>(
      parent, CONS_FKEY,
      [](const FkeyCons *k, const void *a) {
        auto *c = (const ChildName *)a;
        return k->child_id == c->child_id && same_name(k->name, c->name);
      },
      &cn);
}

// One foreign-key row as both loading roads read it.
struct FkRow {
  FieldText name, define;
  int32_t child_id, parent_id;
  char del_act, upd_act, match;
  bool enabled, valid, deferrable, initdeferred;
  explicit FkRow(CScan *cs)
      : name(get_field_str(cs, "CONS_NAME")), define(get_field_str(cs, "DEFINE")) {
    child_id = get_field_i4(cs, "TABLE_ID");
    parent_id = get_field_i4(cs, "REF_TABLE_ID");
    del_act = action_letter(get_field_char(cs, "DELETE_ACTION"));
    upd_act = action_letter(get_field_char(cs, "UPDATE_ACTION"));
    char m = get_field_char(cs, "MATCH_TYPE");
    match = m == 0 ? 'U' : m;
    enabled = get_field_bool(cs, "ENABLE") != 0;
    valid = get_field_bool(cs, "VALID") != 0;
    deferrable = get_field_bool(cs, "DEFERRABLE") != 0;
    initdeferred = get_field_bool(cs, "INITDEFERRED") != 0;
  }
  // An unset action becomes 'n', which refuses the change while child rows refer to the old key.
  // Left at 0 it would match no case in act_by_letter, and the parent row would change with no
  // test at all.
  static char action_letter(char c) { return c == 0 ? 'n' : c; }
};

// Everything is allocated in the child's memory, since the child's key holds the target. The
// column arrays are copied because the callers free theirs.
FkTarget *make_target(Table *child, Table *parent, Index *idx, const int32_t *cols, const int32_t *ref_cols,
                      int32_t n) {
  auto *t = (FkTarget *)mc_alloc0(child->mem, sizeof(FkTarget));
  t->index = idx;
  t->ref_type = parent->table_type;
  t->cols = copy_cols(child->mem, cols, n);
  t->ref_cols = copy_cols(child->mem, ref_cols, n);
  return t;
}

CheckFKey *new_child_fkey(Table *child, const FkRow &r, bool valid, int32_t n, const int32_t *cols) {
  void *p = mc_alloc0(child->mem, sizeof(CheckFKey));
  auto *k = new (p) CheckFKey{};
  k->kind = CONS_CHECK_FKEY;
  k->enabled = r.enabled;
  k->valid = valid;
  // Deferral needs all three conditions: a heap table, a deferrable key and one initially
  // deferred. A key that is deferrable but not initially deferred is checked row by row.
  k->deferred = child->table_type == TAB_HEAP && r.deferrable && r.initdeferred;
  k->name = dup_name(child->mem, r.name.p);
  k->ref_table_id = r.parent_id;
  k->col_num = n;
  k->cols = copy_cols(child->mem, cols, n);
  k->match = r.match;
  return k;
}

// The record lives in the parent's memory and is appended only when fully filled, because readers
// may walk the list the moment it is published. Note the swap: the key's own cols are the parent's
// columns, and child_cols are the referencing ones.
void add_parent_fkey(Table *parent, Table *child, const FkRow &r, bool valid, int32_t n, const int32_t *ref_cols,
                     const int32_t *cols) {
  auto *f = new (mc_alloc0(parent->mem, sizeof(FkeyCons))) FkeyCons{};
  f->kind = CONS_FKEY;
  f->enabled = r.enabled;
  f->valid = valid;
  f->name = dup_name(parent->mem, r.name.p);
  f->child_id = child->obj_id;
  f->col_num = n;
  f->cols = copy_cols(parent->mem, ref_cols, n);
  // Atomic because the pointer changes after publication: unload_constraints clears it when the
  // child closes, and open_child or a reload of the child sets it again.
  f->child.store(child, std::memory_order_release);
  f->child_cols = copy_cols(parent->mem, cols, n);
  f->del_act = r.del_act;
  f->upd_act = r.upd_act;
  cons_append(parent, f);
}

void load_check(Table *tab, CScan *cs) {
  FieldText name(get_field_str(cs, "CONS_NAME")), define(get_field_str(cs, "DEFINE"));
  auto *c = (CheckCons *)mc_alloc0(tab->mem, sizeof(CheckCons));
  c->kind = CONS_CHECK;
  c->enabled = get_field_bool(cs, "ENABLE") != 0;
  c->name = dup_name(tab->mem, name.p);
  c->eval = cons_expr_if().parse_check_val(tab->mem, tab, define.c_str());
  // A condition that does not compile still joins the list as not valid, so changes to the table
  // are refused instead of passing unchecked.
  c->valid = c->eval != nullptr;
  if (c->eval != nullptr) {
    int32_t buf[256];
    int32_t n = cons_expr_if().check_cols(c->eval, buf, 256);
    // Keeps the copy inside buf if the reported count exceeds its size: a count of 300 is cut to
    // 256.
    if (n > 256) n = 256;
    c->col_num = n;
    c->cols = n > 0 ? copy_cols(tab->mem, buf, n) : nullptr;
    mark_indexed(tab, c->cols, n);
  }
  cons_append(tab, c);
  // Marked in the catalog only when a compiler judged the text (without
  // one the row is not at fault), and committed at once whatever the
  // opening statement does.
  if (c->eval == nullptr && cons_expr_ready() && c->name != nullptr && sto_thd(curr_thd)->curr_trans != nullptr) {
    begin_autonomous_trans();
    try {
      set_cons_valid(tab->db_id, tab->obj_id, c->name, false);
    } catch (...) {
      // The rollback must come before the pop, while the autonomous transaction is still the
      // current one.
      rollback_trans();
      pop_autonomous_trans();
      throw;
    }
    pop_autonomous_trans();
  }
}

void load_key(Table *tab, CScan *cs) {
  FieldText define(get_field_str(cs, "DEFINE"));
  Index *idx = find_puk_index(tab, define.c_str());
  // Without a matching index there is nothing to check the key through, so no record is made.
  if (idx == nullptr) return;
  FieldText name(get_field_str(cs, "CONS_NAME"));
  auto *u = (UkeyCons *)mc_alloc0(tab->mem, sizeof(UkeyCons));
  u->kind = CONS_UKEY;
  u->enabled = get_field_bool(cs, "ENABLE") != 0;
  // The key counts as valid only if the catalog says so and its index is usable; either one
  // failing makes inserts refuse with 1246.
  u->valid = get_field_bool(cs, "VALID") != 0 && idx->usable;
  u->name = dup_name(tab->mem, name.p);
  u->index = idx;
  u->table_type = tab->table_type;
  u->key_num = idx->key_num;
  u->keys = (int32_t *)mc_alloc0(tab->mem, (uint32_t)(sizeof(int32_t) * (size_t)(idx->key_num + 1)));
  // Column numbers come from the key descriptors when the index has them, else from its plain
  // column array.
  for (int32_t i = 0; i < idx->key_num; ++i) u->keys[i] = idx->keys ? idx->keys[i].field_no : idx->key_cols[i];
  cons_append(tab, u);
}

// The child's own "F" row.
void load_own_fkey(Table *tab, CScan *cs) {
  FkRow r(cs);
  // The key may already be here: load_ref_fkey adds the child's side too when the parent is loaded
  // first.
  if (child_fkey(tab, r.name.p) != nullptr) return;
  Table *parent = open_table(tab->db_id, r.parent_id, LOCK_NONE);
  // Asked again because opening the parent can load its constraints, and that load may attach this
  // same key to the table through load_ref_fkey. Without the second look the key would be listed
  // twice.
  if (child_fkey(tab, r.name.p) != nullptr) return;
  MemCtx *mem = curr_mem();
  int32_t *cols = nullptr, *ref_cols = nullptr;
  int32_t n = parse_fk_fields(mem, tab, parent, r.define.p, &cols, &ref_cols);
  if (n == 0) return;
  Index *idx = parent != nullptr ? pick_fk_index(parent, cols, ref_cols, n) : nullptr;
  CheckFKey *k = new_child_fkey(tab, r, r.valid, n, cols);
  // Without a parent or its index the key stays, unchecked until
  // completed: its checks raise 977 instead of passing.
  if (idx != nullptr) k->target.store(make_target(tab, parent, idx, cols, ref_cols, n), std::memory_order_release);
  cons_append(tab, k);
  mark_indexed(tab, cols, n);
  // The parent may have kept its record of this key from before the table closed, with the child
  // pointer cleared. In that case only the pointer is restored; adding a second record would run
  // the referenced-key actions twice.
  if (parent != nullptr) {
    if (FkeyCons *f = parent_fkey(parent, tab->obj_id, r.name.p))
      f->child.store(tab, std::memory_order_release);  // this table reopened
    else
      add_parent_fkey(parent, tab, r, r.valid, n, ref_cols, cols);
  }
  mc_free(mem, cols);
  mc_free(mem, ref_cols);
}

// Another table's "F" row that references `tab`.
void load_ref_fkey(Table *tab, CScan *cs) {
  FkRow r(cs);
  // This road attaches valid keys only, which is why both records below are built with valid set
  // to true.
  if (!r.valid) return;
  if (parent_fkey(tab, r.child_id, r.name.p) != nullptr) return;
  Table *child = open_table(tab->db_id, r.child_id, LOCK_NONE);
  // Opening the child can run load_own_fkey, which adds the parent's side itself, so the lookup is
  // repeated before anything is built.
  if (child == nullptr || parent_fkey(tab, r.child_id, r.name.p) != nullptr) return;
  MemCtx *mem = curr_mem();
  int32_t *cols = nullptr, *ref_cols = nullptr;
  int32_t n = parse_fk_fields(mem, child, tab, r.define.p, &cols, &ref_cols);
  if (n == 0) return;
  mark_indexed(child, cols, n);
  Index *idx = pick_fk_index(tab, cols, ref_cols, n);
  add_parent_fkey(tab, child, r, true, n, ref_cols, cols);
  // The child may already have its side of the key even though the parent's side was absent; then
  // only the parent's side is added.
  if (child_fkey(child, r.name.p) == nullptr) {
    CheckFKey *k = new_child_fkey(child, r, true, n, cols);
    if (idx != nullptr) k->target.store(make_target(child, tab, idx, cols, ref_cols, n), std::memory_order_release);
    cons_append(child, k);
  }
  mc_free(mem, cols);
  mc_free(mem, ref_cols);
}

}  // namespace

// Runs two scans of SYS_CONSTRAINTS: the rows the table owns, then the foreign keys of tables that
// reference it. Either end of a foreign key can be loaded first, and whichever is loaded looks up
// both records by name before adding them.
void load_constraints(Table *tab) {
  {
    auto cs = tab_rows::scan(tab->db_id, "SYS_CONSTRAINTS", "TABLE_ID", tab->obj_id, false);
    if (cs->begin())
      while (cs->next()) {
        switch (get_field_char(cs.get(), "CONS_TYPE")) {
          case 'C':
            load_check(tab, cs.get());
            break;
          case 'P':
          case 'U':
            load_key(tab, cs.get());
            break;
          case 'F':
            load_own_fkey(tab, cs.get());
            break;
          default:
            break;
        }
      }
  }
  // A self-referencing key turns up in this scan as well as the first; the lookup in load_ref_fkey
  // skips it if its parent side is already attached.
  auto cs = tab_rows::scan(tab->db_id, "SYS_CONSTRAINTS", "REF_TABLE_ID", tab->obj_id, false);
  if (cs->begin())
    while (cs->next())
      if (get_field_char(cs.get(), "CONS_TYPE") == 'F') load_ref_fkey(tab, cs.get());
}

// Completes a key that was loaded without its parent or index, and tells whether it now has a
// target. False leaves the key as it was, so a later call can try again.
bool load_check_fkey(Table *child, CheckFKey *k) {
  MutexLock g(fk_complete_mu);
  // Tested under the mutex: a session that waited while another completed the key finds the target
  // here and builds no second one. cons_mu is taken inside this mutex by cons_append, so the order
  // must not be reversed.
  if (k->target.load(std::memory_order_acquire) != nullptr) return true;
  ZMVar kt = int_key(child->obj_id), kn = text_key(k->name ? k->name : "");
  std::unique_ptr<CScan> cs(new CScan(child->db_id, tab_rows::sys_tab("SYS_CONSTRAINTS"), "TABLE_ID", &kt, false));
  cs->add_key("CONS_NAME", &kn);
  if (!cs->begin() || !cs->next()) return false;
  FkRow r(cs.get());
  Table *parent = open_table(child->db_id, r.parent_id, LOCK_NONE);
  if (parent == nullptr) return false;
  MemCtx *mem = curr_mem();
  int32_t *cols = nullptr, *ref_cols = nullptr;
  int32_t n = parse_fk_fields(mem, child, parent, r.define.p, &cols, &ref_cols);
  if (n == 0) return false;
  Index *idx = pick_fk_index(parent, cols, ref_cols, n);
  // The column count in the row must still agree with the loaded key. A key loaded with 2 columns
  // gets no target from a row that now lists 3, since checks would pair the wrong columns.
  if (idx != nullptr && n == k->col_num) {
    // The parent's side is added once, however often the child completes.
    if (parent_fkey(parent, child->obj_id, k->name) == nullptr)
      add_parent_fkey(parent, child, r, r.valid, n, ref_cols, cols);
    // Published last, after the parent's side exists and the target is filled, because checks may
    // use it as soon as it is not null.
    k->target.store(make_target(child, parent, idx, cols, ref_cols, n), std::memory_order_release);
  }
  mc_free(mem, cols);
  mc_free(mem, ref_cols);
  return k->target.load(std::memory_order_acquire) != nullptr;
}

// Goes from the index's table to the children recorded in its parent-side keys, then looks through
// each child's own keys for a target on this index. A key not yet completed has no target and does
// not count.
bool have_fk_depend(Index *idx) {
  Table *p = idx->table;
  const ConsList *l = p != nullptr ? cons_list(p) : nullptr;
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    if (l->items[i]->kind != CONS_FKEY) continue;
    auto *f = (FkeyCons *)l->items[i];
    auto *child = (Table *)cache_get_obj(idx->db_id, f->child_id);
    const ConsList *cl = child != nullptr ? cons_list(child) : nullptr;
    for (int32_t j = 0; cl != nullptr && j < cl->n; ++j) {
      if (cl->items[j]->kind != CONS_CHECK_FKEY) continue;
      FkTarget *t = ((CheckFKey *)cl->items[j])->target.load(std::memory_order_acquire);
      if (t != nullptr && t->index == idx) return true;
    }
  }
  return false;
}

void remove_fkey_cons(Table *tab, int32_t child_id) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i)
    if (l->items[i]->kind == CONS_FKEY && ((FkeyCons *)l->items[i])->child_id == child_id) {
      cons_take(tab, l->items[i]);
      return;
    }
}

// Removes every key of the child that references the parent, one per pass, reading the list afresh
// because cons_take publishes a new array. With keys to parents 7, 9, 7 and parent_id 7, two
// passes take one key each and a third finds none.
void remove_check_fkey(Table *child, int32_t parent_id) {
  for (bool found = true; found;) {
    found = false;
    const ConsList *l = cons_list(child);
    for (int32_t i = 0; l != nullptr && i < l->n && !found; ++i)
      if (l->items[i]->kind == CONS_CHECK_FKEY && ((CheckFKey *)l->items[i])->ref_table_id == parent_id) {
        cons_take(child, l->items[i]);
        found = true;
      }
  }
}

// Leaves the closing table's own list alone and cuts only the pointers other descriptors hold to
// it, in both directions. Their keys stay listed and are joined again when the table is next
// opened or the key is completed.
void unload_constraints(Table *tab) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    if (c->kind == CONS_CHECK_FKEY) {
      // The parent's side of this key points at the closing table: it
      // forgets the record, not the key.
      auto *k = (CheckFKey *)c;
      auto *parent = (Table *)cache_get_obj(tab->db_id, k->ref_table_id);
      // For a self-reference both sides belong to the closing table, so no other descriptor needs
      // changing.
      if (parent == nullptr || parent == tab) continue;
      const ConsList *pl = cons_list(parent);
      for (int32_t j = 0; pl != nullptr && j < pl->n; ++j) {
        if (pl->items[j]->kind != CONS_FKEY) continue;
        auto *f = (FkeyCons *)pl->items[j];
        Table *expected = tab;
        // The exchange clears the pointer only if it is still this table. Records of other
        // children, and one already pointed at a newly opened descriptor, keep their value.
        f->child.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
      }
    } else if (c->kind == CONS_FKEY) {
      // The child's side finds its parent rows through this table's index.
      Table *child = ((FkeyCons *)c)->child.load(std::memory_order_acquire);
      if (child == nullptr || child == tab) continue;
      const ConsList *cl = cons_list(child);
      for (int32_t j = 0; cl != nullptr && j < cl->n; ++j) {
        if (cl->items[j]->kind != CONS_CHECK_FKEY) continue;
        auto *k = (CheckFKey *)cl->items[j];
        FkTarget *t = k->target.load(std::memory_order_acquire);
        // Clearing the target sends the key back to its uncompleted state, from which
        // load_check_fkey can build a new one against the reopened parent. Targets on other
        // parents' indexes are kept.
        if (t != nullptr && t->index != nullptr && t->index->table == tab) k->target.store(nullptr, std::memory_order_release);
      }
    }
  }
}

// Matches by index pointer, so it must be given the same descriptor that load_key stored. Once the
// record is out, new readers of the list no longer reach the index through it.
void forget_key_constraint(Table *tab, Index *idx) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i)
    if (l->items[i]->kind == CONS_UKEY && ((UkeyCons *)l->items[i])->index == idx) {
      cons_take(tab, l->items[i]);
      return;
    }
}
