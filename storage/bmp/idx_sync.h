// The replica-sync door of the secondary index page stores (bitmap and
// full-text pieces). A page store builds the payload of its sync kind
// itself (IdxPayload) and hands it to idx_sync_send; the cluster's filler
// (cluster/dsync/dsync_idx.cpp, set_idx_sync_send) chooses the receivers,
// writes the data-sync head (kind 62, no acknowledgement asked), forwards a
// copy with local store 0 to every node of the store's forwarding mask and
// posts one to each copy. Nothing is sent, and no payload is built, while
// the store has no copy to serve (idx_has_copies: a copy slot whose state
// bits are neither 0 nor 3), nor on a node without the cluster (door unset).
//
// On the receiving node the cluster hands the payload of each such kind,
// joined into one run, to the applier the page store registered for it
// (set_idx_sync_apply), with the message's local store number.
//
// Concurrency: the door and the applier table are set at start-up; each
// slot is swapped on its own (atomics, acquire/release).
#pragma once

#include <cstdint>
#include <vector>

struct Store;

// Sync kinds owned by the index page stores (bitmap 26-32, full-text and
// R-tree after them).
inline constexpr int IDX_SYNC_KIND_FIRST = 26;
inline constexpr int IDX_SYNC_KIND_LAST = 44;

// Filled by: cluster/dsync/dsync_idx.cpp (init_dsync_idx).
using IdxSyncSendFn = void (*)(Store *sto, int kind, const uint8_t *payload, int len);
void set_idx_sync_send(IdxSyncSendFn fn);
bool idx_has_copies(const Store *sto);
// Sends one change of the major `sto`; nothing without a copy or a cluster.
void idx_sync_send(Store *sto, int kind, const uint8_t *payload, int len);

// Appliers by sync kind, filled by the page stores at start-up; null when
// none is registered.
using IdxSyncApplyFn = void (*)(uint32_t store_no, const uint8_t *payload, int len);
void set_idx_sync_apply(int kind, IdxSyncApplyFn fn);
IdxSyncApplyFn idx_sync_apply(int kind);

// A payload: fields packed without gaps in the node's byte order.
class IdxPayload {
 public:
  void i16(int v) {
    int16_t x = (int16_t)v;
    bytes(&x, 2);
  }
  void i32(int v) {
    int32_t x = v;
    bytes(&x, 4);
  }
  void bytes(const void *p, int n) {
    const uint8_t *b = (const uint8_t *)p;
    buf_.insert(buf_.end(), b, b + n);
  }
  const uint8_t *data() const { return buf_.data(); }
  int size() const { return (int)buf_.size(); }

 private:
  std::vector<uint8_t> buf_;
};

// Reads a payload at its cursor; a field past the end raises 570 (level 3).
class IdxPayloadReader {
 public:
  IdxPayloadReader(const uint8_t *p, int len) : p_(p), len_(len) {}
  int16_t i16();
  int32_t i32();
  const uint8_t *bytes(int n);

 private:
  const uint8_t *p_;
  int len_;
  int at_ = 0;
};
