// Remote unique and foreign-key checks on heap stores: a run of candidate
// row positions of one global store re-checked on the node that holds its
// major copy, inside the caller's transaction (so the check waits for
// uncommitted writers there on the caller's behalf). The frame is
// rfc_frame.h; after the transaction header:
//
//   u32 sto_no     local store of the major copy on the target
//   i32 count      to - from, then count i64 positions
//   key image      u16 length 8 + 32 n, then: i32 n, 4 zero bytes, and per
//                  key field a 32-byte slot (i32 type id, 4 zero bytes, u32
//                  length word with its flags, u32 0, 8 bytes the value
//                  when inline else 0, 8 zero bytes)
//   out of line    for each slot flagged out of line, in order: u16 length
//                  (the slot's), then the bytes
//   key columns    u16 length 4 n, then n i32 row column numbers
//
// Reply: i32 result (heap_key_check.h). Replies carry no sync report. The
// character set is not sent: the target's worker compares in the server's.
// A store not in use on the target is 847 at level 7 (the caller re-reads
// the entry and checks the run again, as often as it retries 1132); a key
// of more than 64 fields, a slot length over 8 bytes not flagged out of
// line, an out-of-line value or a column list whose length is not the
// slot's or the key's: 570 at level 3.
#pragma once

#include <cstdint>

#include "storage/btree/bt_search.h"

int rfc_heap_chk_uk(uint16_t node, uint32_t sto_no, const XVector1K &poss, int from, int to, const Key *key,
                    const int32_t *cols);
int rfc_heap_chk_fk(uint16_t node, uint32_t sto_no, const XVector1K &poss, int from, int to, const Key *key,
                    const int32_t *cols);

// Registers the receivers of codes 70 and 71.
void init_rfc_heap_chk();
