// Block records of a system backup's data-file entry: the block image
// without its free gap, and the image rebuilt from a record.
//
// Record after the i4 block number, by the block's type (bit 7 masked):
//   1-13   i2 head length h = size - 4 * slots - free, i2 free size, h bytes
//          from the start, 4 * slots bytes from the end (slot directory)
//   14-16  i2 -1, i2 l = size - free, l bytes from the start
//   all zero (type 0, no slots) i2 -2
//   other  i2 0, the whole block
// A block whose lengths do not add up, or whose image is enciphered,
// goes whole. The gap and the tails are zero in a rebuilt block.
#pragma once

#include <cstdint>

// The record of `blk` (size bytes) into `out` (at least size + 4 bytes);
// its length.
int sys_blk_record(const uint8_t *blk, int size, uint8_t *out);

// Reads a record (after its block number) through `rd` into `blk`;
// raises 822 on a length that cannot be before any byte of the block is
// read, and on a record cut short.
class BackupFile;
void sys_blk_read(BackupFile *f, uint8_t *blk, int size);
