// The mode word: bits 0-7 the cipher (4 key size by key length, 6 AES-128,
// 7 AES-192, 8 AES-256), 0xF00 the chaining, 0xF000 the padding. The key
// is copied into 32 zeroed bytes, so a short key is padded with zeros; the
// vector is 16 zero bytes unless one of at least 16 bytes is given. Both
// are the caller's choice: nothing here holds a key of its own.
#include "pl/builtins/bldin_crypt.h"

#include <cstring>
#include <vector>

#include "pl/builtins/bldin_util.h"
#include "text/aes_modes.h"
#include "types/zm_var.h"

namespace {

constexpr int32_t kChainMask = 0xF00;
constexpr int32_t kPadMask = 0xF000;
constexpr int32_t kCipherMask = 0xFF;
constexpr int32_t kCipherByLen = 4, kAes128 = 6, kAes192 = 7, kAes256 = 8;
constexpr uint32_t kKeyMax = 32;
constexpr uint32_t kBlock = 16;

int key_bits(int32_t cipher, uint32_t key_len) {
  switch (cipher) {
    case kCipherByLen:
      if (key_len <= 16) return 128;
      if (key_len <= 24) return 192;
      if (key_len <= kKeyMax) return 256;
      break;
    case kAes128: return 128;
    case kAes192: return 192;
    case kAes256: return 256;
    default: break;
  }
  bldin_arg_error();
}

void aes_call(ZMVar *args, ZMVar *res, int encrypt) {
  const ZMVar *data = &args[0], *mode = &args[1], *key = &args[2], *ivarg = &args[3];
  if (var_is_null(data)) return;
  uint32_t len = var_len(data);
  if (len == 0) {
    bldin_set_bytes(res, nullptr, 0);
    return;
  }
  if (var_is_null(mode) || var_is_null(key) || var_len(key) == 0) bldin_arg_error();
  uint8_t kbuf[kKeyMax]{};
  uint32_t klen = var_len(key);
  memcpy(kbuf, var_ptr(key), klen < kKeyMax ? klen : kKeyMax);
  uint8_t iv[kBlock]{};
  if (!var_is_null(ivarg) && var_len(ivarg) >= kBlock) memcpy(iv, var_ptr(ivarg), kBlock);

  int32_t m = var_get<int32_t>(mode);
  int chain = m & kChainMask, pad = m & kPadMask;
  if (chain == 0 || pad == 0) bldin_arg_error();
  AesKey k{};
  if (zm_aes_set_key(&k, kbuf, key_bits(m & kCipherMask, klen)) != 0) bldin_arg_error();

  std::vector<uint8_t> out(len + kBlock);
  int n = zm_aes_encrypt((const uint8_t *)var_ptr(data), out.data(), (int)len, &k, iv, encrypt, chain, pad);
  bldin_set_bytes(res, out.data(), n > 0 ? (uint32_t)n : 0);
}

}  // namespace

void bldin_enctypt1(ZMVar *args, ZMVar *res) { aes_call(args, res, 1); }
void bldin_dectypt1(ZMVar *args, ZMVar *res) { aes_call(args, res, 0); }
