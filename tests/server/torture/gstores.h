// The torture node's gstore driver, switched on from the environment:
//
//   ZAMO_TORTURE_GSTORES        -1 (default) off; else creations to make
//   ZAMO_TORTURE_GSTORE_OBJ     owner key of the new gstores (default 1:
//                               group 1)
//   ZAMO_TORTURE_GSTORE_COPIES  copies of each (default 0)
//   ZAMO_TORTURE_GSTORE_UNTIL   > 0: go on creating (no copies) until a
//                               number at or past it is made
//   ZAMO_TORTURE_GSTORE_CHAIN   1: then make a chain of three, link it and
//                               release it
//   ZAMO_TORTURE_GSTORE_SHOW    numbers whose entries are printed first
//
// Prints "GSTO STATE grps=<G> free=<first free of the key's group>
// pages=<pages>", "GSTO ENTRY <n> obj=<key> lsn=<lsn> copies=<store_num>"
// per shown number, "GSTO MADE <n>" for the first creations (at most 8),
// "GSTO ACK last=<n>" whenever the redo of the creations so far is on
// disk, "GSTO REACHED <n>" for UNTIL, "GSTO CHAIN <a> <b> <c> free=<n>",
// "GSTO ERROR <no>" on a raised error and "GSTO DONE" last.
#pragma once

namespace torture {

// Runs on a thread with a record (NodeThd), before the workload.
void run_gstores();

}  // namespace torture
