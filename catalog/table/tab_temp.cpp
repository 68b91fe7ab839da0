#include "catalog/table/tab_temp.h"

#include <atomic>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"

namespace {

// The list: cells in catalog memory, oldest first, so a name found twice
// answers the one made first.
struct TempCell {
  TempCell *next;
  Table *tab;
};

std::atomic<TempListFn> g_list_fn{nullptr};

constexpr size_t TEMP_NAME_BUF = 400;

void **list_head() {
  TempListFn fn = g_list_fn.load(std::memory_order_acquire);
  return fn ? fn() : nullptr;
}

TempCell *first_cell() {
  void **h = list_head();
  return h ? (TempCell *)*h : nullptr;
}

}  // namespace

void set_temp_list_fn(TempListFn fn) { g_list_fn.store(fn, std::memory_order_release); }

Table *temp_list_find(int32_t db, int32_t id) {
  for (TempCell *c = first_cell(); c; c = c->next)
    if (c->tab->db_id == db && c->tab->obj_id == id) return c->tab;
  return nullptr;
}

Table *temp_list_find(int32_t db, int32_t schema_id, const char *name, int temp_type) {
  if (name == nullptr) return nullptr;
  for (TempCell *c = first_cell(); c; c = c->next) {
    Table *t = c->tab;
    if (t->db_id != db || t->schema_id != schema_id) continue;
    if (temp_type != 0 && t->temp_type != temp_type) continue;
    if (t->name != nullptr && cata_name_eq(t->name, name)) return t;
  }
  return nullptr;
}

void temp_list_add(Table *tab) {
  void **h = list_head();
  if (h == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *cell = (TempCell *)mc_alloc0(cata_mem, sizeof(TempCell));
  cell->tab = tab;
  auto **link = (TempCell **)h;
  while (*link) link = &(*link)->next;
  *link = cell;
}

void temp_list_remove(Table *tab) {
  void **h = list_head();
  if (h == nullptr) return;
  for (auto **link = (TempCell **)h; *link; link = &(*link)->next) {
    if ((*link)->tab != tab) continue;
    TempCell *gone = *link;
    *link = gone->next;
    mc_free(cata_mem, gone);
    return;
  }
}

int temp_list_count() {
  int n = 0;
  for (TempCell *c = first_cell(); c; c = c->next) ++n;
  return n;
}

void close_temp_tables(void **head) {
  if (head == nullptr) return;
  // Detached first: the closes below find nothing of it on any list.
  auto *c = (TempCell *)*head;
  *head = nullptr;
  while (c) {
    TempCell *next = c->next;
    try {
      close_table(c->tab, false);
    } catch (ZMEx &) {
      // The record's stores are temporary: what a failed close leaves goes
      // with the node's temporary space at restart.
    }
    mc_free(cata_mem, c);
    c = next;
  }
}

Table *get_temp_table(const char *name) {
  if (name == nullptr) return nullptr;
  if (strlen(name) >= TEMP_NAME_BUF) zm_raise(ERROR, 279, name);
  const char *dot = strchr(name, '.');
  Thd *thd = curr_thd;
  int32_t db = thd ? thd->db_id : 0;
  int32_t schema = thd ? thd->schema_id : 0;
  std::string table = name;
  if (dot != nullptr) {
    std::string sname(name, (size_t)(dot - name));
    if (strchr(dot + 1, '.') != nullptr) zm_raise(ERROR, 279, sname.c_str());
    schema = get_schema_id(db, sname.c_str());
    if (schema <= 0) zm_raise(ERROR, 280, sname.c_str());
    table = dot + 1;
  }
  return temp_list_find(db, schema, table.c_str(), 0);
}
