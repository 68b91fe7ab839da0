// `ModiReader`: sequential reader of one chain while its writer appends.
// It steps over skip items, follows end items into the next file, checks
// that every item sits where its header says, and waits for items still
// being written (a partial header or partial data).
//
// Errors: 39 when the next file of a chain cannot be opened after an end
// item (21 tries, 100 ms apart; at once when later files of the chain
// exist, a hole left by a join); 1177 for an item whose offset field is
// not its position, or whose data stays incomplete for 60 s; a cancel of
// the calling thread (code 101) ends every wait with error 1 at level 4.
// read_lob waits the same way, with the same cancel check.
//
// Concurrency: one reader per thread; positioned reads on its own
// descriptors, no lock.
#pragma once

#include <cstdint>

#include "tools/modi/modi_data.h"

// What a waiting read does besides sleeping, filled by the polling
// built-in: flush the rows queued for the client (after the first retry),
// and renew the thread's transaction once ids moved far past it.
struct ModiReadHooks {
  void (*flush_client)();
  void (*renew_trans)();
};
void set_modi_read_hooks(const ModiReadHooks &h);

class ModiReader {
 public:
  ModiReader(int32_t db, uint32_t parti, int32_t file_no, int64_t offset);
  ~ModiReader();
  ModiReader(const ModiReader &) = delete;
  ModiReader &operator=(const ModiReader &) = delete;

  // The next item, from the caller's current memory context, or null at
  // the end of the data when `wait` is false.
  ModiData *read_item(bool wait);
  // `size` bytes at `offset` of data file `file_no` of this chain.
  void read_lob(uint8_t *buf, int32_t file_no, int64_t offset, int32_t size);

  int fd() const { return fd_; }
  int32_t file_no() const { return file_no_; }
  int64_t offset() const { return offset_; }

  // Milliseconds between the tries at the next file (100; tests shorten).
  static int32_t next_file_wait_ms;

 private:
  int32_t db_;
  uint32_t parti_;
  int32_t file_no_;
  int64_t offset_;
  int fd_;
};
