// Spool files of the staged build of a global partitioned index: a data
// node routes each row's key row to its index partition, sorts every
// partition's rows in the pieces' order and spills them, one file per
// partition, for the file sources (`BtISrcEj`) that later replay them to
// that partition's builder.
//
// Record: u16 length L (little-endian, never 0), then L bytes of one SRow
// of k + 1 fields (the key values, then the 8-byte row position). The
// file ends exactly after its last record; a length that runs past the
// end, a zero length, a trailing odd byte or bytes that are not one whole
// SRow are damage and raise 14, never a short read.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/sort.h"

struct VFile;
struct ZMVar;

inline constexpr int ERR_SPOOL_DAMAGED = 14;

// Appends one key row; 230 for a row that is no SRow of at most 0xFFFF
// bytes.
void isrc_spool_write(VFile *f, const uint8_t *srow);
// The next key row from the position (its bytes in `v`, valid until the
// next read into it, length in `len`), null at the end of the file.
const uint8_t *isrc_spool_read(VFile *f, ZMVar *v, int *len);

// Key rows routed to the target partitions [first, first + count).
class IdxPartiSpill {
 public:
  // k key type bytes as BtBuildKeys has them.
  IdxPartiSpill(int first, int count, int k, const uint8_t *types);
  ~IdxPartiSpill();
  IdxPartiSpill(const IdxPartiSpill &) = delete;
  IdxPartiSpill &operator=(const IdxPartiSpill &) = delete;

  // Takes the k + 1 cells (keys, position) when `parti` is a target;
  // false for any other partition (-1 included).
  bool add(int parti, ZMVar *cells);
  // Sorts and spills every target, an empty one too. The files, in
  // partition order, are the caller's from here and off the thread's
  // clean-up list; before, the spill's end deletes what it made.
  std::vector<VFile *> finish();
  int64_t rows(int i) const { return rows_[(size_t)i]; }

 private:
  int first_;
  int count_;
  int k_;
  std::vector<uint8_t> types_;
  std::vector<CmpItem> items_;
  std::vector<Sort *> sorts_;
  std::vector<VFile *> files_;
  std::vector<int64_t> rows_;
};
