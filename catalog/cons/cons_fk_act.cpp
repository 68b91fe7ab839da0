// Foreign-key actions on child rows (cons_fk_act.h).
#include "catalog/cons/cons_fk_act.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_check.h"
#include "catalog/cursor/cscan.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

// The action running on this thread, innermost: its parent-side key, the
// parent, and whether it sets defaults.
struct Acting {
  const FkeyCons *key;
  const Table *parent;
  bool set_default;
};
thread_local const Acting *t_acting = nullptr;

class ActingScope {
 public:
  explicit ActingScope(const Acting *a) : prev_(t_acting) { t_acting = a; }
  ~ActingScope() { t_acting = prev_; }
  ActingScope(const ActingScope &) = delete;
  ActingScope &operator=(const ActingScope &) = delete;

 private:
  const Acting *prev_;
};

thread_local int t_depth = 0;

// One level of foreign-key actions on this thread.
struct Depth {
  Depth() {
    if (t_depth >= FK_ACTION_DEPTH) zm_raise(ERROR, 266, FK_ACTION_DEPTH);
    ++t_depth;
  }
  ~Depth() { --t_depth; }
  Depth(const Depth &) = delete;
  Depth &operator=(const Depth &) = delete;
};

void lock_child(Table *child, LockT mode) {
  if (glock(tab_lock_id(child->db_id, child->obj_id), mode, -1) == 0) zm_raise(ERROR, 900, child->name);
}

// A parent value in the child column's type; `owned` keeps a converted
// one alive.
ZMVar child_value(Table *parent, int pc, Table *child, int cc, ZMVar *v, ZMVar &owned) {
  ZMVar src = *var_deref(v);
  src.cap = 0;
  src.buf = nullptr;
  const FieldInfo &pf = parent->fields[pc], &cf = child->fields[cc];
  if (var_is_null(&src) || pf.type_id == cf.type_id) return src;
  if (!convert_data(&src, pf.type_id, &owned, cf.type_id, cf.scale)) zm_raise(ERROR, ERR_FK);
  ZMVar out = owned;
  out.cap &= ~CF_OWNS_OBJECT;
  return out;
}

// The child rows referring to the parent's old key. The cursor compares
// text keys by the catalog's case rule, so each row it yields is compared
// again by the column type's own compare.
class ChildRows {
 public:
  ChildRows(Table *parent, FkeyCons *k, Table *child, Record *old_rec, bool modify)
      : k_(k), child_(child), owned_((size_t)k->col_num, ZMVar{}), keys_((size_t)k->col_num) {
    try {
      for (int32_t i = 0; i < k->col_num; ++i) {
        keys_[(size_t)i] = child_value(parent, k->cols[i], child, k->child_cols[i], &old_rec->vals[k->cols[i]],
                                       owned_[(size_t)i]);
        const char *col = child->fields[k->child_cols[i]].name;
        if (i == 0)
          cs_.reset(new CScan(0, child, col, &keys_[0], modify));
        else
          cs_->add_key(col, &keys_[(size_t)i]);
      }
    } catch (...) {
      release();
      throw;
    }
  }
  ~ChildRows() { release(); }
  ChildRows(const ChildRows &) = delete;
  ChildRows &operator=(const ChildRows &) = delete;

  bool begin() { return cs_->begin(); }
  // The next row whose key equals the parent's exactly.
  bool next() {
    while (cs_->next())
      if (matches()) return true;
    return false;
  }
  CScan *cursor() { return cs_.get(); }

 private:
  bool matches() {
    for (int32_t i = 0; i < k_->col_num; ++i) {
      const TType *t = child_->fields[k_->child_cols[i]].type;
      ZMVar *a = var_deref(cs_->cell(k_->child_cols[i]));
      ZMVar *b = &keys_[(size_t)i];
      if (var_is_null(a) || t == nullptr || t->cmp_func == nullptr) return false;
      if (t->cmp_func(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b)) != 0) return false;
    }
    return true;
  }
  void release() {
    for (ZMVar &x : owned_) var_release(&x);
  }

  FkeyCons *k_;
  Table *child_;
  std::vector<ZMVar> owned_;
  std::vector<ZMVar> keys_;
  std::unique_ptr<CScan> cs_;
};

void release_all(std::vector<ZMVar> &v) {
  for (ZMVar &x : v) var_release(&x);
}

// A NULL key column refers to no parent row.
bool key_has_null(FkeyCons *k, Record *old_rec) {
  for (int32_t i = 0; i < k->col_num; ++i)
    if (var_is_null(var_deref(&old_rec->vals[k->cols[i]]))) return true;
  return false;
}

// The child table, opened again when it closed since the key was loaded;
// null when it is gone.
Table *open_child(Table *parent, FkeyCons *k) {
  Table *child = k->child.load(std::memory_order_acquire);
  if (child != nullptr) return child;
  // Opening loads the child, whose foreign key re-attaches itself here.
  child = open_table(parent->db_id, k->child_id, LOCK_NONE);
  if (child != nullptr)
    k->child.store(child, std::memory_order_release);
  else
    cons_take(parent, k);  // the child was dropped: its key went with it
  return child;
}

