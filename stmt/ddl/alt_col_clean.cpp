/*
 * Removes what the catalog holds on the columns an ALTER TABLE drops or retypes, in cached
 * descriptors as well as in system-table rows. remove_invalid_cons takes constraints off the
 * table's own list and records them, and drop_invalid_constraints uses that record to find the
 * CHECK rows to delete. The latter runs after drop_col_indexes, because it takes a key without an
 * index as one left over, and it needs the table's old field numbers to look up names.
 * drop_invalid_columns then deletes and renumbers the column rows. Foreign-key descriptors cached
 * by other tables wait in an FkCommit until the transaction ends.
 */
#include "stmt/ddl/alt_col_clean.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/err.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/table.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_load.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_rec.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/idx_def.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "stmt/ddl/cons_expr.h"
#include "storage/txn/trans_life.h"

using namespace tab_rows;

namespace {

bool holds(const Index *x, const std::vector<int32_t> &cols) {
  for (int32_t k = 0; k < x->key_num; ++k) {
    // A function entry has no column of its own, so it counts as -1, which matches no column; the
    // columns it reads are compared below.
    int32_t c = x->keys != nullptr && x->keys[k].expr != nullptr ? -1 : x->key_cols[k];
    if (std::find(cols.begin(), cols.end(), c) != cols.end()) return true;
    // A function entry: the columns its arguments read.
    if (x->keys != nullptr && x->keys[k].expr != nullptr)
      for (int r = 0; r < x->keys[k].ref_num; ++r)
        if (std::find(cols.begin(), cols.end(), (int32_t)x->keys[k].ref_fields[r]) != cols.end()) return true;
  }
  return false;
}

// The names of a key or foreign-key column list text: the first list, or
// with `second` the one after it ("(a,b)(x,y)").
std::vector<std::string> list_names(const char *text, bool second) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string buf;
  // The list counter starts at -1 and rises at each opening parenthesis. In "(a,b)(x,y)" it is 0
  // while a and b are read and 1 for x and y, and the closing parenthesis of the wanted list ends
  // the loop.
  int pos = 0, list = -1;
  for (;;) {
    const char *t = next_token(text, &pos, buf);
    if (t == nullptr) break;
    if (strcmp(t, "(") == 0) {
      ++list;
      continue;
    }
    if (strcmp(t, ")") == 0) {
      if (list == (second ? 1 : 0)) break;
      continue;
    }
    if (list < 0) list = 0;  // a bare list without parentheses
    if (list == (second ? 1 : 0)) out.push_back(t);
  }
  return out;
}

// The column numbers index tab->fields, so the table must still carry its old numbering here.
bool names_any(const std::vector<std::string> &names, const Table *tab, const std::vector<int32_t> &cols) {
  for (const std::string &n : names)
    for (int32_t c : cols)
      if (tab->fields[c].name != nullptr && cata_name_eq(n.c_str(), tab->fields[c].name)) return true;
  return false;
}

// The kind is compared along with the name, so a pruned foreign key does not take a CHECK row of
// the same name with it.
bool pruned_name(const std::vector<PrunedCons> &pruned, int32_t kind, const char *name) {
  for (const PrunedCons &p : pruned)
    if (p.kind == kind && name != nullptr && cata_name_eq(p.name.c_str(), name)) return true;
  return false;
}

bool in_cols(const int32_t *cols, int32_t n, int32_t col) {
  for (int32_t i = 0; cols != nullptr && i < n; ++i)
    if (cols[i] == col) return true;
  return false;
}

// What other tables cache of this table's foreign keys, brought in line
// once the change commits, never before (a rollback keeps it all): the
// halves of the dropped keys go; a parent's half of a key that stays
// names the child's columns by number, so it gets the new numbers.
struct FkCommit {
  // One dropped key. Both table ids are kept because each side caches a descriptor of its own, and
  // the name tells apart several keys between the same two tables.
  struct Gone {
    int32_t child_id, parent_id;
    std::string name;
  };
  int32_t db, id;
  std::vector<int32_t> dropped;  // ascending
  std::vector<Gone> gone;
  std::vector<int32_t> parents;  // of the keys that stay
};

// Null when the object is not cached or is no table; the callers then have no descriptor to
// correct.
Table *cached_table(int32_t db, int32_t id) {
  auto *t = (Table *)cache_get_obj(db, id);
  return t != nullptr && t->obj_type == OBJ_TYPE_TABLE ? t : nullptr;
}

// Returns the first match or null. The cast to T is not checked, so `kind` must be the kind that T
// describes.
template <class T, class F>
T *find_in(Table *tab, int32_t kind, F match) {
  const ConsList *l = cons_list(tab);
  for (int32_t i = 0; l != nullptr && i < l->n; ++i)
    if (l->items[i]->kind == kind && match((T *)l->items[i])) return (T *)l->items[i];
  return nullptr;
}

