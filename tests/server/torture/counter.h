// The torture node's own change kind with undo, so that crash recovery's
// rollback is exercised for real: a u64 counter slot in block 0 of a
// counter store per thread (global number CNT_TAG + thread), set inside a
// transaction with an undo item first and a redo record after. Test code:
// the kinds are registered by the node at its start, before recovery.
//
// Counter block: a heap block whose one row holds CNT_SLOTS entries of
// 16 bytes: u64 value, u64 id of the transaction that wrote it.
// Redo record, kind XK_TORTURE_CNT (81, a kind no part uses), 48 bytes:
//   16 u32 space   20 u32 block in the space   24 u16 byte offset in the
//   block   32 u64 value   40 u64 writer
// Undo item, kind UK_TORTURE_CNT, 64 bytes: the 36-byte head (its
// kind-specific bytes 8-15 the magic "TORTCNT" and a zero), then
//   36 u32 space   40 u32 block   44 u16 byte offset   48 u64 old value
//   56 u64 old writer
// The kind must be one the undo walks and the recovery's search for a
// log's last item take as an item (101-113); the node uses the one of the
// catalog's cached objects, which nothing of the node writes. When the
// catalog registers its own routine at start-up, this test kind must
// move. Items without the magic are left alone.
//
// Values: a transaction of seq s writes s into each slot of cnt_slots(s);
// one that will not commit writes s | CNT_DOOMED. After a restart no slot
// holds a doomed value, every slot holds at least its last acknowledged
// value, and a value above it is the work of a committed transaction (its
// writer visible to a new snapshot) present in every slot it wrote; such
// a change (committed, its ACK lines lost with the kill) is acknowledged
// by the verify itself, so later rounds expect it (check_counters).
//
// Acknowledgements (ack.h lines): a committed counter change is
//   {thread, s, counter store, CNT_ACK_BLK(slot), tid, commit clock};
// the open transaction of the holder thread (one per node, kept open
// until the work stops) is {holder, s, CNT_OPEN_STORE, CNT_OPEN_BLK, tid,
// 0}, printed once its changes are on disk, and {.., s + 1, .., 0, 0}
// once it ended; after a crash an open one must be invisible.
#pragma once

#include <cstdint>
#include <vector>

#include "server/torture/ack.h"

struct Store;

namespace torture {

inline constexpr uint32_t CNT_TAG = 0x43000000u;
inline constexpr int CNT_SLOTS = 64;
inline constexpr uint16_t XK_TORTURE_CNT = 81;
inline constexpr uint16_t UK_TORTURE_CNT = 113;
inline constexpr char CNT_MAGIC[8] = "TORTCNT";
inline constexpr uint64_t CNT_DOOMED = 1ull << 63;
inline constexpr uint32_t CNT_OPEN_STORE = 0xFFFFFFFFu;
inline constexpr int CNT_OPEN_BLK = -1000;
inline constexpr int CNT_ACK_BLK(int slot) { return -1 - slot; }
inline bool is_cnt_ack(const Ack &a) { return a.blk < 0; }

// The slots transaction seq s changes (1 to 3 distinct slots).
std::vector<int> cnt_slots(uint64_t s);

// Registers the redo and undo kinds (before the roll-forward).
void register_counter_kinds();

// Thread t's counter store, made (with its block formatted) inside the
// current transaction when it has none; null when it cannot be had.
const Store *counter_store(int thread);
// Sets a slot inside the current transaction.
void set_counter(const Store *s, int slot, uint64_t v);

// Check 5 of the verify: the counters against their acknowledgements,
// and the visibility of what they acknowledge. Prints VERIFY FAIL lines;
// returns the findings.
int check_counters(const std::vector<Ack> &acks, uint64_t round);

}  // namespace torture
