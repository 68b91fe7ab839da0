// Row makers of the storage and transaction system tables, for the
// virtual-table dispatch (vt_makers.h): every maker appends one SRow per
// row to the sink, built in `mem`, and returns the rows it appended. Each
// answers for this node alone.
//
//   sys_spaces_rows_maker        SYS_TABLESPACES (120, 156)  vt_space_rows.cpp
//   sys_dfile_rows_maker         SYS_DATAFILES (121, 157)
//   sys_stores_rows_maker        SYS_STORES (116, 152)       vt_store_rows.cpp
//   sys_free_stores_rows_maker   SYS_FREE_STORES (117, 153)
//   sys_droped_stores_rows_maker SYS_DROPED_STORES (118, 154)
//   sys_delay_stores_rows_maker  SYS_DELAY_STORES (119, 155)
//   sys_gstores_rows_maker       SYS_GSTORES (114)           vt_gstore_rows.cpp
//   sys_lgstores_rows_maker      SYS_LGSTORES (115)
//   sys_free_gstores_rows_maker  SYS_FREE_GSTORES (134, 177)
//   sys_trans_rows_maker         SYS_TRANS (128, 161)        vt_trans_rows.cpp
//   sys_locks_rows_maker         SYS_LOCKS (125, 158)        vt_lock_rows.cpp
//   sys_lowners_rows_maker       SYS_LOWNERS (126, 159)
//   sys_lwaiters_rows_maker      SYS_LWAITERS (127, 160)
//   sys_glocks_rows_maker        SYS_GLOCKS (122, 174)       vt_glock_rows.cpp
//   sys_gowners_rows_maker       SYS_GOWNERS (123, 175)
//   sys_gwaiters_rows_maker      SYS_GWAITERS (124, 176)
//
// Locks: the space makers hold space_cata_lock for their walk (and a
// space's mutex while its free count is read); the list makers of stores
// the local system space's mutex and one block at a time; SYS_STORES
// copies each record under its latch; the global-store makers a group's
// master-space mutex (free list) or nothing (cache copies); SYS_TRANS
// holds trans_act_lock for the listing and a record's trans_op_lock while
// its participants are printed; the lock views one lock-table stripe at a
// time; the global-lock views glock_tab_spin for one copy of the master
// table. Every lock is held by a scoped guard, so an error leaves none.
#pragma once

#include <cstdint>

struct MemCtx;
struct SysRowSink;
struct RpcPipe;
struct GStore;

int64_t sys_spaces_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_dfile_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_stores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_free_stores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_droped_stores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_delay_stores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_gstores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_lgstores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_free_gstores_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_trans_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_locks_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_lowners_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_lwaiters_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_glocks_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_gowners_rows_maker(MemCtx *mem, const SysRowSink &out);
int64_t sys_gwaiters_rows_maker(MemCtx *mem, const SysRowSink &out);

// Pipe code 6, the serving side of SYS_GSTORES: every entry in use (copy
// count at least 1) of each group whose master space is on this node,
// 88 bytes each, then an all-zero entry.
inline constexpr int RPC_GET_GSTORES = 6;
void _rpc_get_gstores(RpcPipe *p);
// The client side: the entries in use from the acting master of the group
// of database `db` (1 when not above 0), each handed to `each`; none when
// there are no groups or no master to ask. A failed read leaves the pipe
// to the request's cleanup list.
void read_master_gstores(int db, void (*each)(void *arg, const GStore &e), void *arg);

// The mode list of a lock item's 16-bit mask ("S,X,IS,IX,SIX" order,
// bits 2, 4, 8, 16, 32); empty for none.
const char *lock_mode_list(uint16_t mask, char *buf);
// The 249-character RSTUBS text of a participant list.
struct TransStub;
void trans_stubs_text(const TransStub *first, char *buf);
