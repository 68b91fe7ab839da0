// The gstore side of node-death recovery (its store-switch step), run on
// every node after the master role has passed to the surviving master.
// An acting master whose partner died first ends what the partner had
// registered here (cleanup_sys_operations). New majors for the dead
// node's copies are chosen by the store maintenance side, not yet here.
#pragma once

#include <cstdint>

void gstore_on_node_dead(uint16_t d);
