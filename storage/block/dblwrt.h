// Guard against half-written blocks. A buffered write of a block is copied
// into the page cache page by page, and the kernel gives up between pages
// when the process gets a fatal signal: a process killed inside a block
// write can leave that block half new, half old, its checksum wrong, and
// the next start fails on it. So every block of the shared pool is first
// written whole into a slot of "DBLWRT.SYS" beside the control file, and
// only then in place; the slot stays taken until the write in place has
// ended. A block always uses the same slot (by its space and number), so
// a slot holds the last write begun of each block it names unless a later
// block took it, which it can only do after that write ended.
//
// A power cut also drops or tears writes the kernel had not synced, the
// slot's and the block's alike. So the slots of a batch are synced before
// any of its writes in place begins (dblwrt_sync), and a slot is written
// over only once the write in place it guarded is durable: a full sync of
// the data files (a checkpoint) since, or else a sync of that block's
// file first. At start-up,
// before any block is read, `repair_torn_blks` writes back in place every
// slot whose block holds the slot's first sector but not all of it: that
// write was cut (by a kill, between pages; by a power cut, between
// sectors), and its image (written after its redo was durable) is what it
// would have left.
//
// A block that every opening of its space builds afresh before anything
// reads it (a temporary space's bitmap chunk) needs no slot: what a cut
// write left of it is never read back.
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
// The same without waiting or syncing: DW_SLOT_BUSY while another block's
// write holds the slot or the last write it guarded may not be durable
// (a batch issues what it holds, waits for such slots with
// dblwrt_wait_free and takes them with dblwrt_put_free, so that one sync
// of a data file makes all their last writes durable at once).
inline constexpr int DW_SLOT_BUSY = -2;
int dblwrt_try_put(uint32_t space, uint32_t blk, const void *img, int len);
// Without waiting, but syncing the data file of the slot's last write
// first when that write may not be durable; DW_SLOT_BUSY while held.
int dblwrt_put_free(uint32_t space, uint32_t blk, const void *img, int len);
// Waits while the slot of block `blk` of `space` is held by a write.
void dblwrt_wait_free(uint32_t space, uint32_t blk);
// Makes the slots written so far durable; called once per batch of block
// writes before any of them is written in place (a power cut drops or
// tears writes the kernel had not synced, and could tear a slot and its
// block alike). A failed sync is traced once: those writes go on
// unguarded against a power cut, as a failed slot write does.
void dblwrt_sync();
// Gives back a slot dblwrt_put returned; -1 does nothing.
void dblwrt_done(int slot);
// Off while a new database is created: a crash before its creation is
// durable makes it anew from nothing, so no block written meanwhile is
// ever read back and none needs a slot (dblwrt_put answers -1). Turning
// it on again does not wait for the writes begun without it: the caller
// waits for them and syncs the data files before the creation counts as
// done. Start-up thread only (writers read the switch as they start).
void dblwrt_set_guard(bool on);

// Start-up, once the spaces are open and before any of their blocks is
// read: opens the slot file and writes back in place, synced, each block
// whose write was cut (see above). Returns how many were written back.
int repair_torn_blks();
