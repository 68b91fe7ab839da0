/*
 * Keeps the three capture callbacks in separate atomics and tells whether a table is captured.
 * Each pointer is stored and loaded on its own, so the three are seen as one set only because they
 * are filled before sessions run.
 */
#include "catalog/table/modi_door.h"

#include <atomic>

#include "catalog/table/table.h"

namespace {

std::atomic<decltype(ModiRowIf::insert)> ins_fn{nullptr};
std::atomic<decltype(ModiRowIf::update)> upd_fn{nullptr};
std::atomic<decltype(ModiRowIf::remove)> del_fn{nullptr};

}  // namespace

void set_modi_row_if(const ModiRowIf &f) {
  ins_fn.store(f.insert, std::memory_order_release);
  upd_fn.store(f.update, std::memory_order_release);
  del_fn.store(f.remove, std::memory_order_release);
}

ModiRowIf modi_row_if_now() {
  return ModiRowIf{ins_fn.load(std::memory_order_acquire), upd_fn.load(std::memory_order_acquire),
                   del_fn.load(std::memory_order_acquire)};
}

bool tab_captured(const Table *tab) { return tab->reg_modify != 0 && tab->modify_key_num > 0; }
