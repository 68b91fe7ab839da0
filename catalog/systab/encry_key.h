// The key lookup of the slotted-block XOR hooks (storage/block/block.h
// encrypt_blk(id, block) / decrypt_blk(block)): the 340 key bytes of an
// encryptor, derived once from its key and kept for the process.
//
// Id 0 names no encryptor: null, and the hooks leave the block as it is.
// Any other id must name an encryptor known here; one that does not raises
// 1171 (level 3), so a block is never left in the clear because its key
// was missing.
//
// Concurrency: a derived key is published once per id (release) and never
// changes; readers take no lock.
#pragma once

#include <cstdint>

const uint8_t *get_encrypt_key(int encryptor_id);
// Makes get_encrypt_key the hooks' key lookup (opening the system tables).
void install_encrypt_key_fn();
