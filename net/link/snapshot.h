// Snapshots over database links: local tables whose rows are copied from
// queries run through links, refreshed in full (delete and copy again) or
// incrementally (only the changes a snapshot scan on the source reports
// since the last refresh). Definitions are rows of SYS_SNAPSHOTS and
// SYS_SNAPSRCS; no statement reaches these routines yet, so callers (and
// tests) drive them. A refresh runs in the caller's transaction.
//
// Incremental reply: "#F" ("+" changed or new, "-" deleted) and then the
// table's columns in order; the "T" trailer gives the source's next
// transaction bound and position, stored in LAST_TRANS_ID and
// LAST_SYNC_POS. PERIOD counts seconds; START_T is in microseconds.
//
// Lock: a refresh holds X on 0x2 << 60 | db << 32 | snapshot id: the
// object-lock space (the database in bits 32-59, an object id below),
// keyed by the snapshot's own object id, so it meets only a lock on the
// snapshot object itself.
#pragma once

#include <cstdint>

#include "exec/scan/sync_scan.h"

struct Table;
struct Index;
struct RDBC;
struct DBLkResult;

// The snapshot's id, one no snapshot or source of any database has (source
// rows carry no database); 318 when the database has one of that name.
int32_t reg_snapshot(int32_t db, int32_t schema, const char *name, int32_t table_id, int64_t start_t,
                     int32_t period, int32_t mode);
void reg_snap_source(int32_t db, int32_t snap_id, const char *link, const char *query);
// Nothing when there is no such snapshot.
void drop_snapshot(int32_t db, const char *name);
void drop_snapshot(int32_t db, int32_t table_id);

// A logged-in connection through the link, or null (no such link, a
// password that does not open, a failed login).
RDBC *open_dblink(int32_t db, const char *link);

// Do the reply's columns fit the table (incremental: "#F" first).
bool check_snap_attr(Table *tab, DBLkResult *r, bool incremental);
// The index rows are found again by; null when there is none. A unique
// index on a hidden serial column wins; else a primary key scores
// 200 - 10 x columns, another unique index 100 - 10 x columns (at most 9
// columns), the first best in list order.
Index *snap_pick_index(Table *tab);
// Applies an incremental stream by `idx`'s key. An error applying a row
// is raised after the rest of the stream is read, with `ctl` as it was;
// otherwise `ctl` takes the trailer's bound and position.
void sync_table_data(DBLkResult *r, Table *tab, Index *idx, SyncCtl &ctl);
// Refreshes every snapshot of the database; a source that fails to apply
// is left as it was and its error raised once the others are done.
void do_snapshot(int32_t db);
// The next refresh time after `now` for a snapshot due at `start` every
// `period` seconds (below 1: the default period).
int64_t snap_next_time(int64_t start, int32_t period, int64_t now);
