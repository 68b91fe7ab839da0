/*
 * Keeps opened tables on a circular doubly linked ring and resolves column and index names. The
 * ring head is a Table record used just for its links, so adding and removing need no end cases.
 * init_table_mgr must run first, since it initialises the mutexes and closes the ring on itself.
 * get_field_no searches the sorted array from build_name2fno_tab when there is one, scans the
 * columns otherwise, and tries the pseudo columns last.
 */
#include "catalog/table/table_mgr.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/systab/sys_defs.h"

const char *const pseudo_field_names[5] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL"};

Mutex tables_lock;
Mutex build_modify_lock;
Table opened_tables;

void init_table_mgr() {
  tables_lock.init();
  build_modify_lock.init();
  MutexLock g(tables_lock);
  opened_tables.next = &opened_tables;
  opened_tables.prev = &opened_tables;
}

void add_opened_table(Table *tab) {
  MutexLock g(tables_lock);
  tab->next = opened_tables.next;
  tab->prev = &opened_tables;
  opened_tables.next->prev = tab;
  opened_tables.next = tab;
}

void remove_opened_table(Table *tab) {
  MutexLock g(tables_lock);
  // A null link marks a table that is off the ring, so a second removal does nothing.
  if (tab->next == nullptr) return;
  tab->prev->next = tab->next;
  tab->next->prev = tab->prev;
  tab->next = tab->prev = nullptr;
}

bool is_opened_table(const Table *tab) {
  MutexLock g(tables_lock);
  // Only addresses are compared; tab itself is not dereferenced.
  for (Table *t = opened_tables.next; t != &opened_tables; t = t->next)
    if (t == tab) return true;
  return false;
}

int cata_name_cmp(const char *a, const char *b) {
  // A null a alone gives 1, a null b alone gives -1, and two nulls give 0.
  if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
  for (;; ++a, ++b) {
    signed char x = (signed char)*a, y = (signed char)*b;
    if (g_cata_caps) {
      if (x >= 'a' && x <= 'z') x = (signed char)(x - 32);
      if (y >= 'a' && y <= 'z') y = (signed char)(y - 32);
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

Index *get_index(Table *tab, int32_t index_id) {
  if (tab == nullptr) return nullptr;
  // An index-organised table is matched against iot_index alone; its indexes list is not searched.
  if (tab->table_type == TAB_IOT)
    return tab->iot_index != nullptr && tab->iot_index->index_id == index_id ? tab->iot_index : nullptr;
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && tab->indexes[i]->index_id == index_id) return tab->indexes[i];
  return nullptr;
}

Index *get_index(Table *tab, const char *name) {
  if (tab == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < tab->idx_num; ++i)
    if (tab->indexes[i] != nullptr && cata_name_eq(tab->indexes[i]->index_name, name)) return tab->indexes[i];
  return nullptr;
}

int32_t get_pseudo_field_no(const char *name) {
  // ROWID gives -1 and ISDEL gives -5, so pseudo columns cannot clash with column numbers, which
  // start at 0.
  for (int i = 0; i < 5; ++i)
    if (cata_name_eq(pseudo_field_names[i], name)) return -(i + 1);
  return FIELD_NOT_FOUND;
}

int32_t get_field_no(const Table *tab, const char *name) {
  if (name != nullptr && tab->name2fno != nullptr) {
    int low = 0, high = tab->field_num - 1;
    while (low <= high) {
      int mid = (low + high) / 2;
      const Name2Fn &e = tab->name2fno[mid];
      int c = e.name == nullptr ? 1 : cata_name_cmp(name, e.name);
      if (c == 0) return e.field_no;
      if (c > 0)
        low = mid + 1;
      else
        high = mid - 1;
    }
  } else if (name != nullptr) {
    for (int i = 0; i < tab->field_num; ++i) {
      const FieldInfo &f = tab->fields[i];
      if (!f.deleted && f.name != nullptr && cata_name_eq(f.name, name)) return i;
    }
  }
  return get_pseudo_field_no(name);
}

void build_name2fno_tab(Table *tab) {
  auto *a = (Name2Fn *)mc_alloc0(tab->mem, (uint32_t)(sizeof(Name2Fn) * (size_t)(tab->field_num > 0 ? tab->field_num : 1)));
  for (int i = 0; i < tab->field_num; ++i) {
    a[i].name = tab->fields[i].name;
    a[i].field_no = i;
  }
  // The first pivot is the middle entry: for 9 names, 2 * 8 / 4 picks index 4.
  int turn = 2;
  if (tab->field_num > 1) QuickSort(a, 0, tab->field_num - 1, turn);
  tab->name2fno = a;
}

// The old string of a user table is freed before the new one is copied, so name must not point
// into it.
void change_col_name(Table *tab, int32_t col_no, const char *name) {
  FieldInfo &f = tab->fields[col_no];
  // System tables keep their built-in names (never renamed, never freed).
  if (f.name != nullptr && !tab->is_sys) mc_free(mc_owner(f.name), (void *)f.name);
  f.name = name != nullptr ? mc_strdup(tab->mem, name) : nullptr;
}
