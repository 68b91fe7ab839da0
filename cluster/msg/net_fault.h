// Network faults for tests, applied by the transport to every datagram
// before the windows. Built in only with ZAMO_FAULT_INJECT (the test and
// CI trees); elsewhere every call here is a no-op that lets all pass.
//
// The fault file SETUP/netfault (beside cluster.ini) is read every 100 ms
// by the transport's maintenance thread; each change is traced under
// NETFAULT. Lines, all optional (a missing or empty file: no faults):
//   drop <nodes> [in|out]   datagrams from (in), to (out) or both ways
//                           between this node and the listed nodes
//                           (comma-separated ids); lines add up
//   loss <per mille>        received datagrams dropped at random
//   dup <per mille>         received datagrams handled twice
//   reorder <per mille>     received datagrams held back behind the next
//   seed <n>                seed of the random choices (default 1)
//
// Concurrency: the maintenance thread publishes each new set of rules as a
// whole (release); senders and receiving threads read the current one
// (acquire). A rules set is never freed: one is made per change.
#pragma once

#include <cstdint>
#include <string>

// Whether this build injects faults.
bool net_fault_built();
// Reads the fault file when its text changed (the maintenance thread).
void net_fault_poll();
// Applies the rules of `text` (the file's contents) at once (tests).
void net_fault_set(const std::string &text);

enum NetFaultAct { NF_PASS = 0, NF_DROP = 1, NF_DUP = 2, NF_HOLD = 3 };
// The fate of a datagram received from `src`.
NetFaultAct net_fault_in(uint16_t src);
// Whether a datagram to `dst` is dropped before it leaves.
bool net_fault_drop_out(uint16_t dst);
