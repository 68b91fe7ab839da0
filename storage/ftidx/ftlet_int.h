// Internal to the ftlet modules (storage/ftidx/ftlet_*.cpp): block
// formatting and the block and row changes that the writers, the replay
// and the copies share. Other folders include ftlet.h.
#pragma once

#include <cstdint>

#include "storage/block/block.h"
#include "storage/btree/bt_int.h"

// Blocks 0 and 1 as a fresh tree, both of version v, redo position pos.
void ft_format_blocks(Store *sto, uint64_t v, uint64_t pos);
// Keeps the first `keep` rows of the block, next link `next`.
void ft_cut_block(const Store *sto, Block *b, int keep, int16_t next);
// The block cleared and written from a head of l1 bytes and a slot
// directory of l2 bytes.
void ft_write_image(const Store *sto, Block *b, const uint8_t *head, int l1, const uint8_t *slots, int l2);
// Marks a live item `item` of the row deleted; false when there is none.
bool ft_mark_item(uint8_t *row, int item);
// The row at `slot` and its length, null when the slot holds none.
const uint8_t *ft_row_at(const Block *b, int slot, int *len);
// Raises 329 at level 3 for block `blk` after reporting the store error
// (an unusable store, a delete or read descent past its bound).
[[noreturn]] void ft_blk_error3(const Store *sto, int blk);
// The copy state under the record latch.
int ft_major_state(const Store *sto);
