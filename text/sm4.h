// SM4 block cipher (128-bit key, 128-bit block, 32 rounds): key schedule,
// one-block transform, ECB and CBC.
//
// Key schedule: 64 unsigned 64-bit entries (512 bytes), each holding a
// 32-bit round key in its low half. Entries 0..31 are the encryption round
// keys rk0..rk31; entries 32..63 the same keys reversed (rk31 first), which
// decrypt. Encryptors keep the schedule right after the 16-byte key it was
// made from, so the layout is part of what they store.
//
// Blocks and keys are big-endian 32-bit words. Lengths are multiples of 16;
// the routines work on whole blocks only, and a trailing partial block is
// neither read nor written.
//
// Concurrency: no state besides the caller's schedule, iv and blocks; a
// schedule may be read by any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SM4_SCHED_LEN = 64;  // entries of a key schedule
inline constexpr int SM4_ENCRYPT = 1;     // mode of sm4_crypt_cbc; anything else decrypts
inline constexpr int SM4_DECRYPT = 0;

extern const uint8_t SboxTable[256];
extern const uint64_t CK[32];

// Writes the 32 encryption round keys into sk[0..31].
void sm4_setkey(uint64_t *sk, const uint8_t key[16]);
// Fills all 64 entries: encryption keys, then the decryption order.
void sm4_set_key(uint64_t *sk, const uint8_t key[16]);
// Transforms one block with the 32 round keys at rk (the schedule encrypts,
// schedule + 32 decrypts); input and output may be the same block.
void sm4_one_round(const uint64_t *rk, const uint8_t input[16], uint8_t output[16]);
// Encrypts block by block; `mode` is not consulted.
void sm4_crypt_ecb(const uint64_t *sk, int mode, size_t length, const uint8_t *input,
                   uint8_t *output);
// CBC; mode SM4_ENCRYPT encrypts, any other decrypts. iv is left holding the
// last ciphertext block. input and output may be the same area.
void sm4_crypt_cbc(const uint64_t *sk, int mode, size_t length, uint8_t iv[16],
                   const uint8_t *input, uint8_t *output);
// CBC in place; the caller's iv is not changed.
void sm4_encrypt(const uint64_t *sk, const uint8_t iv[16], uint8_t *buf, size_t length);
void sm4_decrypt(const uint64_t *sk, const uint8_t iv[16], uint8_t *buf, size_t length);
