// The Turing cipher's constant tables (turing_tab.cpp), read-only and
// shared by every context. Internal to text/: callers use text/turing.h.
#pragma once

#include <cstdint>

namespace turing {

extern const uint8_t Sbox[256];    // byte permutation of the key and IV transform
extern const uint32_t Qbox[256];   // words XORed in by that transform and the keyed tables
extern const uint32_t Multab[256]; // register feedback: multiplication of the top byte

}  // namespace turing
