// The catalog core's door (cata_if.h): the members set so far and the
// single-node answers used until they are.
#include "catalog/core/cata_if.h"

#include "base/err.h"
#include "runtime/sys_state.h"
#include "storage/door_fn.h"
#include "storage/svc_if.h"

namespace {

DoorFn<void (*)(int, int)> reg_fn, unreg_fn;
DoorFn<bool (*)(int, int, int *)> depend_fn;
DoorFn<void *(*)(int)> row_open_fn;
DoorFn<int64_t (*)(void *, const char *)> row_get_fn;
DoorFn<void (*)(void *, const char *, int64_t)> row_update_fn;
DoorFn<void (*)(void *)> row_close_fn;
DoorFn<int (*)()> master_fn, mirror_fn;
DoorFn<uint32_t (*)(int)> alloc_db_fn;
DoorFn<bool (*)(int)> running_fn;
DoorFn<void (*)(int, int)> sync_fn;

template <class D, class F>
void set_if(D &door, F f) {
  if (f) door = f;
}

}  // namespace

void set_cata_if(const CataIf &c) {
  set_if(reg_fn, c.reg_listener);
  set_if(unreg_fn, c.unreg_listener);
  set_if(depend_fn, c.first_depend);
  set_if(row_open_fn, c.db_row_open);
  set_if(row_get_fn, c.db_row_get);
  set_if(row_update_fn, c.db_row_update);
  set_if(row_close_fn, c.db_row_close);
  set_if(master_fn, c.db_id_master);
  set_if(alloc_db_fn, c.rfc_alloc_db_id);
  set_if(mirror_fn, c.mirror_node);
  set_if(running_fn, c.node_running);
  set_if(sync_fn, c.send_sync_db_id);
}

void reset_cata_if() {
  reg_fn = unreg_fn = nullptr;
  depend_fn = nullptr;
  row_open_fn = nullptr;
  row_get_fn = nullptr;
  row_update_fn = nullptr;
  row_close_fn = nullptr;
  master_fn = mirror_fn = nullptr;
  alloc_db_fn = nullptr;
  running_fn = nullptr;
  sync_fn = nullptr;
}

void cata_reg_listener(int db_id, int obj_id) {
  if (auto f = reg_fn.get()) f(db_id, obj_id);
}

void cata_unreg_listener(int db_id, int obj_id) {
  if (auto f = unreg_fn.get()) f(db_id, obj_id);
}

bool cata_first_depend(int db_id, int obj_id, int *obj_id2) {
  auto f = depend_fn.get();
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f(db_id, obj_id, obj_id2);
}

void *cata_db_row_open(int db_id) {
  auto f = row_open_fn.get();
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f(db_id);
}

int64_t cata_db_row_get(void *row, const char *column) { return row_get_fn(row, column); }
void cata_db_row_update(void *row, const char *column, int64_t value) { row_update_fn(row, column, value); }

void cata_db_row_close(void *row) {
  if (auto f = row_close_fn.get()) f(row);
}

int cata_db_id_master() {
  if (auto f = master_fn.get()) return f();
  int groups[64];
  int n = my_master_groups(groups, 64);
  for (int i = 0; i < n; ++i)
    if (groups[i] == 1) return my_node_id;
  return 0;
}

uint32_t cata_rfc_alloc_db_id(int node) {
  auto f = alloc_db_fn.get();
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f(node);
}

int cata_mirror_node() {
  auto f = mirror_fn.get();
  return f ? f() : 0;
}

bool cata_node_running(int node) {
  auto f = running_fn.get();
  return f && f(node);
}

void cata_send_sync_db_id(int node, int counter) {
  auto f = sync_fn.get();
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(node, counter);
}

CataIf cata_if_now() {
  CataIf s{};
  s.reg_listener = reg_fn.get();
  s.unreg_listener = unreg_fn.get();
  s.first_depend = depend_fn.get();
  s.db_row_open = row_open_fn.get();
  s.db_row_get = row_get_fn.get();
  s.db_row_update = row_update_fn.get();
  s.db_row_close = row_close_fn.get();
  s.db_id_master = master_fn.get();
  s.rfc_alloc_db_id = alloc_db_fn.get();
  s.mirror_node = mirror_fn.get();
  s.node_running = running_fn.get();
  s.send_sync_db_id = sync_fn.get();
  return s;
}
