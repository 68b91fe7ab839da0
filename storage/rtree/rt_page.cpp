// Block rewrites of rtlets shared by the live path, the replay and the
// copies (rtree.h).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/block/block.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"

// Keeps entries in fixed-size slots from slot 0 up, with the slot count and the free bytes updated
// together; rt_blk_ok tests exactly that relation. rt_format_blk comes first on a block, since
// rt_append and rt_put_at take the entry size from the type it sets. The reformat zeroes
// everything except the top bit of header byte 10, which shares its byte with the type.
void rt_format_blk(const Store *sto, Block *b, int type) {
  uint8_t mark = blk_bytes(b)[10] & 0x80;
  memset(b, 0, (size_t)g_blk_size);
  blk_bytes(b)[10] = (uint8_t)(mark | (type & 0x7F));
  set_blk_encryptor(b, sto->encry_id);
  set_blk_free_size(b, (uint16_t)(g_blk_size - RT_HEAD));
}

bool rt_append(Block *b, const void *entry) {
  int s = rt_entry_size(blk_type(b));
  int n = blk_slot_num(b);
  if (blk_free_size(b) < s) return false;
  memcpy(rt_entry(b, n, s), entry, (size_t)s);
  set_blk_slot_num(b, (uint16_t)(n + 1));
  set_blk_free_size(b, (uint16_t)(blk_free_size(b) - s));
  return true;
}

void rt_put_at(Block *b, int slot, const void *entry) {
  int s = rt_entry_size(blk_type(b));
  memcpy(rt_entry(b, slot, s), entry, (size_t)s);
  if (slot >= blk_slot_num(b)) {
    // The free bytes follow the count, whatever the gap: the checksum and
    // every reader rely on the invariant.
    set_blk_slot_num(b, (uint16_t)(slot + 1));
    set_blk_free_size(b, (uint16_t)(g_blk_size - RT_HEAD - (slot + 1) * s));
  }
}

Rect rt_blk_rect(const Block *b) {
  int s = rt_entry_size(blk_type(b));
  // Starts from entry 0 without looking at the count, so the caller must make sure that the block
  // holds an entry; rtlet_rebuild_nlblks does so before calling.
  Rect r = rt_entry_rect(b, 0, s);
  for (int i = 1, n = blk_slot_num(b); i < n; ++i) r = rect_cover(r, rt_entry_rect(b, i, s));
  return r;
}

bool rt_blk_ok(const Block *b) {
  int t = blk_type(b);
  if (t != RT_LEAF && t != RT_NLEAF) return false;
  return (int)blk_free_size(b) == g_blk_size - RT_HEAD - (int)blk_slot_num(b) * rt_entry_size(t);
}

uint8_t *get_rtlet_info(uint16_t, uint32_t store_no) {
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  auto *d = (uint8_t *)mc_alloc0(curr_mem(), RTLET_DESC_LEN);
  uint32_t g = s->gsto_no;
  memcpy(d, &g, 4);
  return d;
}
