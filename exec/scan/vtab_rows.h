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
// Concurrency: makers and sources are registered on the boot thread before
// requests run; makers read shared counters without stopping anyone.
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