// A copy of the parent's half with the child's columns renumbered, in the
// parent's memory like every descriptor of its list.
FkeyCons *renumbered(Table *parent, const FkeyCons *f, const std::vector<int32_t> &dropped) {
  // The child pointer is atomic and rules out a plain struct copy, so the members are carried over
  // one by one. A member added to FkeyCons has to be added here too.
  auto *n = new (mc_alloc0(parent->mem, sizeof(FkeyCons))) FkeyCons{};
  n->kind = f->kind;
  n->enabled = f->enabled;
  n->valid = f->valid;
  n->deferred = f->deferred;
  n->name = f->name;
  n->child_id = f->child_id;
  n->col_num = f->col_num;
  n->state_len = f->state_len;
  // These are the parent's own columns, which keep their numbers, so the array is shared with the
  // old descriptor.
  n->cols = f->cols;
  n->child.store(f->child.load(std::memory_order_acquire), std::memory_order_release);
  n->child_cols = (int32_t *)mc_alloc0(parent->mem, (uint32_t)(sizeof(int32_t) * (size_t)(f->col_num > 0 ? f->col_num : 1)));
  for (int32_t i = 0; i < f->col_num; ++i) {
    int32_t c = f->child_cols[i];
    // A column moves down by the number of dropped columns before it: with 2 and 5 dropped, 4
    // becomes 3 and 7 becomes 5.
    n->child_cols[i] = c - (int32_t)(std::lower_bound(dropped.begin(), dropped.end(), c) - dropped.begin());
  }
  n->del_act = f->del_act;
  n->upd_act = f->upd_act;
  return n;
}

void apply_fk_commit(const FkCommit &r) {
  // A dropped key has a CheckFKey in the child's list and an FkeyCons in the parent's. A side that
  // is the altered table itself is passed over, since only other tables are brought in line here.
  for (const FkCommit::Gone &g : r.gone) {
    auto named = [&](const Constraint *c) { return c->name != nullptr && cata_name_eq(c->name, g.name.c_str()); };
    if (Table *child = g.child_id != r.id ? cached_table(r.db, g.child_id) : nullptr)
      if (auto *k = find_in<CheckFKey>(child, CONS_CHECK_FKEY,
                                       [&](CheckFKey *k) { return k->ref_table_id == g.parent_id && named(k); }))
        cons_take(child, k);
    if (Table *parent = g.parent_id != r.id ? cached_table(r.db, g.parent_id) : nullptr)
      if (auto *f = find_in<FkeyCons>(parent, CONS_FKEY,
                                      [&](FkeyCons *f) { return f->child_id == g.child_id && named(f); }))
        cons_take(parent, f);
  }
  // When columns were only retyped, no number moved and the remaining keys are still right.
  if (r.dropped.empty()) return;
  for (int32_t p : r.parents) {
    Table *parent = cached_table(r.db, p);
    if (parent == nullptr) continue;
    const ConsList *l = cons_list(parent);
    // The matches are gathered first because cons_replace changes the list being read.
    std::vector<FkeyCons *> stale;
    for (int32_t i = 0; l != nullptr && i < l->n; ++i)
      if (l->items[i]->kind == CONS_FKEY && ((FkeyCons *)l->items[i])->child_id == r.id)
        stale.push_back((FkeyCons *)l->items[i]);
    for (FkeyCons *f : stale) cons_replace(parent, f, renumbered(parent, f, r.dropped));
  }
}

// Exactly one of commit and abort runs.
void fk_commit_done(void *data, bool ok) {
  // Taking ownership at once frees the record on either outcome; after an abort nothing else
  // happens, and the cached descriptors stay as they were.
  std::unique_ptr<FkCommit> r((FkCommit *)data);
  if (!ok) return;
  try {
    apply_fk_commit(*r);
  } catch (ZMEx &) {
    // The change is committed; a descriptor left behind goes when its
    // table next closes.
    clear_error();
  }
}

}  // namespace

int8_t chek_ref_field(Eval *node, void *ctx1, void *) {
  // The -1 for other nodes lets the walk go on; the caller takes only a final 1 as a hit.
  return node->kind == EV_FIELD && ((EvField *)node)->col_no == *(const int32_t *)ctx1 ? 1 : -1;
}

