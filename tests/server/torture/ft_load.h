// The torture node's full-text page load, switched on from the
// environment:
//
//   ZAMO_TORTURE_FT   threads changing ftlets (default -1: off; 0: the
//                     verify below only)
//
// Thread t owns ftlets, each a store with global number FT_TAG + t. In
// batches of FT_BATCH operations it adds (word, position) items and marks
// items of its own deleted; a batch ends with the redo log flushed. The
// n-th insert of thread t in round r has position r << 32 | t << 24 | n,
// and its word, one of FT_WORDS words of FT_WORD_LEN bytes, is a function
// of it, so one word's items spread over several rows and leaves and the
// pages split. A full ftlet (47) makes the thread start a new one. A
// checkpoint driver runs beside them.
//
// Lines (booked by the test and handed back through ZAMO_TORTURE_ACKS):
//   FT S <t> <store>        ftlet made and durable
//   FT I <t> <store> <pos>  insert durable
//   FT X <t> <store> <pos>  a delete about to be made
//   FT D <t> <store> <pos>  delete durable
//
// The verify, before the load starts, for every booked ftlet: a prefix
// read of each word returns every acknowledged live item of that word once
// and no acknowledged delete (a delete intent may be either); every item
// it returns is booked, or an insert of the round that was killed, which
// is then booked ("FT I": items have no undo, so it stays). Prints
// "FT VERIFY FAIL <what>" per finding, "FT VERIFY OK ..." when none, "FT
// VERIFY DONE" last.
#pragma once

#include <cstdint>

namespace torture {

inline constexpr uint32_t FT_TAG = 0x46000000u;
inline constexpr int FT_BATCH = 24;
inline constexpr int FT_WORDS = 48;
inline constexpr int FT_WORD_LEN = 160;

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_ft_load(uint64_t round);

}  // namespace torture
