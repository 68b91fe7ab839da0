// Column statistics and analysis settings of an open table, read again
// from the catalog after an analysis or a built-in changed them (DDL
// notices 36 and 37 on every node that caches the table; the changing
// node calls them itself).
//
// The planner reads a column's bounds while a reload replaces them, so
// both sides go through the table's statistics stripe lock: the reload
// builds each value first and swaps it in under the exclusive lock, and
// col_stats_copy copies the bounds out under the shared one. REPET_RATE
// and DISPERSION stay relaxed atomics, as compute_field_repeat keeps them.
#pragma once

#include <cstdint>

#include "base/mutex.h"

struct Table;
struct ZMVar;
struct MemCtx;

// MAX_VAL, MIN_VAL (CHAR text converted to the column's type; a text
// that does not convert keeps the old bound, a NULL text too), REPET_RATE
// and DISPERSION of every column, from its SYS_COLUMNS rows. A COL_NO
// outside the table traces "ATTR_ERR" and stops; rows before stay applied.
void reget_table_stats(Table *tab);
// ANA_FLAG of every column, the same way.
void reget_table_col_cfg(Table *tab);
// ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD and ANA_LEVEL from the table's
// SYS_TABLES row; unchanged when there is none.
void reget_table_stat_cfg(Table *tab);

// The stripe lock guarding the bounds of `tab`'s columns.
RwLock &col_stats_lock(const Table *tab);
// Puts `val` (not NULL, not an object) into the bound `cell` of a column
// of `tab`, under the exclusive stripe lock. A value over 8 bytes goes into
// the cell's own buffer from the table's memory: exactly its length the
// first time, twice the length when the buffer is too small.
void set_col_bound(Table *tab, ZMVar *cell, const ZMVar *val);
// Copies column `col`'s bounds into `min`/`max` (bytes over 8 into `mem`);
// false for each that is not collected (the cell is left NULL).
void col_stats_copy(const Table *tab, int col, MemCtx *mem, ZMVar *min, ZMVar *max, bool &has_min, bool &has_max);
// The text `text` as a value of column `col` of `tab` (CHAR converted by
// the general converter) into `out`; false, with the error cleared, when
// it does not convert.
bool stat_text_to_val(const Table *tab, int col, const char *text, uint32_t len, ZMVar *out);
