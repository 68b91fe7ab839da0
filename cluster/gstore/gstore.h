// Global stores (gstores): the 88-byte control entry, master groups, the
// per-node gstore cache, the copy choice of readers, and the control area
// a master keeps in its master spaces ("GSYS%d").
//
// Numbering: gstore number n (1 .. 0xBFFFFFFF) belongs to group
// (n - 1) mod G (0-based; G = master_grp_num) and has position
// k = (n - 1) div G in it, so n = g + k*G with g the group counted from 1.
// Group tables, master spaces and group lock ids count groups from 1.
// Numbers above 0xBFFFFFFF are node-local temporary gstores; they never
// enter the cache (see TmpGStoreInfoFn below).
//
// Cache: gstore_tabs[g] (g = 1 .. G) holds up to 65536 pages of 65536
// entries each; a page is allocated zeroed from cata_mem when first
// needed and never freed, so an entry's address stays valid for lock-free
// readers. Position 0 of a group is its control entry: `next_no` is the
// first free number, `lsn` counts growth and releases. Positions 1 .. 199
// are reserved numbers (sys_init_gstore); 200 on start free.
//
// Control area on disk (space number g): the entry of position k lies in
// block k div E, slot k mod E, at byte 12 + 88*slot, E = (g_blk_size-12)/88
// (92 for 8 KiB blocks). `dup_mask` and `dup_sto_no` are written as zero.
//
// Locks, outermost first: the group lock (transaction lock
// GSTO_GRP_LOCK | g, IX for chain changes, X for maintenance passes), the
// gstore lock of the chain's head (GSTO_LOCK | n, X), the master space's
// mutex (all_spaces[g]->mutex: free list, entry 0, in-place changes of
// entries), then a group table's rwlock (writer preference; held only to
// copy an entry or install a page) and `nid_sel_spin` (only while a node
// is chosen, never across a store creation). Block buffers are taken
// under the space mutex.
//
// Readers without a lock: cache_pick_copy_info repeats its copy until no
// write of the table overlapped it (GStoreTab::wr_seq); cache_get_gstore (pointer or copy) may see a torn entry
// while a master writes and is for callers that hold the master's locks or
// only want a hint.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/mutex.h"

// ---------------------------------------------------------------------------
// The entry. Same bytes in the cache, in the master space, in redo records
// and in messages (little-endian, the host's order).
//
//   off  width  field
//     0  u32    gsto_no     0 in an unused entry
//     4  u32    head_no     head: number of the tail; member: the head
//     8  u32    next_no     next of the chain, 0 at the tail; free: next
//                           free; control entry: first free number
//    12  u32    reserved
//    16  u64    obj_id      owner key (database id << 32 | object id)
//    24  2      reserved
//    26  u8     encry_id
//    27  u8     zone_id     bits 0-6 storage zone; bit 7 kept as found
//    28  u8     flags       bit 0 is_head, bits 1-3 store_type, 4-7 split_num
//    29  u8     copies      bits 0-5 store_sta (2 bits per copy), 6-7 store_num
//    30  3*u16  node_id     node_id1..3
//    36  3*u32  store_no    store_no1..3
//    48  u64    dup_mask    read duplicates by node; memory only
//    56  u32    dup_sto_no  this node's read-duplicate store; memory only
//    60  u32    reserved
//    64  u64    lsn         change counter, raised by the master per change
//    72  u64    rep_clock   repair clock, 0 when no repair is open
//    80  u8     rep_flag    copies rebuilt in the open repair
//    81  7      reserved
// ---------------------------------------------------------------------------
struct GStore {
  uint32_t gsto_no;
  uint32_t head_no;
  uint32_t next_no;
  uint32_t rsv12;
  uint64_t obj_id;
  uint8_t rsv24[2];
  uint8_t encry_id;
  uint8_t zone_id;
  uint8_t flags;
  uint8_t copies;
  uint16_t node_id[3];
  uint32_t store_no[3];
  uint64_t dup_mask;
  uint32_t dup_sto_no;
  uint32_t rsv60;
  uint64_t lsn;
  uint64_t rep_clock;
  uint8_t rep_flag;
  uint8_t rsv81[7];

