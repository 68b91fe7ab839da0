// The torture node's bitmap page load, switched on from the environment:
//
//   ZAMO_TORTURE_BMP  threads changing bmplets (default -1: off; 0: the
//                     verify below only)
//
// Thread t owns bmplets, each a store with global number BMP_TAG + t. In
// batches of BMP_BATCH operations it sets the bits of new row positions
// and clears bits it set; a batch ends with the redo log flushed. The n-th
// insert of thread t in round r has position r << 32 | t << 24 | n; its
// key, one of BMP_KEYS keys of BMP_KEY_LEN bytes whose byte order is their
// number's, is a function of position / 4, so neighbours share a leaf row
// (a set-bit record) while each window of 64 positions makes rows under
// many keys and the pages split (about 19 rows to a leaf and 19 children
// to a non-leaf block, so that roots split too). A full bmplet (47) makes the thread start
// a new one. A checkpoint driver runs beside them.
//
// Lines (booked by the test and handed back through ZAMO_TORTURE_ACKS):
//   BMP S <t> <store>        bmplet made and durable
//   BMP I <t> <store> <pos>  bit set, durable
//   BMP X <t> <store> <pos>  a clear about to be made
//   BMP D <t> <store> <pos>  bit cleared, durable
//
// The verify, before the load starts, for every booked bmplet: a read of
// the whole tree returns each position once, keys ascending and positions
// ascending within a key; a read of each key alone returns exactly that
// key's positions of the whole read. Every acknowledged set bit is there,
// no acknowledged clear (an intent may be either), and every position
// there is booked or a set of the round that was killed, which is then
// booked ("BMP I": bits have no undo, so it stays). Prints "BMP VERIFY
// FAIL <what>" per finding, "BMP VERIFY OK ..." when none (with the blocks
// in use and how many roots have split), "BMP VERIFY DONE" last.
#pragma once

#include <cstdint>

namespace torture {

inline constexpr uint32_t BMP_TAG = 0x4D000000u;
inline constexpr int BMP_BATCH = 24;
inline constexpr int BMP_KEYS = 48;
inline constexpr int BMP_KEY_LEN = 400;

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_bmp_load(uint64_t round);

}  // namespace torture
