// The redo door of the storage base; see redo_if.h.
#include "storage/redo_if.h"

namespace {

RedoIf redo_if = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

void set_redo_if(const RedoIf &rif) { redo_if = rif; }

uint64_t sto_reg_redo(void *body, uint16_t len) {
  return redo_if.reg_redo_item ? redo_if.reg_redo_item(body, len) : 0;
}

uint64_t sto_flush_redo(uint64_t pos) {
  return redo_if.flush_redo_log ? redo_if.flush_redo_log(pos) : 0;
}

bool sto_redo_durable(uint64_t pos) {
  if (redo_if.redo_durable) return redo_if.redo_durable(pos);
  sto_flush_redo(pos);
  return true;
}

void sto_redo_room(uint32_t need) {
  if (redo_if.wait_room) redo_if.wait_room(need);
}
