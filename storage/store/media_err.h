// Media errors of tablespaces and blocks, handled on the system
// maintenance thread (event kinds 2 and 8 of the event centre) or by the
// caller that declares a tablespace invalid.
//
// A failed tablespace is marked once (its flag is tested and set under
// space_cata_lock and kept in the control file). A node alone, or any
// node whose system tablespace fails, stops at once with exit status 3
// after a "MEDIA_ERR" event line, so the watchdog does not start it
// again: what was acknowledged is in the redo log, and recovery replays
// it once the media is mended. Otherwise the node gives up its copies on
// the failed media (copy state 3 and the media-error bit, saved with log),
// tells the masters of their global stores and takes a checkpoint.
//
// The walks over every record run beside creation and drops: each record
// is checked and given up holding the system space's mutex and its latch
// (store.h), taken record by record; notices and calls to the cluster go
// out with neither held.
//
// Notice message (cluster message kind 25, notice kind 6), one per master
// group of the listed global stores, posted through the cluster door
// (store_drop.h); the transport fills the rest of the common header:
//   2  u8  message kind 25        16 u32 total length, 32 + 8 * pairs
//   24 i32 notice kind 6          28 i32 payload cursor: the end of the pairs
//   32 (u32 gsto_no, u32 store_no) pairs
// A message holds as many pairs as the cluster's message room allows;
// a full one is posted and another opened for the same group.
#pragma once

#include <cstdint>

inline constexpr int MSG_MEDIA_NOTICE = 25;
inline constexpr int NOTICE_MEDIA_ERR = 6;
inline constexpr int NOTICE_HEAD = 32;
inline constexpr int NOTICE_PAIR = 8;

void on_space_error_batch(int space, int blk);
void on_block_error(int space, int blk);
void on_space_error(int space);
// Registers the two handlers with the event centre.
void init_media_err();
