// Internals of the deadlock checker shared by gdl_chk.cpp and
// gdl_node.cpp: the master's records and the wire layout of kinds 35-38.
//
// Master records (acting master; every field under chk_tab_lock):
//   ResWaiter  one per reported thread, in waiter_queue (appended), known
//              by (node_id, thd_id); `waiting` and `depended` mean
//              something only during one check
//   ResItem    one per owned resource (res_node, res_id) in chk_table,
//              new items at the head of their bucket's chain
//   ResOwner   a waiter on an item's owner list, new links at the head
// Records come from the pool dlock_chk_mem ("DLCHK_MEM" in the monitor).
#pragma once

#include <cstdint>

#include "base/mutex.h"

struct MemCtx;
struct MsgBuff;

// Kind 35: fields before the ids; further fragments repeat bytes 0-39.
inline constexpr uint32_t GDL_OWN_NODE = 24;      // u16 waiting thread's node
inline constexpr uint32_t GDL_OWN_SEQ = 26;       // u16 wait number
inline constexpr uint32_t GDL_OWN_THD = 28;       // i32 thd_id
inline constexpr uint32_t GDL_OWN_RES_NODE = 32;  // u32 node of the listed locks
inline constexpr uint32_t GDL_OWN_POS = 36;       // i32 read position
inline constexpr uint32_t GDL_OWN_HEAD = 40;      // fragment header size
inline constexpr uint32_t GDL_OWN_COUNT = 40;     // i32 n (first fragment)
inline constexpr uint32_t GDL_OWN_IDS = 44;       // n x u64
// Kind 36.
inline constexpr uint32_t GDL_WAIT_NODE = 24;     // u16
inline constexpr uint32_t GDL_WAIT_RES_NODE = 26; // u16, 0 for a global id
inline constexpr uint32_t GDL_WAIT_THD = 28;      // i32
inline constexpr uint32_t GDL_WAIT_ID = 32;       // u64
inline constexpr uint32_t GDL_WAIT_SEQ = 40;      // u16 wait number
inline constexpr uint32_t GDL_WAIT_LEN = 48;
// Kinds 37 and 38.
inline constexpr uint32_t GDL_THD = 24;           // i32
inline constexpr uint32_t GDL_THD_LEN = 28;
inline constexpr uint32_t GDL_KILL_SEQ = 28;      // u16 wait number (kind 38)
inline constexpr uint32_t GDL_KILL_LEN = 32;

inline constexpr int MSG_GDL_WAIT = 36;
inline constexpr int MSG_GDL_CANCEL = 37;
inline constexpr int MSG_GDL_KILL = 38;

struct ResWaiter {
  ResWaiter *prev, *next;
  uint16_t node_id;
  uint16_t res_node;
  uint64_t res_id;
  int32_t thd_id;
  uint16_t seq;         // wait number of the reports recorded
  int16_t waiting;
  int16_t depended;
  int64_t report_time;  // sys_time of the first report of the current wait
  int64_t touch_time;   // sys_time of the last report of either kind
  uint32_t mark;        // visit mark of the cycle search in one check
};

struct ResOwner {
  ResOwner *next;
  ResWaiter *waiter;
};

struct ResItem {
  ResItem *next;
  ResOwner *owners;
  uint16_t res_node;
  uint64_t res_id;
};

extern Mutex chk_tab_lock;

// Where the checker's messages go: udp_post_msg by default (kinds 35-37
// to the acting master, 38 to the victim's node). Tests capture here.
using GdlPostFn = void (*)(uint16_t dst, MsgBuff *b);
// Filled by: none: a seam; its default is udp_post_msg, and only tests
// replace it.
void set_gdl_post_fn(GdlPostFn fn);
void gdl_post(uint16_t dst, MsgBuff *b);
// Zeroes the first `len` bytes and fills the common header of a message
// from this node to `dst`.
void gdl_head_init(MsgBuff *b, int kind, uint16_t dst, uint32_t len);

// Counts for tests and the monitor: reported threads, owned items and the
// killed waits remembered the master holds.
int32_t gdl_killed_count() EXCLUDES(chk_tab_lock);
int32_t gdl_waiter_count() EXCLUDES(chk_tab_lock);
int32_t gdl_item_count() EXCLUDES(chk_tab_lock);
// Drops every record (tests).
void gdl_clear_table() EXCLUDES(chk_tab_lock);

// The master's pool, lock, queue and table of `size` buckets.
void init_gdl_table(uint32_t size);
