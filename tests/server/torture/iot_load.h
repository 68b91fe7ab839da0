// The torture node's index-organised load, switched on from the
// environment:
//
//   ZAMO_TORTURE_IOT   threads changing iotlets (default -1: off; 0: the
//                      verify below only); an "s" after the number also
//                      runs the split table's thread (iot_split_load.h)
//
// Thread t owns iotlets of one raw-byte key column and one value column,
// each a store with global number IOT_TAG + t. In transactions of
// IOT_BATCH operations it inserts rows, updates the value of rows it
// inserted and deletes them; even threads draw keys spread over the key
// space (splits anywhere), odd threads ascending keys (splits at the
// right edge and root splits). A full iotlet (47) makes the thread start a
// new one. Beside them, when asked, a table over a chain of iotlets
// overflows into new pieces (iot_split_load.h, verified whenever its chain
// is booked), and a checkpoint driver runs.
//
// The n-th insert of thread t in round r has position r << 32 | t << 24 | n
// and its key is a function of it (iot_key_of); its value is "v" and the
// version number, 0 at the insert.
//
// Lines (booked by the test and handed back through ZAMO_TORTURE_ACKS):
//   IOT S <t> <store>                       iotlet made and durable
//   IOT I <t> <store> <pos> <rowid> <recid> insert durable
//   IOT Y <t> <store> <pos> <ver>           an update about to be made
//   IOT U <t> <store> <pos> <ver>           update durable
//   IOT X <t> <store> <pos>                 a delete about to be made
//   IOT D <t> <store> <pos>                 delete durable
// A batch's I, U and D lines are printed once its commit is on disk.
//
// The verify, before the load starts, for every live iotlet of a load
// thread, by a walk of its leaf chain reading the version the verifier
// sees: keys strictly ascending; every acknowledged live row present with
// its acknowledged value (or the value of an update intent, then booked
// "IOT U") and found again by its ROWID; every acknowledged delete absent
// (a delete intent may be either, an absent row booked "IOT D"); the
// round before's inserts past the last acknowledged one present as a
// gap-free run (booked "IOT I"); and no other row. Prints "IOT VERIFY FAIL
// <what>" per finding, "IOT VERIFY OK ..." when none, "IOT VERIFY DONE"
// last.
#pragma once

#include <cstdint>
#include <vector>

struct Store;

namespace torture {

class VerifyFails;

inline constexpr uint32_t IOT_TAG = 0x49000000u;
inline constexpr int IOT_BATCH = 24;

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_iot_load(uint64_t round);

// The stored rows of iotlet store s but the minimum rows, copied block by
// block along the leaf chain from block 0; a chain that loops is a finding.
std::vector<std::vector<uint8_t>> iot_leaf_rows(Store *s, VerifyFails &f);

}  // namespace torture
