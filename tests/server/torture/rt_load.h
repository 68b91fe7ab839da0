// The torture node's R-tree page load, switched on from the environment:
//
//   ZAMO_TORTURE_RT   threads changing rtlets (default -1: off; 0: the
//                     verify below only)
//
// Thread t owns rtlets, each a store with global number RT_TAG + t. In
// batches of RT_BATCH inserts it adds rectangles with rtlet_insert; a batch
// ends with the redo log flushed. The n-th insert of thread t in round r
// has position r << 32 | t << 24 | n and a rectangle that is a function of
// it, so leaves and roots split. A full rtlet (47) makes the thread start
// a new one. A checkpoint driver runs beside them.
//
// Lines (booked by the test and handed back through ZAMO_TORTURE_ACKS):
//   RT S <t> <store>        rtlet made and durable
//   RT I <t> <store> <pos>  insert durable
//
// The verify, before the load starts, for every booked rtlet: the tree is
// sound (every block's header, every bound holding its child, one leaf
// depth); a search of the whole plane returns every acknowledged position
// once; a search by each acknowledged rectangle finds its position; every
// position found is booked, or an insert of the round that was killed,
// which is then booked (entries have no undo). Prints "RT VERIFY FAIL
// <what>" per finding, "RT VERIFY OK ..." when none, "RT VERIFY DONE" last.
#pragma once

#include <cstdint>

namespace torture {

inline constexpr uint32_t RT_TAG = 0x52000000u;
inline constexpr int RT_BATCH = 32;

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_rt_load(uint64_t round);

}  // namespace torture
