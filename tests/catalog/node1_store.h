// A new major store under global store `no`, mastered by node 1 alone, with
// its entry in the global store cache: how start-up leaves the store of a
// system table or index on a one-node cluster.
#pragma once

#include <cstdint>

#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_env.h"

inline Store *new_node1_store(heap_test::HeapEnv &heap, uint32_t no) {
  Store *st = heap.new_store(STO_MAJOR, no);
  cache_one_copy({.gsto_no = no, .store_no = st->store_no});
  return st;
}