void remove_invalid_cons(Table *tab, int32_t col, std::vector<PrunedCons> &pruned) {
  const ConsList *l = cons_list(tab);
  // Constraints are collected first and taken out afterwards, since cons_take changes the list
  // this loop reads.
  std::vector<Constraint *> gone;
  for (int32_t i = 0; l != nullptr && i < l->n; ++i) {
    Constraint *c = l->items[i];
    bool invalid = false;
    if (c->kind == CONS_CHECK_FKEY)
      invalid = in_cols(((CheckFKey *)c)->cols, ((CheckFKey *)c)->col_num, col);
    else if (c->kind == CONS_FKEY)
      invalid = in_cols(((FkeyCons *)c)->cols, ((FkeyCons *)c)->col_num, col);
    else if (c->kind == CONS_CHECK) {
      int32_t no = col;
      Eval *ev = check_eval_of(((CheckCons *)c)->eval);
      // A CHECK whose condition yields no expression tree is kept, as nothing shows that it reads
      // the column.
      invalid = ev != nullptr && traver_check_eval(ev, chek_ref_field, &no, nullptr) == 1;
    }
    if (invalid) gone.push_back(c);
  }
  for (Constraint *c : gone) {
    // The name is copied before the descriptor leaves the list, because the row clean-up looks for
    // it later.
    pruned.push_back(PrunedCons{c->kind, c->name ? c->name : ""});
    cons_take(tab, c);
  }
}

void drop_col_indexes(Table *tab, const std::vector<int32_t> &cols) {
  if (cols.empty()) return;
  // Dropping an index alters the table's index array, so the loop over the array finishes first.
  std::vector<Index *> gone;
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && holds(tab->indexes[i], cols)) gone.push_back(tab->indexes[i]);
  for (Index *x : gone) drop_index(x);
}

void drop_invalid_constraints(Table *tab, const std::vector<int32_t> &dropped, const std::vector<int32_t> &changed,
                              const std::vector<PrunedCons> &pruned) {
  // `changed` holds the dropped and the retyped columns together, so when it is empty `dropped` is
  // empty as well.
  if (changed.empty()) return;
  const int32_t db = tab->db_id, id = tab->obj_id;
  auto commit = std::make_unique<FkCommit>();
  commit->db = db;
  commit->id = id;
  commit->dropped = dropped;
  auto drop_fkey = [&](CScan *cs) {
    // The name and both ids are read while the cursor still stands on the row, before it is
    // removed.
    FieldText n(get_field_str(cs, "CONS_NAME"));
    commit->gone.push_back(FkCommit::Gone{get_field_i4(cs, "TABLE_ID"), get_field_i4(cs, "REF_TABLE_ID"), n.c_str()});
    cs->remove();
  };
  {
    // The first pass covers the constraints the table owns, including foreign keys in which it is
    // the child.
    auto cs = scan(db, "SYS_CONSTRAINTS", "TABLE_ID", id, true);
    if (cs->begin())
      while (cs->next()) {
        FieldText name(get_field_str(cs.get(), "CONS_NAME")), def(get_field_str(cs.get(), "DEFINE"));
        switch (toupper((unsigned char)get_field_char(cs.get(), "CONS_TYPE"))) {
          case 'C':
            if (pruned_name(pruned, CONS_CHECK, name.c_str())) cs->remove();
            break;
          case 'F': {
            // DEFINE lists the child's columns first and the parent's second. A key that stays and
            // points to another table puts that parent on the list for renumbering at commit.
            const int32_t parent = get_field_i4(cs.get(), "REF_TABLE_ID");
            // A key on the table itself names it on both sides.
            if (names_any(list_names(def.c_str(), false), tab, changed) ||
                (parent == id && names_any(list_names(def.c_str(), true), tab, changed)))
              drop_fkey(cs.get());
            else if (parent != id)
              commit->parents.push_back(parent);
            break;
          }
          case 'P':
          case 'U':
            // The index's drop took the rows of the keys it served; this is
            // a disabled key without one.
            if (find_puk_index(tab, def.c_str()) == nullptr && names_any(list_names(def.c_str(), false), tab, changed))
              cs->remove();
            break;
          case 'N':
            // Only dropped columns count here: a retyped column keeps its NOT NULL row.
            if (names_any(list_names(def.c_str(), false), tab, dropped)) cs->remove();
            break;
          default:
            break;
        }
      }
  }
  {
    // The second pass covers keys of other tables that point here, so the second column list is
    // the one to compare. Keys of the table on itself were settled in the first pass.
    auto cs = scan(db, "SYS_CONSTRAINTS", "REF_TABLE_ID", id, true);
    if (cs->begin())
      while (cs->next()) {
        if (toupper((unsigned char)get_field_char(cs.get(), "CONS_TYPE")) != 'F' || get_field_i4(cs.get(), "TABLE_ID") == id)
          continue;
        FieldText def(get_field_str(cs.get(), "DEFINE"));
        if (names_any(list_names(def.c_str(), true), tab, changed)) drop_fkey(cs.get());
      }
  }
  // The other nodes build the other tables again from the committed rows.
  std::vector<int32_t> others = commit->dropped.empty() ? std::vector<int32_t>{} : commit->parents;
  // From each dropped key the table on the other side is taken. A key of the table on itself
  // yields its own id, which the notice loop skips.
  for (const FkCommit::Gone &g : commit->gone) others.push_back(g.child_id != id ? g.child_id : g.parent_id);
  // Sorting and removing duplicates gives one notice per table: 9, 4, 9 becomes 4, 9.
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  // With no key dropped and no parent to renumber, no callback is registered and the record is
  // freed on return.
  if (commit->gone.empty() && (commit->dropped.empty() || commit->parents.empty())) return;
  // From here the record belongs to the two callbacks, which share one pointer; whichever runs
  // frees it.
  FkCommit *c = commit.release();
  on_trans_commit(fk_commit_done, c);
  on_trans_abort(fk_commit_done, c);
  for (int32_t o : others)
    if (o != id) ddl_notify(db, o, NT_CHANGED, 0, nullptr);
}

