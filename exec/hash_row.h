// What the executor's hashing operators share (hash join, hash scan, set
// operations, DISTINCT, hash sub-query links): the hash routines beside
// `tag_hash` (exec/tag_hash.h), the hash-table entry `HashRow`, the key-hash
// and bucket-count rules, and `HashSpill`, the in-memory table of entries
// with its switch to hash partitions in spill files.
//
// HashRow, one block:
//   off  width  field
//   0    8      next entry of the bucket chain (or of the collection list)
//   8    4      key hash, i32, as the key-hash rule returned it
//   12   ..     SRow image; bit 0 of its first byte (unused by SRow) is
//               the entry's match mark
// An entry belongs to bucket (u32)hash % bucket count.
//
// Key-hash rule: h = 0; for each key value in order, a NULL leaves h
// unchanged, else h = tag_hash(h, bytes, length). The hash join hashes an
// object value (object type, varray, nested table) by its packed image.
// Hashing the fields of an SRow gives the hash of the cells it came from.
//
// Spill record in a partition file (machine byte order):
//   hash i32, then u16 image length, then the SRow image;
// a length of 0 (reading past the last record) ends the file.
//
// Growing tables (DISTINCT, set operations, the grouping operators): once
// a table's entries outnumber its chains the bucket array triples, up to
// the operator's bound, if the operator's SGACtl can count the new array
// against its `max_hash_mem` limit (the first array, from the memory
// context, is not counted; a refused charge leaves the table as it is).
// Growing n chains to 3n splits chain b into chains b, b + n and b + 2n,
// each in the order of the chain it came from, so the table is the one 3n
// chains would have held from the start: bucket order, each chain newest
// first. Tripling rather than doubling keeps the count's power of two at
// the first size's: hashes that share their low bits (a NUMERIC image's
// scale byte is hashed below its digits) fill only a fraction of the
// chains of a count divisible by a large power of two.
//
// HashSpill collection: rows below the 2,000th take their entries from a
// context of its own (freed by hs_release), later ones from the SGACtl;
// only the SGACtl running dry switches to partition mode: `hash_parti_num`
// partitions, one spill file per input each, the held entries written to
// input 1's files. No second level: a partition that does not fit raises
// 64, or (hs_load_parti_over) keeps what fits and hands the rest to its
// owner, which sorts it. Concurrency: one operator in one thread's frame;
// no locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/sga.h"
#include "types/key_hash.h"

struct Eval;
struct LinkMem;
struct MemCtx;
struct VFile;
struct ZMVar;

struct HashRow;
inline constexpr int HASH_ROW_HEAD = 12;
inline constexpr int HASH_MEM_ROWS = 2000;  // rows held outside the SGA
inline constexpr uint32_t HASH_MIN_BUCKETS = 10;

inline HashRow *hrow_next(const HashRow *e) {
  HashRow *n;
  memcpy(&n, e, sizeof n);
  return n;
}
inline void hrow_set_next(HashRow *e, HashRow *n) { memcpy((void *)e, &n, sizeof n); }
inline int32_t hrow_hash(const HashRow *e) {
  int32_t h;
  memcpy(&h, (const char *)e + 8, 4);
  return h;
}
inline void hrow_set_hash(HashRow *e, int32_t h) { memcpy((char *)e + 8, &h, 4); }
inline uint8_t *hrow_srow(HashRow *e) { return (uint8_t *)e + HASH_ROW_HEAD; }
inline const uint8_t *hrow_srow(const HashRow *e) { return (const uint8_t *)e + HASH_ROW_HEAD; }
inline bool hrow_matched(const HashRow *e) { return hrow_srow(e)[0] & 1; }
inline void hrow_mark(HashRow *e) { hrow_srow(e)[0] |= 1; }
inline uint32_t hash_bucket(int32_t h, uint32_t buckets) { return (uint32_t)h % buckets; }
// Every bit of q moved into every bit of the result (a 32-bit finaliser).
inline uint32_t hash_mix(uint32_t q) {
  q ^= q >> 16;
  q *= 0x85ebca6bu;
  q ^= q >> 13;
  q *= 0xc2b2ae35u;
  q ^= q >> 16;
  return q;
}
// The spill partition of hash h among n. A hash's low bits follow only
// the low bits of each word it hashed, so rows alike there (keys that are
// multiples of 256, fixed text beside) would all meet in one partition,
// too large to load: the bits are mixed first.
inline uint32_t hash_parti(int32_t h, uint32_t n) { return hash_mix((uint32_t)h) % n; }

