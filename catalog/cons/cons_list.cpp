/*
 * Publishes a table's constraint list as arrays that are not modified once visible. Each change
 * builds a new array under cons_mu and swaps it in with a release store, which pairs with the
 * acquire load in cons_list. Readers therefore walk one consistent snapshot without a lock, though
 * it may miss a change made meanwhile.
 */
#include <atomic>
#include <cstring>

#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/cons/cons.h"
#include "catalog/table/table.h"

namespace {

// Writers of every table's list; a leaf: only allocation happens under it.
Mutex cons_mu = {PTHREAD_MUTEX_INITIALIZER};

std::atomic_ref<void *> slot(Table *tab) { return std::atomic_ref<void *>(tab->constraints); }

// A new array of `n` entries in the table's memory; the old one stays
// there for readers still walking it.
ConsList *new_list(Table *tab, int32_t n) {
  // ConsList already has room for one entry, so 3 entries add two pointers, and 0 or 1 add none.
  size_t bytes = sizeof(ConsList) + sizeof(Constraint *) * (size_t)(n > 0 ? n - 1 : 0);
  auto *l = (ConsList *)mc_alloc0(tab->mem, (uint32_t)bytes);
  l->n = n;
  return l;
}

}  // namespace

const ConsList *cons_list(const Table *tab) {
  return (const ConsList *)std::atomic_ref<void *>(const_cast<Table *>(tab)->constraints)
      .load(std::memory_order_acquire);
}

void cons_append(Table *tab, Constraint *c) {
  MutexLock g(cons_mu);
  const ConsList *old = cons_list(tab);
  int32_t n = old ? old->n : 0;
  ConsList *l = new_list(tab, n + 1);
  if (n > 0) memcpy(l->items, old->items, sizeof(Constraint *) * (size_t)n);
  l->items[n] = c;
  slot(tab).store(l, std::memory_order_release);
}

void cons_take(Table *tab, Constraint *c) {
  MutexLock g(cons_mu);
  const ConsList *old = cons_list(tab);
  if (old == nullptr) return;
  int32_t at = -1;
  for (int32_t i = 0; i < old->n && at < 0; ++i)
    if (old->items[i] == c) at = i;
  if (at < 0) return;
  // Taking out the last entry publishes null, not an empty array, so callers of cons_list must
  // test for null.
  if (old->n == 1) {
    slot(tab).store(nullptr, std::memory_order_release);
    return;
  }
  ConsList *l = new_list(tab, old->n - 1);
  for (int32_t i = 0, k = 0; i < old->n; ++i)
    if (i != at) l->items[k++] = old->items[i];
  slot(tab).store(l, std::memory_order_release);
}

// The new entry keeps the old one's position, and with it the order of checks.
void cons_replace(Table *tab, Constraint *c, Constraint *with) {
  MutexLock g(cons_mu);
  const ConsList *old = cons_list(tab);
  int32_t at = -1;
  for (int32_t i = 0; old != nullptr && i < old->n && at < 0; ++i)
    if (old->items[i] == c) at = i;
  if (at < 0) return;
  ConsList *l = new_list(tab, old->n);
  memcpy(l->items, old->items, sizeof(Constraint *) * (size_t)old->n);
  l->items[at] = with;
  slot(tab).store(l, std::memory_order_release);
}
