// The global pseudo clock across nodes: the transport side of storage's
// clock (storage/txn/pclock.h PClockNetIf). The acting master of master
// group 0 keeps the counter; the other nodes take their clock blocks from
// it with call 152; the two masters exchange values with call 153 (the
// reply is the callee's counter; the caller's value is not read) and the
// master posts its counter to its mirror as message kind 41.
#pragma once

// Fills PClockNetIf and registers calls 152 and 153 and kind 41 (boot_system
// step 10, after init_rfc_system; only on a node of a cluster).
void init_pclock_net();
