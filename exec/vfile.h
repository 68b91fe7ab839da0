// VFile: the executor's spill file, a growable, seekable byte stream that
// an operator fills when its rows no longer fit in work memory and reads
// back forwards, backwards or at a remembered position. Its bytes live in
// a chain of temporary stores (type 5, one chunk each) read and written
// through the temporary-file buffer pool (storage/block/lbuff.h); it is
// no file of the operating system.
//
// Geometry: offset o lies in chunk o / g_chunk_size, unit
// (o mod g_chunk_size) / g_lblk_size, at (o mod g_chunk_size) mod
// g_lblk_size within the unit. Invariants:
//   1. capacity > length: a write that would reach the capacity adds a
//      chunk first, so stepping past a full chunk always finds the next;
//   2. the current chunk holds the position;
//   3. the held buffer, when present, is the unit that holds the position.
//
// Record framings (lengths u16 little-endian, never 0, so a 0 where a
// length is expected means no record follows):
//   single-length  L, L bytes          vf_write_srow1/row1; vf_read_row1,
//                                      vf_pread_row, vf_skip_row1
//   double-length  L, L bytes, L       vf_write_srow/row; vf_read_row,
//                                      vf_back_read_row, vf_skip_row
// L is the whole row image (SRow, or stored heap Row); nothing else.
// A length that runs past the end of the file, or two lengths of one
// double-length record that disagree, raise error 14: a spill file never
// holds such a record, so it is damage, not the end of the rows.
//
// Life: create_vfile links the file into the creating thread's
// held-resource list; its owner deletes it with delete_vfile, or the
// request's end runs the list and deletes what is left, once (delete
// unlinks first).
//
// Concurrency: one thread at a time, no lock of its own; the pool's
// buffer locks protect the bytes. With keep-locked set the unit last
// touched stays locked between calls, and buffer holds are per thread,
// so an owner calls vf_release_buff before it gives up the thread (an
// operator's pause, the sort's merge steps).
#pragma once

#include <cstdint>

#include "base/thd.h"

struct Buffer;
struct Store;
struct ZMVar;
struct SRow;
struct Row;

struct VFile {
  HeldRes res;          // next, previous (null once unlinked), delete_vfile
  int64_t capacity;     // whole chunks reserved
  int64_t pos;
  int64_t length;       // highest offset written
  uint32_t store_no;    // first store of the chain; 0 none
  Store *chunk;         // the store holding pos
  Buffer *held;         // the locked unit, or null
  uint8_t keep_locked;
  uint8_t held_mode;    // 1 shared, 2 exclusive
};

// Errors: 974 when no chunk can be had, 329 (level 7) when a unit cannot
// be locked, 64 out of memory.
VFile *create_vfile(bool keep_locked);
void delete_vfile(VFile *f);

// whence 0 from the start, 1 from the position, 2 from the length; any
// other leaves the position. Clamped to [0, length]. Returns the position.
int64_t vf_seek(VFile *f, int64_t off, int whence);
int64_t vf_write(VFile *f, const void *bytes, int64_t n);
// min(n, length - position) bytes; 0 at the end.
int64_t vf_read(VFile *f, void *buf, int64_t n);

// Writers return the position at which the record starts.
int64_t vf_write_srow(VFile *f, const SRow *r);
int64_t vf_write_row(VFile *f, const Row *r);
int64_t vf_write_srow1(VFile *f, const SRow *r);
int64_t vf_write_row1(VFile *f, const Row *r);

// Readers: 1 with the record's bytes in `v` (valid until the next read into
// it: up to 8 bytes inline, longer in its own buffer from curr_mem()),
// 0 when no record follows (the end, or a 0 length word).
int vf_read_row1(VFile *f, ZMVar *v);
int vf_pread_row(VFile *f, int64_t pos, ZMVar *v);
int vf_read_row(VFile *f, ZMVar *v);
// The double-length record ending at the position; leaves the position at
// its start. 0 at position 4 or less or on a trailing 0.
int vf_back_read_row(VFile *f, ZMVar *v);
// Next (dir > 0) or previous record's position from `pos`; -1 at the ends.
int64_t vf_skip_row(VFile *f, int64_t pos, int dir);
int64_t vf_skip_row1(VFile *f, int64_t pos, int dir);
// Unlocks the held unit; a null file is accepted.
void vf_release_buff(VFile *f);
