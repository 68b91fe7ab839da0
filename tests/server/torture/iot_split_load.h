// The index-organised load's piece-split part (iot_load.h runs it when
// asked, and verifies it whenever its chain is booked): one thread
// inserting rows into an index-organised table of one raw-byte key column
// whose key index is a chain of global stores made on its first round;
// its iotlets are 1 MiB stores, so they fill and split into new pieces
// (catalog/table/bt_split.cpp) within a round, while the inserting
// transaction is open. One batch in four is rolled back after its inserts
// (and so after the splits they caused); a kill leaves the open batch to
// the recovery's roll-back.
//
// The n-th insert of round r has position r << 32 | 1 << 24 | n, a 40-byte
// key that is a function of it and a value naming it.
//
// Lines (booked by the test and handed back through ZAMO_TORTURE_ACKS):
//   IOT H <head>    the chain made and durable
//   IOT P <pos> R <rowid pos, hex> <record id>
//                   an insert committed and durable, with its ROWID
//   IOT Q <pos>     an insert rolled back
//   IOT PIECES <n> <m>  the pieces the verify found, and how many
//                   acknowledged rows it read by a ROWID naming a piece
//                   that no longer holds them (a piece split moved them)
//
// The verify (before the load starts): the list read from the chain, the
// chain in list order; the live rows of all pieces in strictly ascending
// key order, each under its position's key and in the piece whose range
// holds it; every acknowledged insert present, read back by its ROWID and
// found by the table's key check; no rolled-back insert present; a row nobody acknowledged only
// from the round before, past its last acknowledged insert (then booked).
#pragma once

#include <cstdint>

#include "server/torture/work_loop.h"

namespace torture {

// The verify, its findings added to f; opens the table's chain, or makes
// it when none is booked and `make` is set (the load runs). Runs on a
// thread with a record (NodeThd).
void verify_iot_split(uint64_t round, VerifyFails &f, bool make);
// Starts the inserting thread (after verify_iot_split).
void run_iot_split(uint64_t round);

}  // namespace torture