// 64-bit string hash of short strings.
int64_t RSHash(const void *bytes, int32_t len);

// Continues h over one value cell; NULL leaves it. With `pack_objects`
// an object value is hashed by its packed image.
int32_t hash_cell(int32_t h, ZMVar *v, bool pack_objects);

// Key values that meet by value: the kinds of types/key_hash.h.
// Continues h over a key value by its kind (NULL leaves it; a KEY_BYTES
// value as hash_cell).
int32_t hash_key_cell(int32_t h, ZMVar *v, uint8_t kind, bool pack_objects);
// The kinds of `n` key expressions, one byte each, from `m` (null: the
// current context); with `other`, the keys the other side of an operator
// matches them with, a kind other than KEY_BYTES only where both sides
// have it (a NUMERIC image never equals another type's bytes). Null when
// every key is KEY_BYTES, so their users keep the byte comparison.
uint8_t *num_key_flags(MemCtx *m, Eval *const *keys, int n, Eval *const *other = nullptr);
// The key-hash rule over a row of cells, each column by its kind
// (`num_cols`, null: all KEY_BYTES).
int32_t hash_row_cells(ZMVar *cells, int n, const uint8_t *num_cols);
// The key-hash rule over `n` key expressions, each evaluated into the
// matching scratch cell (left holding the key values). Each key hashes by
// its kind in `num_keys` (null: all KEY_BYTES), for an operator that tests
// them by value afterwards.
int32_t hash_keys(Eval **keys, int n, ZMVar *scratch, char *frame, bool pack_objects,
                  const uint8_t *num_keys = nullptr);
// Bucket count of an in-memory table of `rows` rows.
uint32_t hash_bucket_num(int64_t rows);
// Image length of an SRow built from these cells: 2 + (k+7)/8 + w*k + d.
int hash_image_len(ZMVar *cells, int n, int *data_len);

struct HashParti {
  uint32_t cnt1;   // rows written for the first input
  uint32_t cnt2;   // for the second
  VFile *f1;
  VFile *f2;
};

struct HashSpill {
  SGACtl sga;
  LinkMem *small;        // entries of the first 2,000 rows; null until needed
  HashRow *list;         // collection list, newest first
  int64_t num;           // entries held in memory
  int64_t bytes;
  HashRow **buckets;     // of the current table
  uint32_t bucket_num;
  uint32_t bucket_max;   // growth bound of an hs_insert table; 0: fixed
  uint64_t bucket_charge;  // bytes of a grown bucket array charged to `sga`
  int32_t inputs;        // spill files per partition: 1 or 2
  HashParti *partis;
  int32_t parti_num;     // 0 in memory mode
  int32_t cur_parti;     // -1 before the first loaded partition
  // The key kind of each column (KEY_NUMERIC, KEY_FLOAT compare by
  // value); null: every column by its bytes. Set by the owner after
  // hs_init; the row hashes it passes must follow it (hash_row_cells).
  const uint8_t *num_cols;
};

// For an operator's init: the frame's zeros plus an empty SGA handle.
void hs_init(HashSpill *hs, int inputs);
// Collects one row of cells with its hash; in partition mode (or when the
// SGA runs dry, which enters it) the row goes to input 1's file instead.
// Returns the entry, or null when the row was spilled.
HashRow *hs_add(HashSpill *hs, int32_t hash, ZMVar *cells, int n);
// Memory mode only, for rows that must be held together: as hs_add, but
// null when the SGA refuses the row (nothing is spilled; the entries held
// so far stay).
HashRow *hs_add_held(HashSpill *hs, int32_t hash, ZMVar *cells, int n);
// Writes a row of input `input` (1 or 2) to its partition's file.
void hs_spill(HashSpill *hs, int input, int32_t hash, ZMVar *cells, int n);
// Memory mode: links the collected entries into a bucket array of `buckets`
// chains (0: by the bucket-count rule), each chain in arrival order.
void hs_make_table(HashSpill *hs, uint32_t buckets);
// Partition mode: frees the previous table and loads partition k's input-1
// rows with their stored hashes into `buckets` chains; error 64 when they
// do not fit. With `unique` a row whose image equals a loaded one's is
// dropped.
void hs_load_parti(HashSpill *hs, int k, uint32_t buckets, bool unique = false);
// Where the rows of a partition that does not fit go: the hash and image
// of each one the table could not take.
using HsOverflow = void (*)(void *ctx, int32_t hash, const uint8_t *img, int len);
// As hs_load_parti, but once the SGA refuses an entry the table loaded so
// far stays and every later row goes to `over` (with `unique`, a row equal
// to a loaded one is still dropped). Returns the rows sent to `over`.
int64_t hs_load_parti_over(HashSpill *hs, int k, uint32_t buckets, bool unique, HsOverflow over,
                           void *ctx);

