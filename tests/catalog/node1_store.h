// A new major store under global store `no`, mastered by node 1 alone, with
// its entry in the global store cache: how start-up leaves the store of a
// system table or index on a one-node cluster.
#pragma once

#include <cstdint>

#include "cluster/gstore/gstore.h"
#include "tests/storage/heap_env.h"

inline Store *new_node1_store(heap_test::HeapEnv &heap, uint32_t no) {
  Store *st = heap.new_store(STO_MAJOR, no);
  GStore e{};
  e.gsto_no = no;
  e.head_no = no;
  e.lsn = 1;
  e.set_head(true);
  e.set_store_num(1);
  e.set_copy_sta(0, GSTO_MAJOR);
  e.node_id[0] = 1;
  e.store_no[0] = st->store_no;
  cache_set_gstore(e);
  return st;
}