  bool is_head() const { return flags & 1; }
  void set_head(bool on) { flags = (uint8_t)((flags & ~1) | (on ? 1 : 0)); }
  int store_type() const { return (flags >> 1) & 7; }
  void set_store_type(int t) { flags = (uint8_t)((flags & ~0x0E) | ((t & 7) << 1)); }
  int split_num() const { return flags >> 4; }
  void set_split_num(int s) { flags = (uint8_t)((flags & 0x0F) | ((s & 15) << 4)); }
  int store_sta() const { return copies & 0x3F; }
  int copy_sta(int i) const { return (copies >> (2 * i)) & 3; }   // i = 0..2
  void set_copy_sta(int i, int s) {
    copies = (uint8_t)((copies & ~(3 << (2 * i))) | ((s & 3) << (2 * i)));
  }
  int store_num() const { return copies >> 6; }
  void set_store_num(int n) { copies = (uint8_t)((copies & 0x3F) | ((n & 3) << 6)); }
  bool present() const { return store_num() != 0; }
};
static_assert(sizeof(GStore) == 88);
static_assert(offsetof(GStore, head_no) == 4 && offsetof(GStore, next_no) == 8);
static_assert(offsetof(GStore, obj_id) == 16 && offsetof(GStore, encry_id) == 26);
static_assert(offsetof(GStore, zone_id) == 27 && offsetof(GStore, flags) == 28);
static_assert(offsetof(GStore, copies) == 29 && offsetof(GStore, node_id) == 30);
static_assert(offsetof(GStore, store_no) == 36 && offsetof(GStore, dup_mask) == 48);
static_assert(offsetof(GStore, dup_sto_no) == 56 && offsetof(GStore, lsn) == 64);
static_assert(offsetof(GStore, rep_clock) == 72 && offsetof(GStore, rep_flag) == 80);

// Copy states (GStore::copy_sta).
inline constexpr int GSTO_UNSET = 0;
inline constexpr int GSTO_MAJOR = 1;
inline constexpr int GSTO_COPY = 2;
inline constexpr int GSTO_FAILED = 3;

inline constexpr uint32_t GSTO_MAX_NO = 0xBFFFFFFFu;       // above: temporary
inline constexpr uint64_t GSTO_GRP_LOCK = 0xB000000000000000ull;   // | group from 1
inline constexpr uint64_t GSTO_LOCK = 0x5000000000000000ull;       // | gstore number
inline constexpr int GSTO_PAGE = 65536;                    // entries per page
inline constexpr int GSTO_RESERVED = 200;                  // positions 0..199 never free
inline constexpr int GSTO_MAX_GRPS = 255;

// ---------------------------------------------------------------------------
// Group tables.
// ---------------------------------------------------------------------------
struct GStoreTab {
  RwLock lock;                                  // writer preference
  // One more than the highest page index allocated; raised (release) after
  // the page pointer is stored, read (acquire) by lock-free readers.
  std::atomic<int32_t> page_num;
  // Pages of 65536 entries; set once (release), never freed or moved.
  std::atomic<GStore *> pages[GSTO_PAGE];
  // Writes of entries: high 32 bits count finished writes, low 32 bits
  // writes in progress (seq_cst). A lock-free reader keeps a copy only when
  // no write was in progress and none finished while it read.
  std::atomic<uint64_t> wr_seq;
};

// Slots 1 .. master_grp_num; slot 0 unused. Set by init_gstore_mgr.
extern GStoreTab *gstore_tabs[256];