// The de-duplicating forms (DISTINCT, set operations) keep the table while
// rows arrive. hs_start_table: memory mode with an empty table of
// `buckets` chains that grows up to `max` chains (no growth when `max` is
// not above `buckets`). hs_insert: pushes the row at the head of its chain;
// with `unique` a row equal to an entry is dropped and that entry
// returned. When the SGA runs dry, every entry goes to the partition
// files and the row with them (null is returned).
void hs_start_table(HashSpill *hs, uint32_t buckets, uint32_t max = 0);

// A walk over the entries of the table a HashSpill holds, bucket by bucket,
// each chain in order. All zeros (or hs_walk_start) before the first entry
// of a table, again after another partition is loaded.
struct HsWalk {
  HashRow *cur;      // the entry returned last
  uint32_t bucket;
  uint8_t started;
};
inline void hs_walk_start(HsWalk *w) { *w = HsWalk{}; }
// The next entry of the table, or null at its end.
HashRow *hs_walk_next(const HashSpill *hs, HsWalk *w);
HashRow *hs_insert(HashSpill *hs, int32_t hash, ZMVar *cells, int n, bool unique);
// The first entry of the current table equal to a row of cells (per
// column both NULL, or the same length and bytes; by value for the
// columns `num_cols` gives a value kind) or to an SRow image of `len` bytes (all bytes
// but the match mark, or field by field with `num_cols`); with
// `unmarked`, only an entry whose mark is clear.
HashRow *hs_find(HashSpill *hs, int32_t hash, ZMVar *cells, int n, bool unmarked);
HashRow *hs_find_image(HashSpill *hs, int32_t hash, const uint8_t *img, int len, bool unmarked);
// Reads the next record of a spill file: 1 with hash and image (the image
// in `cell`), 0 at the end.
int hs_read(VFile *f, int32_t *hash, ZMVar *cell);
// Unlocks every partition file's held buffer.
void hs_release_buffs(HashSpill *hs);
// Frees every entry, table, spill file and the partition array; memory
// mode again, ready for a new build.
void hs_release(HashSpill *hs);
inline bool hs_parti_mode(const HashSpill *hs) { return hs->parti_num > 0; }

inline constexpr uint32_t HASH_GROW_BY = 3;

// Whether a growing table of `num` chains holding `entries` entries grows:
// past one entry per chain, while the grown count stays within `max`.
inline bool hash_should_grow(uint32_t num, int64_t entries, uint32_t max) {
  return entries > (int64_t)num && num <= max / HASH_GROW_BY;
}

// Grows the bucket array `*heads` of `*num` chains to HASH_GROW_BY times
// as many (see Growing tables) when `sga` takes the new array's charge;
// the old array is freed and its charge `*charged` (0 for a first array)
// given back. False, nothing changed, when the charge is refused. Entries
// of type E are reached through next(e), set_next(e, n) and hash(e) (the
// stored key hash).
template <class E, class Next, class SetNext, class Hash>
bool hash_grow_buckets(E ***heads, uint32_t *num, uint64_t *charged, SGACtl &sga, Next next,
                       SetNext set_next, Hash hash) {
  const uint32_t n = *num, m = HASH_GROW_BY * n;
  const uint64_t bytes = (uint64_t)m * sizeof(E *);
  if (bytes > UINT32_MAX || !sga_charge(sga, bytes)) return false;
  E **to;
  try {
    to = (E **)mc_alloc0(curr_mem(), (uint32_t)bytes);
  } catch (...) {
    sga_uncharge(sga, bytes);
    throw;
  }
  E **from = *heads;
  for (uint32_t b = 0; b < n; ++b) {
    // Chain b goes to chains b, b + n, b + 2n: the one its hash picks.
    E *tail[HASH_GROW_BY] = {};
    for (E *e = from[b], *nx; e; e = nx) {
      nx = next(e);
      uint32_t part = ((uint32_t)hash(e) % m) / n;
      if (tail[part])
        set_next(tail[part], e);
      else
        to[b + part * n] = e;
      tail[part] = e;
    }
    for (E *t : tail)
      if (t) set_next(t, nullptr);
  }
  if (from) mc_free(mc_owner(from), from);
  if (*charged) sga_uncharge(sga, *charged);
  *charged = bytes;
  *heads = to;
  *num = m;
  return true;
}
