// The row table of the hash join, hash link, set-operation and distinct
// stages: rows kept as
// HashRow entries (exec/hash_row.h) under the hash tag their sender
// computed, with the one-way switch to spill partitions.
//
// Buckets and partitions use the quotient q of the tag by `div` (the
// step's stage count), mixed:
//   in memory    bucket mix(q) % bucket_num
//   partitioned  partition mix(q) % P, bucket (mix(q) / P) % bucket_num
// The tag hash's low bits depend only on the low bits of the words it
// hashes, so rows that differ only above the lowest byte of each word
// (an integer column whose image lies off a word's start beside fixed
// text) share them: q % P put every such row in one partition, which then
// could not load, and q % bucket_num in a sixteenth of the chains. Mixing
// q first spreads them; table and partitions are the stage's own, so
// nothing outside reads the choice. The sender chose this stage from the
// top bits of the mixed tag itself (ej_hash_pipe, data_ej.h), unrelated to
// mix(q), so a stage's rows still reach every chain and partition.
// The first 2000 rows take their entries from a context of its own, later
// ones from the SGACtl (limited by `max_hash_mem`); a refusal there is the
// owner's signal to spill (ert_start_parti). A growing table (ert_grow)
// charges its larger chain arrays to the same SGACtl. Spill record (machine order):
// u32 tag, u16 image length, image; a length of 0 ends a file.
//
// Work memory once spilled: the switch writes every held row out and
// gives the memory back at once, since a partitioned table never reads
// it and the pool is shared by every stage of the node. A re-loaded
// partition takes the pool's blocks while the pool gives them; when the
// pool runs dry below the stage's own limit (other stages hold it), the
// rest comes in charged chunks from a context of the table's own, so a
// partition that fits `max_hash_mem` always loads and only one past it
// raises 64.
//
// Concurrency: one stage's thread.
#pragma once

#include <cstdint>

#include "exec/hash_row.h"
#include "runtime/sga.h"

struct LinkMem;
struct VFile;
struct ZMVar;

struct EjRowParti {
  uint32_t n_in;    // rows of the hashed (left) side
  uint32_t n_out;   // rows of the other side
  VFile *in;
  VFile *out;       // null for a one-input owner
};

struct EjRowTab {
  SGACtl sga;
  LinkMem *small;      // entries of the first 2000 rows
  HashRow *list;       // collected entries, newest first
  int64_t num;
  int64_t bytes;
  HashRow **buckets;
  uint32_t bucket_num;
  uint32_t div;        // the step's stage count, at least 1
  EjRowParti *partis;
  int32_t parti_num;   // 0 until the switch
  int32_t cur_parti;
  // A re-loaded partition's entries past what the pool gave.
  LinkMem *spare;
  char *spare_at;
  uint32_t spare_left;
  bool pool_dry;       // the pool refused during this load
  uint64_t spare_charged;
  uint64_t bucket_charge;  // a grown chain array's bytes charged to sga
};

inline uint32_t ert_tag(const HashRow *e) { return (uint32_t)hrow_hash(e); }

void ert_init(EjRowTab &t, int dest_num);
// A new entry for an image of `len` bytes the caller fills, or null when
// the work memory refuses it.
HashRow *ert_alloc(EjRowTab &t, uint32_t tag, int len);
// A new entry for an image, or null when the work memory refuses it.
HashRow *ert_new(EjRowTab &t, uint32_t tag, const uint8_t *img, int len);
// An entry for a re-loaded partition: from the pool, else from charged
// spare chunks; error 64, after the work memory is released, once the
// stage's limit is reached.
HashRow *ert_new_sga(EjRowTab &t, uint32_t tag, const uint8_t *img, int len);
inline void ert_push(EjRowTab &t, HashRow *e) {
  hrow_set_next(e, t.list);
  t.list = e;
}
// The collected list into a zeroed array of `n` chains, each chain in
// arrival order.
void ert_build(EjRowTab &t, uint32_t n);
// An empty table of `n` chains (rows pushed with ert_chain as they come).
void ert_alloc_buckets(EjRowTab &t, uint32_t n);
// The chain head of tag h in the current table.
HashRow *&ert_chain(EjRowTab &t, uint32_t h);
// An in-memory table whose entries outnumber its chains triples them, up
// to `most`, while the work memory takes the new array's charge
// (hash_row.h's growing tables); each chain keeps its order.
void ert_grow(EjRowTab &t, uint32_t most);
// The partition of tag h.
inline EjRowParti &ert_parti(EjRowTab &t, uint32_t h) {
  return t.partis[hash_mix(h / t.div) % (uint32_t)t.parti_num];
}
// `hash_parti_num` partitions of `files` (1 or 2) files each; every held
// entry (the list and the current table's chains) written to its
// partition's first file, then the entries, table and work memory freed.
// A one-input owner takes one file: the temporary stores are counted.
void ert_start_parti(EjRowTab &t, int files = 2);
void ert_write(VFile *f, uint32_t tag, const uint8_t *img, int len);
// A build row kept: pushed onto the list while the work memory takes it
// (the entry returned), else, the table turned to partitions, written to
// its partition's first file (null).
HashRow *ert_take(EjRowTab &t, uint32_t tag, const uint8_t *img, int len);
// The next record: 1 with its tag and image in `cell`, 0 at the end.
int ert_read(VFile *f, uint32_t &tag, ZMVar *cell);
void ert_release_buffs(EjRowTab &t);
// Entries, table and work memory freed; the partitions stay.
void ert_free_rows(EjRowTab &t);
// The spill files deleted and the partitions forgotten (on a failure, as
// the files sit on the thread's held resources too).
void ert_drop_partis(EjRowTab &t);
// Everything freed and deleted.
void ert_release(EjRowTab &t);