std::vector<uint32_t> drop_invalid_columns(int32_t db, int32_t table_id, const std::vector<int32_t> &dropped) {
  std::vector<uint32_t> lob_stores;
  if (dropped.empty()) return lob_stores;
  // The binary search here and the lower_bound below both rely on `dropped` being ascending.
  auto is_dropped = [&](int32_t c) { return std::binary_search(dropped.begin(), dropped.end(), c); };
  std::vector<int32_t> remaining;
  {
    auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, true);
    if (cs->begin())
      while (cs->next()) {
        int32_t c = get_field_i4(cs.get(), "COL_NO");
        if (is_dropped(c)) {
          // An identity column's sequence is its own: it goes with it.
          if (get_field_bool(cs.get(), "IS_SERIAL"))
            tab_ddl_if().drop_serial(db, get_field_i4(cs.get(), "SERIAL_ID"));
          cs->remove();
        } else
          remaining.push_back(c);
      }
  }
  {
    auto ls = scan(db, "SYS_LOBS", "TABLE_ID", table_id, true);
    if (ls->begin())
      while (ls->next()) {
        if (!is_dropped(get_field_i4(ls.get(), "COL_NO"))) continue;
        int len = get_field_len(ls.get(), "LOB_GSTOS");
        // A value of up to 4 bytes is a single store number; a longer one is a packed array of
        // them, so 12 bytes give three. Zero entries name no store and are left out.
        if (len <= 4) {
          uint32_t g = (uint32_t)get_field_i4(ls.get(), "LOB_GSTOS");
          if (g != 0) lob_stores.push_back(g);
        } else if (const auto *b = (const uint8_t *)get_field_bin(ls.get(), "LOB_GSTOS")) {
          for (int i = 0; i + 4 <= len; i += 4) {
            uint32_t g = 0;
            memcpy(&g, b + i, 4);
            if (g != 0) lob_stores.push_back(g);
          }
        }
        // The store numbers are collected before the row goes, as the caller still needs them to
        // drop the stores.
        ls->remove();
      }
  }
  // Ascending, so each row moves down onto a number already freed.
  std::sort(remaining.begin(), remaining.end());
  auto shifted = [&](int32_t c) {
    return c - (int32_t)(std::lower_bound(dropped.begin(), dropped.end(), c) - dropped.begin());
  };
  // With columns 0 to 4 and 1 and 3 dropped, 0 stays, 2 moves to 1 and 4 moves to 2. In descending
  // order 4 would land on 2 while that number was still taken.
  for (int32_t c : remaining) {
    int32_t to = shifted(c);
    if (to == c) continue;
    for (const char *tname : {"SYS_COLUMNS", "SYS_LOBS"}) {
      auto cs = scan(db, tname, "TABLE_ID", table_id, true);
      ZMVar k = int_key(c);
      cs->add_key("COL_NO", &k);
      // A column without a row in one of the two tables, such as one with no large-object storage,
      // is simply passed over there.
      if (!cs->begin()) continue;
      while (cs->next()) {
        RowRec r(cs->table());
        set_field_i4(&r.rec, cs->table(), "COL_NO", to);
        cs->update(&r.rec);
      }
    }
  }
  auto ts = scan(db, "SYS_TABLES", "TABLE_ID", table_id, true);
  if (ts->begin() && ts->next()) {
    int32_t x = get_field_i4(ts.get(), "XLS_COL_NO");
    // A label column number of 0 or less is left alone, and the row is written only when the
    // number really moves.
    if (x > 0 && shifted(x) != x) {
      RowRec r(ts->table());
      set_field_i4(&r.rec, ts->table(), "XLS_COL_NO", shifted(x));
      ts->update(&r.rec);
    }
  }
  return lob_stores;
}
