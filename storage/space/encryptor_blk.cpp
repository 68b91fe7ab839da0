// The block transformation of the encryptors, encrypt_blk and decrypt_blk
// (one self-inverse transformation), which the block I/O calls through
// storage/encry_if.h.
//
// Per-block key text, in this order: the encryptor's key; the letter
// 'A' + space mod 26; the block number mod 999983 in decimal; the letter
// 'a' + block number mod 26; the block's checksum field (u16 at offset 8)
// in decimal; the space number in decimal. The generator takes at most 32
// bytes of it, rounded down to a multiple of 4 (text/turing.h), so with a
// key of 32 or more characters every block gets the same keystream.
//
// Bytes 0-11 (version, checksum, type, encryptor) stay clear, so a reader
// rebuilds the same key text from the stored checksum. Byte 12 + i with
// keystream byte i: a zero byte stays; otherwise b XOR s, unless that is 0
// (b equal to s), when b stays. Either way applying it twice gives b back.
//
// Each call keys its own generator on the stack (about 4 KB) and draws
// 340 keystream bytes at a time, 25 draws for an 8 KB block; nothing is
// cached between blocks. Key material is wiped before returning.
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "storage/block/block.h"
#include "storage/space/encryptor.h"
#include "storage/space/encryptor_int.h"
#include "text/turing.h"

namespace {

constexpr uint32_t BLK_NO_MODULUS = 999983;

// The key text of one block; returns its length. `key` may be null (an
// encryptor unknown here: the text is made without it).
int block_key_text(char *out, size_t size, const EncryEntry *e, uint16_t space, int blk_no, uint16_t cksum) {
  int n = 0;
  if (e) {
    memcpy(out, e->key, e->key_len);
    n = e->key_len;
  }
  uint32_t blk = (uint32_t)blk_no;
  int m = snprintf(out + n, size - (size_t)n, "%c%u%c%u%u", (char)('A' + space % 26), blk % BLK_NO_MODULUS,
                   (char)('a' + blk % 26), (unsigned)cksum, (unsigned)space);
  return n + (m > 0 ? m : 0);
}

void transform(Block *blk, int len, uint16_t space, int blk_no, bool decrypt) {
  if (len <= BLK_HEAD_SIZE) return;
  int id = blk_encryptor(blk);
  if (id == 0) return;
  const EncryEntry *e = ready_entry(id);
  if (!e) {
    // A block that names an encryptor this node does not know cannot be
    // read; on the write path nothing may raise, and the image is still
    // never written in the clear.
    if (decrypt) zm_raise(ERROR, ERR_ENCRY_NOT_EXIST, id);
    reg_sys_trace("ENCRY_ERR", "block %d of space %d written with unknown encryptor %d", blk_no, (int)space, id);
  }
  char text[ENCRY_KEY_MAX + 40];
  int tlen = block_key_text(text, sizeof text, e, space, blk_no, blk_cksum(blk));
  TuringCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  turing_key(&ctx, (const uint8_t *)text, tlen);
  turing_IV(&ctx, nullptr, 0);
  uint8_t ks[TURING_BLOCK];
  uint8_t *p = blk_bytes(blk) + BLK_HEAD_SIZE;
  int n = len - BLK_HEAD_SIZE;
  for (int i = 0; i < n; ++i) {
    int k = i % TURING_BLOCK;
    if (k == 0) turing_gen(&ctx, ks);
    uint8_t b = p[i];
    if (b == 0) continue;
    uint8_t c = (uint8_t)(b ^ ks[k]);
    if (c != 0) p[i] = c;
  }
  explicit_bzero(text, sizeof text);
  explicit_bzero(ks, sizeof ks);
  explicit_bzero(&ctx, sizeof ctx);
}

}  // namespace

void encrypt_blk(Block *blk, int len, uint16_t space, int blk_no) { transform(blk, len, space, blk_no, false); }

void decrypt_blk(Block *blk, int len, uint16_t space, int blk_no) { transform(blk, len, space, blk_no, true); }

bool encryptor_block_key(int id, uint8_t out[ENCRY_FSTREAM_LEN]) {
  const EncryEntry *e = ready_entry(id);
  if (!e || e->key_len == 0) return false;
  uint8_t text[32];
  for (int i = 0; i < 32; ++i) text[i] = (uint8_t)e->key[i % e->key_len];
  TuringCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  turing_key(&ctx, text, (int)sizeof text);
  turing_IV(&ctx, nullptr, 0);
  static_assert(TURING_BLOCK == ENCRY_FSTREAM_LEN);
  turing_gen(&ctx, out);
  explicit_bzero(text, sizeof text);
  explicit_bzero(&ctx, sizeof ctx);
  return true;
}
