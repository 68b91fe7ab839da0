// What the called ends of the statistics pipes (codes 54, 55, 56) share:
// the caller's character set for the request, one sort per collected
// column, and the streaming of a column's sorted values.
#pragma once

#include <cstdint>

#include "exec/sort.h"

struct Thd;
struct CharSet;
struct RpcPipe;
struct MemCtx;

// Sets the worker's character set to the caller's registry entry `id`
// (0: the worker's own) for the scope; 570 for an id naming none.
class AnaCharset {
 public:
  explicit AnaCharset(int32_t id);
  ~AnaCharset();
  AnaCharset(const AnaCharset &) = delete;
  AnaCharset &operator=(const AnaCharset &) = delete;

 private:
  Thd *thd_;
  const CharSet *saved_;
};

// The registry entry of the calling thread's character set (0: none).
int32_t ana_caller_charset();

// A sort of raw values in `mem` ordered by the compare function of
// `type_id`; 71 when the id names no type or one without a compare.
Sort *ana_make_sort(MemCtx *mem, int32_t type_id);

// Owns the collected columns' sorts of one request.
struct AnaSorts {
  Sort **sorts = nullptr;
  uint64_t *counts = nullptr;
  int32_t n = 0;
  AnaSorts(MemCtx *mem, int32_t n, const int32_t *type_ids);
  ~AnaSorts();
  AnaSorts(const AnaSorts &) = delete;
  AnaSorts &operator=(const AnaSorts &) = delete;
  void add(int32_t k, const void *bytes, uint32_t len);
};

// Per column, in order: u64 count, the sorted values as u16 length and
// bytes, u16 0. Nothing for no column.
void ana_send_sorts(RpcPipe *p, AnaSorts &s);
