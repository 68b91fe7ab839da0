// The torture node's driver of chain changes through the gstore calls,
// switched on from the environment:
//
//   ZAMO_TORTURE_GCHAIN   0 (default) off; 1 make: a chain h of three and a
//                         chain d of two (owner key 2), truncate h, drop d,
//                         one temporary gstore; 2 show what came back and
//                         create once more
//
// Prints "GCH MADE <h> <b> <c> <d> <e> <tmp>" (mode 1), per entry of the
// five "GCH ENTRY <n> present=<0|1> next=<next_no> head=<head_no>",
// "GCH FREE <first free of group 1>", "GCH ACK" once the redo is on disk
// (mode 1), "GCH NEXT <n>" (mode 2), "GCH ERROR <no>" on a raised error
// and "GCH DONE" last.
#pragma once

namespace torture {

// Runs on the node's thread, before the workload.
void run_gchains();

}  // namespace torture
