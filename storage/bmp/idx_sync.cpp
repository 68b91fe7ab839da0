// The index page stores' replica-sync door; see idx_sync.h.
#include "storage/bmp/idx_sync.h"

#include <atomic>
#include <cstring>

#include "base/err.h"
#include "storage/store/store.h"

namespace {

// Routes changes of index page stores through hooks held in atomics and decodes payloads with a
// bounds-checked cursor. A change goes out only if the store has a copy to serve and a send hook
// is set.
std::atomic<IdxSyncSendFn> send_fn{nullptr};
std::atomic<IdxSyncApplyFn> apply_fn[IDX_SYNC_KIND_LAST - IDX_SYNC_KIND_FIRST + 1];

bool slot_served(int st) { return st != 0 && st != 3; }

constexpr int ERR_SHORT_MSG = 570;

}  // namespace

void set_idx_sync_send(IdxSyncSendFn fn) { send_fn.store(fn, std::memory_order_release); }

// With copy_flags 0x0B the two slot states are 3 and 2, so the second slot alone makes this true.
bool idx_has_copies(const Store *sto) {
  // A read duplicate is fed like a copy.
  return slot_served(sto->copy_flags & 3) || slot_served((sto->copy_flags >> 2) & 3) || sto->dup_mask != 0;
}

void idx_sync_send(Store *sto, int kind, const uint8_t *payload, int len) {
  if (!idx_has_copies(sto)) return;
  // Loaded once, so the null test and the call use the same hook.
  if (auto fn = send_fn.load(std::memory_order_acquire)) fn(sto, kind, payload, len);
}

void set_idx_sync_apply(int kind, IdxSyncApplyFn fn) {
  if (kind < IDX_SYNC_KIND_FIRST || kind > IDX_SYNC_KIND_LAST) return;
  apply_fn[kind - IDX_SYNC_KIND_FIRST].store(fn, std::memory_order_release);
}

IdxSyncApplyFn idx_sync_apply(int kind) {
  if (kind < IDX_SYNC_KIND_FIRST || kind > IDX_SYNC_KIND_LAST) return nullptr;
  return apply_fn[kind - IDX_SYNC_KIND_FIRST].load(std::memory_order_acquire);
}

// Returns a pointer into the payload, not a copy, so it lives only as long as the message buffer.
const uint8_t *IdxPayloadReader::bytes(int n) {
  if (n < 0 || at_ + n > len_) zm_raise(ERROR, ERR_SHORT_MSG);
  const uint8_t *p = p_ + at_;
  at_ += n;
  return p;
}

int16_t IdxPayloadReader::i16() {
  int16_t v;
  memcpy(&v, bytes(2), 2);
  return v;
}

int32_t IdxPayloadReader::i32() {
  int32_t v;
  memcpy(&v, bytes(4), 4);
  return v;
}