// Group of n counted from 1 (the table index), and n's position in it.
inline int gstore_grp(uint32_t n, int grps) { return (int)((n - 1) % (uint32_t)grps) + 1; }
inline int32_t gstore_pos(uint32_t n, int grps) { return (int32_t)((n - 1) / (uint32_t)grps); }
// Number of position k of group g (from 1).
inline uint32_t gstore_no_of(int g, int64_t k, int grps) { return (uint32_t)(g + k * grps); }
// The group (from 1) a new gstore of owner key obj_id comes from.
inline int gstore_obj_grp(uint64_t obj_id, int grps) { return (int)((obj_id - 1) % (uint64_t)grps) + 1; }

// Entries per control block: (g_blk_size - 12) / 88.
int gstore_blk_entries();

// The acting master of group g (from 1): its major, or its spare when the
// major's node carries the out-of-role flag; 0 when none.
int gstore_acting_master(int g);

// ---------------------------------------------------------------------------
// Cache (every node).
// ---------------------------------------------------------------------------
// Copies the cached entry into `out` (unlocked) when its page exists
// (`out` untouched otherwise); true when the copy is present.
bool cache_get_gstore(uint32_t n, GStore &out);
// Pointer to the cached entry; null when its page does not exist.
GStore *cache_get_gstore(uint32_t n);
// Entry at position `pos` of table `tab_idx` (g from 1); null when absent.
GStore *cache_get_gstore(int32_t tab_idx, int32_t pos);
GStore *cache_get_gstore(GStoreTab *tab, int32_t pos);
// The cached entry's dup_sto_no; 0 when the page is missing.
uint32_t get_cache_store_no(uint32_t n);
// Sets the cached entry's dup_sto_no (this node's read duplicate); false
// when the entry is not cached.
bool cache_set_dup_sto_no(uint32_t n, uint32_t no);
// Consistent lock-free snapshot of the copy fields; outputs untouched
// when the entry's page does not exist.
void cache_pick_copy_info(uint32_t n, uint8_t &store_num, uint8_t &store_sta, uint16_t nodes[3],
                          uint32_t stores[3], uint32_t &split_num);
// Copy under the table's read lock; false (trace "GSTO_ERR") when absent.
bool lock_cache_get_gstore(uint32_t n, GStore &out);
// Consistent lock-free copy of entry `e` of `tab`, repeated until no write
// of the table overlapped it: a master changes its entries in place under
// the space mutex, not the table lock, so a reader holding only the table
// lock still needs this.
void cache_snap_gstore(GStoreTab *tab, const GStore *e, GStore &out);

// Writers (the table's write lock): keep the cached dup_sto_no.
void cache_set_gstore(const GStore &e);          // always stores; allocates
bool cache_renew_gstore(const GStore &e);        // stores when e.lsn >= cached; allocates
void cache_update_gstore(const GStore &e);       // as renew, only over a present entry
void cache_clear_gstore(uint32_t n);             // zeroes all 88 bytes
// On a node that is neither master of n's group: clears the chain from n.
void cache_clear_gstores(uint32_t first);
// Batched call 6: 16-byte head, entry at 16; reply is the head (16 bytes).
// Returns the reply length.
int on_rbc_renew_gstore(int node, const uint8_t *arg, uint8_t *reply);
// Registers the receivers of batched calls 5 and 6 and fills the batch
// members of the gstore doors (sync_gstore and sync_gstore_end here,
// drop_store, encry_store and batch_end in gchain.h). Run by
// init_gcall_system.
void init_gstore_rbc();

// The copy a reader of n uses (node, local store); raises 847 at level 3
// when no usable copy is on a node in service. Mode 3 also asks for a read
// duplicate on this node.
void get_copy_info2(uint32_t n, uint16_t &node, uint32_t &store_no, int read_mode);

