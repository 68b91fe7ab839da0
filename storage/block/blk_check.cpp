// check_block: repair of the directory and free_size of a slotted block,
// for repair and diagnosis tools (the server does not call it). Every
// change is traced under "BLK_ERR".
#include "runtime/log.h"
#include "storage/block/block.h"

bool check_block(uint32_t store_no, int16_t blk_no, int32_t blk_sn, Block *b) {
  int nslots = blk_slot_num(b);
  int d = g_blk_size - 4 * nslots;
  if (nslots == 0 || d <= SLOT_HEAD_SIZE) {
    memset(blk_bytes(b) + SLOT_HEAD_SIZE, 0, (size_t)(g_blk_size - SLOT_HEAD_SIZE));
    set_blk_slot_num(b, 0);
    set_blk_free_size(b, (uint16_t)(g_blk_size - SLOT_HEAD_SIZE));
    reg_sys_trace("BLK_ERR", "Tup num error(STORE_NO=%d,BLK_NO=%d,BLK_SN=%d)", (int)store_no,
                  (int)blk_no, blk_sn);
    return true;
  }
  bool changed = false;
  for (int i = 0; i < nslots; ++i) {
    uint32_t w = blk_slot_word(b, i);
    int end = (int)(w & SLOT_OFF_MASK) + (int)((w >> 16) & 0x7FFF);
    if (end > d) {
      reg_sys_trace("BLK_ERR", "Row len error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)",
                    (int)store_no, (int)blk_no, blk_sn, i + 1);
      // A row that also runs past the rows' end cannot be compacted away:
      // its slot is only marked empty; step 3 settles free_size.
      if (end <= blk_used_end(b))
        blk_delete_nth_tup(b, i);
      else
        set_blk_slot_word(b, i, (w & SLOT_OFF_MASK) | SLOT_EMPTY);
      changed = true;
    }
  }
  int used = SLOT_HEAD_SIZE;
  for (int i = 0; i < nslots; ++i) {
    uint32_t w = blk_slot_word(b, i);
    int end = (int)(w & SLOT_OFF_MASK) + (int)((w >> 16) & 0x7FFF);
    if (end > used) used = end;
  }
  if (blk_free_size(b) != d - used) {
    reg_sys_trace("BLK_ERR", "Free size error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d)", (int)store_no,
                  (int)blk_no, blk_sn);
    set_blk_free_size(b, (uint16_t)(d - used));
    return true;
  }
  return changed;
}
