// Block checksums and the CRC-16/XMODEM routine (also used by the cluster
// transport on message headers), and the whole-block XOR hooks.
//
// Bytes covered by the block checksum, by t = blk_type & 0x7F:
//   1-13   0 .. used_end, then the slot directory (free space skipped);
//   14-16  0 .. g_blk_size - free_size;
//   other  the whole block.
// blk_cksum is 0 while the checksum is computed.
#include "storage/block/block.h"
#include "storage/door_fn.h"

namespace {

// CRC-16 remainders of polynomial 0x1021, most significant bit first.
struct CrcTab {
  uint32_t t[256];
  constexpr CrcTab() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 8;
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
      t[i] = c & 0xFFFF;
    }
  }
};
constexpr CrcTab crctttab;

inline uint32_t crc_step(uint32_t c, const uint8_t *p, int n) {
  for (int i = 0; i < n; ++i) c = ((c << 8) ^ crctttab.t[((c >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
  return c;
}

// R-tree leaves (14) hold 40-byte entries, branches (16) 34-byte ones.
int entry_size(int t) { return t == 16 ? 34 : 40; }

// The checksum over the covered bytes; false when the header makes the
// covered area impossible (a damaged block).
bool blk_sum(const Block *b, uint32_t *out) {
  const uint8_t *p = blk_bytes(b);
  int t = blk_type(b);
  if (t >= 1 && t <= 13) {
    int end = blk_used_end(b);
    int dir = 4 * (int)blk_slot_num(b);
    if (end < SLOT_HEAD_SIZE || dir > g_blk_size - SLOT_HEAD_SIZE) return false;
    *out = crc_step(crc_step(0, p, end), p + g_blk_size - dir, dir);
    return true;
  }
  if (t >= 14 && t <= 16) {
    int free_size = blk_free_size(b);
    if ((int)blk_slot_num(b) * entry_size(t) != g_blk_size - SLOT_HEAD_SIZE - free_size) return false;
    *out = crc_step(0, p, g_blk_size - free_size);
    return true;
  }
  *out = crc_step(0, p, g_blk_size);
  return true;
}

// Set when the encryptors start (door_fn.h).
DoorFn<EncryptKeyFn> key_fn;

// XOR of offsets 24 .. used_end with the key taken cyclically (period 340).
void xor_rows(Block *b, const uint8_t *key) {
  uint8_t *p = blk_bytes(b);
  int end = blk_used_end(b);
  if (end > g_blk_size) end = g_blk_size;
  for (int i = SLOT_HEAD_SIZE, k = 0; i < end; ++i, k = (k + 1) % 340) p[i] ^= key[k];
}

}  // namespace

uint32_t crc(const void *data, int len) { return crc_step(0, (const uint8_t *)data, len); }

void block_crc(Block *b) {
  set_blk_cksum(b, 0);
  uint32_t c;
  // A damaged header is summed whole; check_blk refuses it anyway.
  if (!blk_sum(b, &c)) c = crc_step(0, blk_bytes(b), g_blk_size);
  set_blk_cksum(b, (uint16_t)c);
}

bool check_blk(Block *b) {
  uint16_t stored = blk_cksum(b);
  set_blk_cksum(b, 0);
  uint32_t c;
  return blk_sum(b, &c) && (uint16_t)c == stored;
}

void set_encrypt_key_fn(EncryptKeyFn fn) { key_fn = fn; }

void encrypt_blk(int id, Block *b) {
  auto fn = key_fn.get();
  const uint8_t *key = fn ? fn(id) : nullptr;
  if (!key) return;
  set_blk_encryptor(b, id);
  xor_rows(b, key);
}

void decrypt_blk(Block *b) {
  auto fn = key_fn.get();
  const uint8_t *key = fn ? fn(blk_encryptor(b)) : nullptr;
  if (!key) return;
  set_blk_encryptor(b, 0);
  xor_rows(b, key);
}

EncryptKeyFn encrypt_key_fn_now() { return key_fn.get(); }
