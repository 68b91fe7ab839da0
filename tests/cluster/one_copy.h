// A global store entry with one copy, the major one, put into the global
// store cache: how the tests and benchmarks of a made-up cluster record the
// stores they create by hand; and the local store of a major copy.
#pragma once

#include <cstdint>

#include "base/err.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "storage/store/store.h"

struct OneCopy {
  uint32_t gsto_no = 0;
  uint32_t store_no = 0;   // the copy's local store
  uint16_t node = 1;       // the copy's node
  uint64_t obj_id = 0;     // the owning object's key
  bool head = true;        // the chain's head entry
  uint32_t head_no = 0;    // a head names the chain's tail, the others the head; 0: gsto_no
  uint32_t next_no = 0;
};

// The entry alone: `gsto_no` with one copy, the major, in local store
// `store_no` on `node`.
inline GStore one_copy_entry(uint32_t gsto_no, uint32_t store_no, uint16_t node = 1) {
  GStore e{};
  e.gsto_no = gsto_no;
  e.set_store_num(1);
  e.set_copy_sta(0, GSTO_MAJOR);
  e.node_id[0] = node;
  e.store_no[0] = store_no;
  return e;
}

inline void cache_one_copy(const OneCopy &c) {
  GStore e{};
  e.gsto_no = c.gsto_no;
  e.head_no = c.head_no ? c.head_no : c.gsto_no;
  e.next_no = c.next_no;
  e.lsn = 1;
  e.obj_id = c.obj_id;
  e.set_head(c.head);
  e.set_store_num(1);
  e.set_copy_sta(0, GSTO_MAJOR);
  e.node_id[0] = c.node;
  e.store_no[0] = c.store_no;
  cache_set_gstore(e);
}

// The local store record of the major copy of `gsto_no`; 847 (level 7)
// when the record is missing.
inline Store *major_store_of(uint32_t gsto_no) {
  uint16_t node = 0;
  uint32_t store_no = 0, split = 0;
  get_major_info(gsto_no, node, store_no, split);
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}
