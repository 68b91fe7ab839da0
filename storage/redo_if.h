// The storage base's one door to the redo log: registering a redo record
// and waiting until the log is durable up to a position (the write-ahead
// rule before a block write). The redo log fills the door in with
// set_redo_if when it starts; until then registering records nothing
// (position 0) and waiting returns at once, so no caller may count on
// recovery.
//
// Record bodies (all little-endian): bytes 0-1 the u16 kind, bytes 2-7
// belong to the log's framing and are written as 0 here, the kind's fields
// follow from byte 8. The kind numbers the storage base registers:
//
//   0  XInitBmpBlk     4  XAppendSpace   (space/chunk_bmp.h)
//   1  XAllocChunk     11 XCreStore ... 16 XStoreLsn  (store/store_redo.h)
//   2  XFreeChunk      18 XBlkCopy, 83 XBlkEncry      (store/store.h)
//   3  XAppendChunk
//
// Concurrency: the redo log sets the door when it starts (tests set it
// again while storage threads run); each function is swapped on its own
// (door_fn.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/mem_ctx.h"

// Filled by: storage/log/xlog_file.cpp `start_writer` (every slot), when
// the redo log is opened or created.
struct RedoIf {
  // Registers one record body of `len` bytes; its position, 0 when none.
  uint64_t (*reg_redo_item)(void *body, uint16_t len);
  // Returns when the log is on disk up to `pos` (0: all put so far).
  uint64_t (*flush_redo_log)(uint64_t pos);
  // Like flush_redo_log, without raising: false when the log can no
  // longer be made durable (a redo write failed).
  bool (*redo_durable)(uint64_t pos) = nullptr;
  // Waits until `need` more bytes fit in the log for a thread that holds
  // no buffer (it may run a checkpoint for them).
  void (*wait_room)(uint32_t need) = nullptr;
};

void set_redo_if(const RedoIf &rif);
// The installed table (the start-up check of the doors).
RedoIf redo_if_now();

// What the storage base calls: reg_redo_item and flush_redo_log of the
// log when it is set, else nothing.
uint64_t sto_reg_redo(void *body, uint16_t len);
uint64_t sto_flush_redo(uint64_t pos);
// The write-ahead test of a block write: true once the log is durable up
// to `pos`; false when it never will be, and the block must stay unwritten.
bool sto_redo_durable(uint64_t pos);
// Called between the records of a long run of registrations, where the
// caller holds no buffer: a record registered under a buffer may use the
// log's reserve, and a run of them would otherwise exhaust it.
void sto_redo_room(uint32_t need);

// Record body helpers.
inline void redo_set_kind(uint8_t *body, uint16_t kind) {
  body[0] = (uint8_t)kind;
  body[1] = (uint8_t)(kind >> 8);
  for (int i = 2; i < 8; ++i) body[i] = 0;
}
inline uint16_t redo_kind(const uint8_t *body) { return (uint16_t)(body[0] | body[1] << 8); }
// A little-endian field of a record body at byte `off`.
template <typename T>
inline T redo_get(const uint8_t *body, int off) {
  T v;
  memcpy(&v, body + off, sizeof v);
  return v;
}
template <typename T>
inline void redo_put(uint8_t *body, int off, T v) {
  memcpy(body + off, &v, sizeof v);
}

// A record body being built: `len` bytes, zeroed, of kind `kind`; on the
// stack up to 1 KiB, else in the current memory context until the
// builder goes. reg() registers it; the log may write its framing bytes
// back into the body, which stays readable after.
class RedoBody {
 public:
  RedoBody(uint16_t kind, int len) : len_((uint16_t)len) {
    if (len > (int)sizeof small_) {
      mem_ = curr_mem();
      p_ = (uint8_t *)mc_alloc0(mem_, (uint32_t)len);
    }
    memset(p_, 0, (size_t)len);
    redo_set_kind(p_, kind);
  }
  ~RedoBody() {
    if (mem_) mc_free(mem_, p_);
  }
  RedoBody(const RedoBody &) = delete;
  RedoBody &operator=(const RedoBody &) = delete;

  uint8_t *get() { return p_; }
  template <typename T>
  void put(int off, T v) {
    redo_put<T>(p_, off, v);
  }
  uint64_t reg() { return sto_reg_redo(p_, len_); }

 private:
  uint8_t small_[1024];
  uint8_t *p_ = small_;
  uint16_t len_;
  MemCtx *mem_ = nullptr;
};
