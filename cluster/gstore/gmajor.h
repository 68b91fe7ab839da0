// The hand-over of the major role between two stores of one gstore, and
// its single-node call (code 45: u32 store, u16 copy node, u32 copy store;
// reply u8 1 handed over, 0 not).
//
// The store's two locks (classes 6 and 7, X, 5000 ms each, the lock its
// kind's writers keep first: StoreGuard) are held while the LSNs are
// compared, so no change reaches the store in between and no open
// transaction's change moves with the major role.
#pragma once

#include <cstdint>

// On the node of the major store s: true once (node, t) holds s's LSN and
// s turned copy (state 2); up to 10 comparisons 100 ms apart.
bool modify_major_state(uint32_t s, uint16_t node, uint32_t t);
// Code 45 on `node`; false on any error.
bool rfc_modify_major_state(uint16_t node, uint32_t s, uint16_t copy_node, uint32_t t);

// Registers code 45. At start-up with the gstore calls.
void init_gmajor();