// ---------------------------------------------------------------------------
// Doors to parts built elsewhere; unset = one node, nothing to reach.
// ---------------------------------------------------------------------------
// Temporary gstores (numbers above 0xBFFFFFFF): fills node, store and
// owner key; false when no such temporary gstore exists.
using TmpGStoreInfoFn = bool (*)(uint32_t n, uint16_t *node, uint32_t *store_no, uint64_t *obj_id);
// Filled by: cluster/gstore/gtmp.cpp `init_tmp_gstore_mgr`.
void set_tmp_gstore_info_fn(TmpGStoreInfoFn fn);
// The installed function (the start-up check of the doors).
TmpGStoreInfoFn tmp_gstore_info_fn_now();
// Read duplicate of a gstore for this node (store maintenance).
using BuildGStoreDupFn = void (*)(uint32_t n);
// Filled by: nothing yet; waits for the cluster's store copies
// (sys_build_gstore_dup, remote call 31).
void set_build_gstore_dup_fn(BuildGStoreDupFn fn);

// Calls to the mirror master and to other nodes. Every member may be null.
// Filled by: exec/settings/sys_setting.cpp `init_sys_settings` (fault_level);
//  cluster/gstore/gstore_rbc.cpp `init_gstore_rbc` (sync_gstore,
//  sync_gstore_end); cluster/gstore/gcopy.cpp `init_gcopy`
//  (set_mirror_info); cluster/gstore/store_rfc.cpp `init_store_rfc`
//  (create_store); cluster/gstore/gmirror_rfc.cpp `init_gmirror_calls`
//  (sync_create_gstore, sync_save_gstore, append_sys_space).
struct GStoreRemoteIf {
  // Store creation on another node (single-node call 39): new store number,
  // 0 for none; raises on failure.
  uint32_t (*create_store)(uint16_t node, uint32_t gsto_no, int type, int copy_state, int encry_id);
  // Mirror calls; made only while mirror_nid is set and alive. A sync
  // raises every error but 3/1125: the change then fails.
  void (*sync_create_gstore)(const GStore &entry0, const GStore &e);   // code 33
  void (*sync_save_gstore)(const GStore &e);                           // code 35
  bool (*append_sys_space)(uint16_t node, int32_t space);              // code 17
  void (*sync_gstore)(uint16_t node, const GStore &e);                 // batched call 5 (queued)
  void (*sync_gstore_end)();                                           // posts and waits
  // Repairs e's copy states and sends the copies their mirror lists
  // (sys_set_mirror_info).
  void (*set_mirror_info)(GStore &e);
  // The cluster fault level (0 while enough nodes live).
  int (*fault_level)();
};
void set_gstore_remote_if(const GStoreRemoteIf &rif);
const GStoreRemoteIf &gstore_remote_if();
// The mirror master when it is set and alive, else 0.
int gstore_live_mirror();

// ---------------------------------------------------------------------------
// Control area on the master.
// ---------------------------------------------------------------------------
// Redo records: 16-byte head (u16 kind, 2 reserved, u32 stamp, 8
// reserved), then the entries.
struct XCreGStore {          // kind 6, 192 bytes: entry 0, the new entry
  uint16_t kind;
  uint8_t rsv[14];
  GStore e[2];
};
struct XAppendGStore {       // kind 7, 368 bytes: entry 0, head, old tail, new
  uint16_t kind;
  uint8_t rsv[14];
  GStore e[4];
};
struct XSaveGStore {         // kind 8, 104 bytes
  uint16_t kind;
  uint8_t rsv[14];
  GStore e[1];
};
struct XSaveGStore2 {        // kind 10, 192 bytes: first, second
  uint16_t kind;
  uint8_t rsv[14];
  GStore e[2];
};
static_assert(sizeof(XCreGStore) == 192 && offsetof(XCreGStore, e) == 16);
static_assert(sizeof(XAppendGStore) == 368 && offsetof(XAppendGStore, e) == 16);
static_assert(sizeof(XSaveGStore) == 104 && sizeof(XSaveGStore2) == 192);

inline constexpr uint16_t XK_CRE_GSTORE = 6;
inline constexpr uint16_t XK_APPEND_GSTORE = 7;
inline constexpr uint16_t XK_SAVE_GSTORE = 8;
inline constexpr uint16_t XK_SAVE_GSTORE2 = 10;