enum class Act { DELETE, CASCADE, SET_NULL, SET_DEFAULT };

void act_on_children(Table *parent, FkeyCons *k, Record *old_rec, Record *new_rec, Act act) {
  if (key_has_null(k, old_rec)) return;
  Depth depth;
  Table *child = open_child(parent, k);
  if (child == nullptr) return;
  lock_child(child, LOCK_IX);
  ChildRows rows(parent, k, child, old_rec, true);
  if (!rows.begin()) return;
  int n = child->field_num;
  std::vector<ZMVar> cells((size_t)n), news((size_t)k->col_num, ZMVar{});
  const Acting acting{k, parent, act == Act::SET_DEFAULT};
  ActingScope scope(&acting);
  try {
    while (rows.next()) {
      if (act == Act::DELETE) {
        rows.cursor()->remove();
        continue;
      }
      for (ZMVar &c : cells) c = ZMVar{};
      Record rec{(uint16_t)n, cells.data()};
      for (int32_t i = 0; i < k->col_num; ++i) {
        int cc = k->child_cols[i];
        ZMVar &c = cells[(size_t)cc];
        if (act == Act::CASCADE) {
          var_release(&news[(size_t)i]);
          c = child_value(parent, k->cols[i], child, cc, &new_rec->vals[k->cols[i]], news[(size_t)i]);
        } else if (act == Act::SET_DEFAULT) {
          get_default_val(child, &rec, cc);
        }
        c.cap |= CF_CHANGED;
      }
      try {
        rows.cursor()->update(&rec);
      } catch (...) {
        for (int32_t i = 0; act == Act::SET_DEFAULT && i < k->col_num; ++i) var_release(&cells[(size_t)k->child_cols[i]]);
        throw;
      }
      for (int32_t i = 0; act == Act::SET_DEFAULT && i < k->col_num; ++i) var_release(&cells[(size_t)k->child_cols[i]]);
    }
  } catch (...) {
    release_all(news);
    throw;
  }
  release_all(news);
}

// What a referenced key's action letter does to its children's rows;
// `cascade` is the cascade of a delete or of an update.
void act_by_letter(Table *parent, FkeyCons *k, char letter, Record *old_rec, Record *new_rec, Act cascade) {
  switch (letter) {
    case 'c': act_on_children(parent, k, old_rec, new_rec, cascade); break;
    case 'd': act_on_children(parent, k, old_rec, new_rec, Act::SET_DEFAULT); break;
    case 'u': act_on_children(parent, k, old_rec, new_rec, Act::SET_NULL); break;
    case 'n':
    case 'r':
      if (check_fk_ref(parent, k, old_rec)) zm_raise(ERROR, 365);
      break;
    default: break;
  }
}

void act_delete(Table *parent, FkeyCons *k, Record *old_rec) {
  act_by_letter(parent, k, k->del_act, old_rec, nullptr, Act::DELETE);
}

// Once, when any column of the key changed.
void act_update(Table *parent, FkeyCons *k, Record *new_rec, Record *old_rec) {
  for (int32_t i = 0; i < k->col_num; ++i)
    if (cons_col_changed(parent, old_rec, new_rec, k->cols[i]))
      return act_by_letter(parent, k, k->upd_act, old_rec, new_rec, Act::CASCADE);
}

}  // namespace

bool fk_action_sets_key(const Table *child, const CheckFKey *k) {
  const Acting *a = t_acting;
  if (a == nullptr || a->set_default || k->ref_table_id != a->parent->obj_id || a->key->child_id != child->obj_id)
    return false;
  if (k->name != nullptr && a->key->name != nullptr) return strcmp(k->name, a->key->name) == 0;
  // Unnamed: the same child columns.
  if (k->col_num != a->key->col_num) return false;
  for (int32_t i = 0; i < k->col_num; ++i) {
    bool found = false;
    for (int32_t j = 0; j < k->col_num && !found; ++j) found = k->cols[i] == a->key->child_cols[j];
    if (!found) return false;
  }
  return true;
}

bool check_fk_ref(Table *parent, FkeyCons *k, Record *old_rec) {
  if (key_has_null(k, old_rec)) return false;
  Table *child = open_child(parent, k);
  if (child == nullptr) return false;
  lock_child(child, LOCK_IS);
  ChildRows rows(parent, k, child, old_rec, false);
  return rows.begin() && rows.next();
}

void on_fk_chged(FkeyCons *k, Table *parent, Record *new_rec, Record *old_rec, char mode) {
  if (old_rec == nullptr || k->col_num <= 0) return;
  if (mode == 'd')
    act_delete(parent, k, old_rec);
  else if (mode == 'u' && new_rec != nullptr)
    act_update(parent, k, new_rec, old_rec);
}
