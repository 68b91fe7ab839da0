// The rows of the virtual tables that show this node's settings and
// state: SYS_VARS (110, SYS_ALL_VARS 172), SYS_CHARSETS (111),
// SYS_CTL_VARS (112), SYS_CLUSTERS (113), SYS_RUN_INFO (129/162) and
// SYS_MEM_STATUS (137/169). They read what SHOW's lists read
// (show_lists.h) and hold values in their stored form: times as
// microseconds, counters of an INTEGER column saturated at 2147483647, a
// counter nobody keeps yet NULL. Secret settings show no value.
//
// Concurrency: counters, the control file's fields, the node table and the
// charset registry are read value by value without locks.
#pragma once

#include <cstdint>

struct MemCtx;
struct VtRows;

// Settings keys first (append_setup_rows), then every variable of the
// table but COPYRIGHT, with a NULL value.
int32_t sys_vars_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
// One row per settings key: NODEID, VAR_NAME, VAR_VALUE, IS_GLOBAL,
// ACCESS, DESCRI.
void append_setup_rows(MemCtx *mem, VtRows *rows);
int32_t sys_charsets_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_ctlvars_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_clusters_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_run_info_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_mem_status_maker(MemCtx *mem, VtRows *rows, int32_t col_num);

// Registers the six makers (start-up).
void reg_sys_info_makers();
