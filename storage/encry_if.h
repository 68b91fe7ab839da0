// The block I/O's door to the encryptors: the transformation of a block
// image with the encryptor named by its `encryptor_id` byte (byte 11),
// applied after the checksum on the way to disk and before the checksum
// check on the way back. The encryptors fill the door in with
// set_blk_cipher when they start; until then no encryptor exists (id 0
// means none) and images pass unchanged.
//
// Concurrency: set when the encryptors start (tests set it while storage
// threads run); each function is swapped on its own (door_fn.h).
#pragma once

#include <cstdint>

struct Block;

// (block image, length, space, block number within the space)
using BlkCipherFn = void (*)(Block *blk, int len, uint16_t space, int blk_no);
void set_blk_cipher(BlkCipherFn encrypt, BlkCipherFn decrypt);

void cipher_encrypt_blk(Block *blk, int len, uint16_t space, int blk_no);
void cipher_decrypt_blk(Block *blk, int len, uint16_t space, int blk_no);
