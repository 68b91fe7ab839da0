// The stored rows of a heap table handed one by one to a DDL check (the
// existing rows of a table that gains a constraint): every row image not
// flagged deleted, as a record whose cells point into the image, with its
// position. The caller holds the table's X lock, so no other writer's row
// is met. Runs on its own frame counters, so a statement being planned
// keeps its frame.
#pragma once

#include <cstdint>

struct ExecThd;
struct Table;
struct Record;

// The frame counters of the statement being planned, set aside (the
// frame length from 0) while a DDL step plans a scan of its own, and put
// back on every exit.
class DdlOwnCounters {
 public:
  explicit DdlOwnCounters(ExecThd *ex);
  ~DdlOwnCounters();
  DdlOwnCounters(const DdlOwnCounters &) = delete;
  DdlOwnCounters &operator=(const DdlOwnCounters &) = delete;

 private:
  ExecThd *ex_;
  uint32_t frame_len_;
  uint16_t step_no_;
};

// The cells of `rec` pointing into the stored row image `srow` (no
// copies: valid while the image is); columns it lacks read NULL.
void ddl_point_cells(const uint8_t *srow, Record &rec);

// `fn` returns false to end the walk early. Columns a row image lacks
// (added after the row was stored) read NULL. `pos` is the row's position,
// -1 for a row of a store read on another node (its image comes alone).
using RowWalkFn = bool (*)(void *ctx, Record *rec, int64_t pos);
void ddl_walk_rows(Table *tab, RowWalkFn fn, void *ctx);

// Every stored row checked against the table's loaded constraint `name`
// as an insert would check it (cons_check_stored_row); nothing when the
// table has no such constraint of its own.
void ddl_check_cons_rows(Table *tab, const char *name);
// True when a stored row holds NULL in the column.
bool ddl_any_null(Table *tab, int32_t col_no);
