// Rows of the virtual system tables: `make_vtab_rows` maps a table id to
// its row maker, which builds one SRow per row from the server's state at
// the moment it runs. Ids 101-149 describe this node; 150-177 are the
// cluster-wide forms (SYS_ALL_...), which share their local form's maker.
// DUAL (101) and SYS_MONITORS (130) are made here; makers registered with
// set_vtab_maker come next, then the catalog's maker dispatch
// (catalog/systab/vt_makers.h), whose makers belong to the subsystems whose
// state they show; a table the catalog lists but whose maker is not
// registered yet raises 245. An id neither knows adds no rows.
//
// SYS_MONITORS reads its 43 counters through sources (set_monitor_source);
// a counter whose owner has not registered one shows a NULL value rather
// than a number nobody counted.
//
// Guarded tables: SYS_SESSIONS, SYS_FORBIDDEN_IPS, SYS_BLACK_WHITE_LIST,
// SYS_ENCRYPTORS, SYS_COMMAND_LOG and their cluster-wide forms show other
// users' addresses, statements and keys' names. Their scans test the
// reader's read right again at begin (vtab_check_read), since a plan kept
// by a prepared statement, a cursor or a stored program may run long after
// the planner checked it, under another user.
//
// Concurrency: makers and sources are registered on the boot thread before
// requests run (init_vtab_sources); makers read shared counters without
// stopping anyone.
#pragma once

#include <cstdint>

struct MemCtx;
struct SRow;

// The rows of one scan: a growable array of row images.
struct VtRows {
  SRow **rows;
  int32_t cap;
  int32_t num;
};
void vt_rows_add(MemCtx *mem, VtRows *v, SRow *row);
void vt_rows_free(VtRows *v);

// A maker appends its rows (the table has `col_num` columns) and returns
// the new row count.
using VtabMaker = int32_t (*)(MemCtx *mem, VtRows *rows, int32_t col_num);

inline constexpr int32_t VTAB_DUAL = 101;
inline constexpr int32_t VTAB_MONITORS = 130;
inline constexpr int32_t VTAB_FIRST = 101;
inline constexpr int32_t VTAB_LAST_LOCAL = 149;
inline constexpr int32_t VTAB_LAST = 177;
inline constexpr int SYS_MONITOR_NUM = 43;

// The local table id of a cluster-wide id (150-177), or the id itself.
int32_t vtab_local_id(int32_t tab_id);
void set_vtab_maker(int32_t local_id, VtabMaker maker);
int32_t make_vtab_rows(MemCtx *mem, int32_t tab_id, int32_t col_num, VtRows *rows);

int32_t dual_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_monitor_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
// One SYS_MONITORS row: this node's id, the name, the value as decimal text.
void add_monitor(MemCtx *mem, VtRows *rows, const char *name, int64_t value);

// The counter behind a SYS_MONITORS name; false from the source, or no
// source, gives a NULL value. Unknown names are ignored.
using MonitorSource = bool (*)(int64_t *value);
void set_monitor_source(const char *name, MonitorSource src);
// The names in row order.
extern const char *const sys_monitor_names[SYS_MONITOR_NUM];

// Bytes a locked process-wide context holds (read under its mutex), for
// the *_MEM sources; false for no context.
bool monitor_ctx_held(MemCtx *ctx, int64_t *value);

// Start-up: the sources of the counters the layers below the executor keep
// (buffers, disk I/O, locks, transactions, redo, message buffers, memory
// contexts) and the executor's own makers (SYS_ENCRYPTORS).
void init_vtab_sources();

// Raises 168 when `tab_id` is a guarded table (above) that the current
// user may not read by the users layer's rules; other ids pass.
void vtab_check_read(int32_t tab_id);
bool vtab_is_guarded(int32_t tab_id);

// SYS_ENCRYPTORS: NODEID, ID, NAME and KEYS per encryptor of this node;
// KEYS is always NULL (no key byte leaves the key file).
int32_t sys_encryptor_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
