// Encryptors made from any node: single-node call 130 asks the acting
// master of master group 0 to create one, which then sends it to every
// other alive node with multi-node call 50 (rmc_space.h).
//
//   code  request                                         reply
//   130   u16 name length, data name, u16 key length,     i32 the new id
//         data key (each count equal to its length, 1-64)
//
// The receiver serves only on the acting master of group 0; elsewhere
// it answers 3/1125 and the caller asks again once the master is chosen.
// Keys travel as they are (the master must hold them) and are never
// traced or logged.
#pragma once

#include <cstdint>

inline constexpr int RFC_SYS_CREATE_ENCRYPTOR = 130;

// The id the master gave; raises what the master raised, 3/1125 when it
// is down.
int rfc_sys_create_encryptor(uint16_t node, const char *name, uint16_t name_len, const char *key,
                             uint16_t key_len);

// Registers the receiver of 130 and fills the encryptors' cluster door
// (storage/space/encryptor.h). At start-up with the other calls.
void init_encry_calls();
