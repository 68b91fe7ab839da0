// AES in four chaining modes with a padding rule for the final block, over
// libcrypto's EVP ciphers. Entry point: zm_aes_encrypt, which the built-in
// ENCRYPT/DECRYPT procedures call with the mode and padding codes they were
// given.
//
//   AesKey k;  zm_aes_set_key(&k, raw, 256);
//   n = zm_aes_encrypt(in, out, len, &k, iv, 1, AES_MODE_CBC, AES_PAD_COUNT);
//
// Encryption transforms the whole blocks of the input, pads the 0..15-byte
// tail into one more block (or none, as the padding code says) and returns
// the output length; the output area must hold length + 16 bytes.
// Decryption transforms the whole blocks, ignores a shorter tail and
// returns their length less the padding found in the last block; input
// without a whole block is refused (0, nothing written), since there is no
// block to unpad.
//
// An unknown mode or padding code, or a key not made by zm_aes_set_key,
// writes nothing and returns 0. Malformed padding is not reported (count
// padding above 16 drops nothing; zero padding cannot tell data zeros from
// padding). libcrypto fails only when it cannot allocate: that raises the
// out-of-memory error.
//
// iv (16 bytes) is read and left holding the chaining value for a next
// call in CBC, CFB and OFB; counter is the byte position inside the
// current feedback block of CFB and OFB (0 at a block boundary).
//
// Concurrency: no state besides the caller's key, iv and counter.
#pragma once

#include <cstdint>

inline constexpr int AES_MODE_CBC = 0x100;
inline constexpr int AES_MODE_CFB = 0x200;  // 128-bit feedback
inline constexpr int AES_MODE_ECB = 0x300;
inline constexpr int AES_MODE_OFB = 0x400;  // 128-bit feedback

inline constexpr int AES_PAD_COUNT = 0x1000;   // k bytes of value k; always a block
inline constexpr int AES_PAD_ZERO = 0x2000;    // zeros; no block when r = 0
inline constexpr int AES_PAD_ZERO2 = 0x3000;   // the same as AES_PAD_ZERO
inline constexpr int AES_PAD_MARKED = 0x4000;  // k - 1 bytes 0xFF, then k; always a block

// A 128-, 192- or 256-bit key. One key serves both directions of every mode.
struct AesKey {
  uint8_t bytes[32];
  int bits;
};

// 0, or -1 (key left unusable) for another size.
int zm_aes_set_key(AesKey *key, const uint8_t *bytes, int bits);

int zm_aes_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                   uint8_t iv[16], int encrypt, int mode, int padding);

int zm_cbc_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                   uint8_t iv[16], int encrypt, int padding);
int zm_cfb128_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                      uint8_t iv[16], int *counter, int encrypt, int padding);
int zm_ofb128_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                      uint8_t iv[16], int *counter, int encrypt, int padding);
int zm_ecb_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                   int encrypt, int padding);

// Plain CFB with 8-bit and 1-bit feedback over all length bytes, no padding;
// returns length. counter is not consulted (the feedback unit is below a
// block).
int zm_cfb8_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                    uint8_t iv[16], int *counter, int encrypt);
int zm_cfb1_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                    uint8_t iv[16], int *counter, int encrypt);

// Pads the 16-byte block after its first `filled` bytes; returns the bytes
// written, 0 meaning no padding block.
int AES_pad_data(uint8_t block[16], int filled, int padding);
// The bytes to drop from the end of decrypted output whose last 16 bytes are
// block; count and marked padding zero the bytes they drop.
int AES_unpad_data(uint8_t block[16], int padding);