// Undo record kind 103 (44 bytes): new gstores of a transaction.
//   0 u16 kind, 2..15 reserved, 16 u64 previous undo position, 24 u64
//   transaction id, 32..35 reserved, 36 u32 head, 40 u8 drop (1) or
//   truncate (0), 41..43 reserved.
#pragma pack(push, 4)
struct UndoNewGStos {
  uint16_t kind;
  uint8_t rsv2[14];
  uint64_t prev_pos;
  uint64_t trans_id;
  uint8_t rsv32[4];
  uint32_t head_no;
  uint8_t drop;
  uint8_t rsv41[3];
};
#pragma pack(pop)
static_assert(sizeof(UndoNewGStos) == 44 && offsetof(UndoNewGStos, head_no) == 36);
static_assert(offsetof(UndoNewGStos, prev_pos) == 16 && offsetof(UndoNewGStos, drop) == 40);
inline constexpr uint16_t UNDO_NEW_GSTOS = 103;

// Serialises every choice of a copy node (zone counters, sto_sel_seed,
// the random generator).
extern Mutex nid_sel_spin;
extern uint32_t sto_sel_seed GUARDED_BY(nid_sel_spin);

// Start-up (every node): mutexes, group tables, random seed; registers the
// replay of redo kinds 6, 7, 8 and 10. Again in tests: the tables are
// made anew (the previous pages are abandoned).
void init_gstore_mgr();
// First start of a master: page 0 of every group this node serves.
void sys_init_gstores();
// Every start of a master, before the roll-forward: loads the groups'
// control areas into the cache.
void sys_load_all_gstores();
// After the roll-forward: every served group must be whole pages with its
// free list inside them; raises 328 at level 7 naming group and slot.
void sys_check_all_gstores();

// Creation; callers hold the group lock. Returns the new number.
uint32_t sys_create_gstore(uint16_t nid, uint64_t obj_id, uint32_t head_no, int copy_num, int type,
                           GStore *out, int encry_id, int zone_id);
// First life of a reserved number (positions 1 .. 199).
void sys_init_gstore(uint64_t obj_id, uint32_t gsto_no, int copy_num, int type);
// Places and creates the copies of e; fills its copy fields.
void sys_create_gstore_copys(GStore &e, int copy_num, int type);
// A node that can take a new copy of e, 0 when none (raises 847/3 when e
// has no live major).
uint16_t sys_alloc_store_nid(GStore &e);
// Live copies (state 1 or 2) of the chain from n.
void collect_gstore_copys(std::vector<uint16_t> &nodes, std::vector<uint32_t> &stores, uint32_t n);

// Writers of one entry's slot; callers of changes hold the master space's
// mutex.
void save_gstore_ctl(const GStore *e, uint64_t redo_pos);
// The same, the slot's block left changed for the write-back: for an entry
// whose record at redo_pos brings it back on replay by itself.
void save_gstore_ctl_wb(const GStore *e, uint64_t redo_pos);
void save_gstore_ctl1(const GStore &e, bool with_redo, bool write_through);
void sys_save_gstore(const GStore &e, bool write_through);

// Growth by one page (under the master space's mutex): the first number
// of the new page, 0 when the space cannot grow.
uint32_t append_gstore_ctls(int g);
// Returns the chain from n to the free list (under the space mutex); the
// chain's last entry ends in front.
void release_gstore_ctls(uint32_t n);
// Does gstore n exist and (key not 0) belong to key.
bool check_gstore_obj_key(uint32_t n, uint64_t key);

// Records that the current transaction made the chain at head (drop: 1
// drop it, 0 truncate it when rolled back during repair). The replay of
// kind 103 (undo_new_gstos) lives with the chain calls.
void undo_reg_new_gstos(uint32_t head, bool drop);

// Redo replay; each answers 1.
int redo_cre_gstore(const uint8_t *rec);
int redo_append_gstore(const uint8_t *rec);
int redo_save_gstore(const uint8_t *rec);
int redo_save_gstore2(const uint8_t *rec);
