// The redo door of the storage base; see redo_if.h.
#include "storage/redo_if.h"

#include "storage/door_fn.h"

namespace {

// The door's functions, each swapped on its own (door_fn.h).
DoorFn<uint64_t (*)(void *, uint16_t)> reg_fn;
DoorFn<uint64_t (*)(uint64_t)> flush_fn;
DoorFn<bool (*)(uint64_t)> durable_fn;
DoorFn<void (*)(uint32_t)> room_fn;

}  // namespace

void set_redo_if(const RedoIf &rif) {
  reg_fn = rif.reg_redo_item;
  flush_fn = rif.flush_redo_log;
  durable_fn = rif.redo_durable;
  room_fn = rif.wait_room;
}

RedoIf redo_if_now() { return {reg_fn.get(), flush_fn.get(), durable_fn.get(), room_fn.get()}; }

uint64_t sto_reg_redo(void *body, uint16_t len) {
  auto fn = reg_fn.get();
  return fn ? fn(body, len) : 0;
}

uint64_t sto_flush_redo(uint64_t pos) {
  auto fn = flush_fn.get();
  return fn ? fn(pos) : 0;
}

bool sto_redo_durable(uint64_t pos) {
  if (auto fn = durable_fn.get()) return fn(pos);
  sto_flush_redo(pos);
  return true;
}

void sto_redo_room(uint32_t need) {
  if (auto fn = room_fn.get()) fn(need);
}
