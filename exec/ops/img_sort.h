// `ImgSort`: the rows of a hash partition that did not fit in work memory
// (DISTINCT, set operations), sorted so that equal row images come
// together, then read run by run with the number of copies each input
// gave. Items are the image and one byte naming the input (1 or 2); they
// are ordered by length, then bytes, so the copies of one image are
// adjacent, those of input 1 first. With `kinds` (the key kinds of the
// image's columns, exec/hash_row.h) rows meet as the owner's hash table
// meets them: each item also carries the kinds, and items are ordered
// field by field, NUMERIC and float columns by value, so 1.5 and 1.50 (or
// -0.0 and 0.0) are one run, shown by its first image. The sort spills to
// disk past `max_hash_mem`, so only a row too large for the sort fails.
//
// Protocol: imgs_add ...; imgs_finish; while (imgs_next_run) use run/n1/n2;
// imgs_free (also on any error path; a zeroed ImgSort is empty; the kinds
// stay).
#pragma once

#include <cstdint>

struct Sort;

struct ImgSort {
  Sort *sort;          // null until the first row
  uint8_t *run;        // the current run's image (own copy)
  uint32_t run_cap;
  int32_t run_len;
  int64_t n1;          // copies of the run from input 1
  int64_t n2;          // from input 2
  const uint8_t *ahead;  // the sort's next item, read but not yet taken
  int32_t ahead_len;
  uint8_t finished;
  const uint8_t *kinds;  // one key kind per column; null: all by bytes
};

void imgs_add(ImgSort *s, const uint8_t *img, int len, uint8_t input);
// Sorts what was added; the first imgs_next_run follows.
void imgs_finish(ImgSort *s);
// The next run of equal images into run/run_len/n1/n2; false at the end.
bool imgs_next_run(ImgSort *s);
inline bool imgs_active(const ImgSort *s) { return s->sort && s->finished; }
// Unlocks the sort's spill buffers (an operator's pause).
void imgs_release_buffs(ImgSort *s);
// Frees the sort and the copies; the ImgSort is empty again.
void imgs_free(ImgSort *s);
