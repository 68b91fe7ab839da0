// The transaction-clock check between nodes: the transport side of
// storage's check (storage/txn/trans_clock_chk.h TClockNetIf). Kinds 11
// and 12 are answered on the receive thread; kind 13 runs as a task.
#pragma once

// Fills TClockNetIf and registers kinds 11, 12 and 13 (boot_system step
// 10; only on a node of a cluster).
void init_tclock_net();
