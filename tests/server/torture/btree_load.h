// The torture node's B-tree load, switched on from the environment:
//
//   ZAMO_TORTURE_BTREE   threads changing btlets (default -1: off; 0: the
//                        verify below only)
//
// Thread t owns btlets of one key column (raw bytes), each a store with
// global number BT_TAG + t. It inserts and deletes leaf rows in batches of
// BT_BATCH operations; even threads use 8-byte keys drawn from a small
// range (many equal keys, splits anywhere), odd threads ascending 100-byte
// keys (splits at the right edge and root splits, so the piece fills up
// within a few rounds: a refused insert (47) makes the thread start a new
// btlet, which recovery must format again from its kind-40 item). A
// checkpoint driver runs beside them.
//
// Row position of the n-th insert of thread t in round r:
//   r << 32 | t << 24 | n         (n from 1)
// and its key is a function of the position (bt_key_of), so that the
// verify can rebuild any row the load made.
//
// Lines (the test books them and hands them back through the
// ZAMO_TORTURE_ACKS file; none contains "ACK "):
//   BTR S <t> <store>        btlet made and durable
//   BTR I <t> <store> <pos>  insert durable
//   BTR X <t> <store> <pos>  a delete about to be made (printed first)
//   BTR D <t> <store> <pos>  delete durable
// A batch's I and D lines are printed once the redo of the batch is on
// disk. Deletes take only rows whose insert was acknowledged.
//
// The verify, before the load starts, for every live btlet of a load
// thread: the order check (btlet_check_irows: its faults are printed);
// every acknowledged live row present; every acknowledged delete absent;
// a row with a delete intent present or absent (an absent one is booked
// "BTR D"); the inserts of the round before past the last acknowledged
// one present as a gap-free run (booked "BTR I"); and nothing else: the
// live row count of each btlet is exactly what that accounts for. A btlet
// not booked but live is booked "BTR S" (formatted first when its kind-40
// item was lost with the kill). Prints "BTREE VERIFY FAIL <what>" per
// finding, "BTREE VERIFY OK ..." (pieces, live rows, lines booked) when
// none, and "BTREE VERIFY DONE" last.
#pragma once

#include <cstdint>

namespace torture {

inline constexpr uint32_t BT_TAG = 0x42000000u;
inline constexpr int BT_BATCH = 32;

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_btree_load(uint64_t round);

}  // namespace torture
