// Guard against half-written blocks. A buffered write of a block is copied
// into the page cache page by page, and the kernel gives up between pages
// when the process gets a fatal signal: a process killed inside a block
// write can leave that block half new, half old, its checksum wrong, and
// the next start fails on it. So every block of the shared pool is first
// written whole into a slot of "DBLWRT.SYS" beside the control file, and
// only then in place; the slot stays taken until the write in place has
// ended. A block always uses the same slot (by its space and number), so
// a slot holds the last write begun of each block it names unless a later
// block took it, which it can only do after that write ended. At start-up,
// before any block is read, `repair_torn_blks` writes back in place every
// slot whose block holds the slot's first page but not all of it: that
// write was cut, and its image (written after its redo was durable) is
// what it would have left.
//
// Concurrency: slots are taken and given back under one mutex; a writer
// whose slot is taken waits for it. Opening and closing happen while no
// block is written (start-up, shutdown, tests).
#pragma once

#include <cstdint>

// Opens the slot file beside the control file, making it when missing;
// `fresh` empties it (a database being created).
void open_dblwrt(bool fresh);
void close_dblwrt();

// Writes the image of block `blk` of `space` into its slot, first waiting
// while another block's write holds it. Returns the slot, to give back
// with dblwrt_done once the write in place has ended; -1 when nothing was
// written (no slot file, or its write failed: the slot's older image is
// spoilt or wiped and the block is written unguarded, as before the file
// existed).
int dblwrt_put(uint32_t space, uint32_t blk, const void *img, int len);
// Gives back a slot dblwrt_put returned; -1 does nothing.
void dblwrt_done(int slot);

// Start-up, once the spaces are open and before any of their blocks is
// read: opens the slot file and writes back in place, synced, each block
// whose write was cut (see above). Returns how many were written back.
int repair_torn_blks();
