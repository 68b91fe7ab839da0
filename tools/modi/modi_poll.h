// The polling built-in: a subscriber reads one partition of the current
// database's chain from its saved position (or an explicit one) and gets
// the items as a result set of 15 columns written straight to its client:
// the header fields, the raw data, and SQL / undo SQL (modi_sql.h).
//
// Arguments: subscriber name (127 bytes used), partition (0), filter over
// "~TMP_modi_log" (none), byte limit (0: stream, waiting for new items),
// save position (1: yes), start file (-1: the saved position), offset,
// mode (1 SQL only, 2 data only, else both).
//
// A filter is parsed as one boolean expression over the ten columns of
// the virtual table and nothing else: no sub-query, no parameter (90),
// not boolean (100).
//
// Rights: the caller's own subscriber (by name), and the REPLICATION
// right (13, 10) or DBA, since the rows are every registered table's
// (168). Errors: 1273 in a trigger; 159 on a node of a cluster without
// the modify-log role; 1164 unknown subscriber; 39 the start file cannot
// be opened; 702 (argument 7) an explicit start that is no item; 1177 a
// missing table description with ignore_when_meta_err 0, or one that may
// have changed in files this node's copy lacks (a join's gap) unless
// ignore_when_meta_err is 1 or the mode is raw data; 1 a cancel.
//
// Delivery is at least once: a resumed poll repeats the items read after
// the last saved position (saves come every 100 MiB and at the end). An
// item of a transaction of this node is sent once its commit record is on
// disk, so a change that a restart rolls back never goes out.
#pragma once

#include <cstdint>

struct CataTable;
struct Eval;
struct MemCtx;
struct ZMVar;

// "~TMP_modi_log" in the current memory context.
CataTable *create_avirtual_tableforparse();
// The planned condition in `mc`.
Eval *make_modi_check_func(MemCtx *mc, CataTable *tab, const char *cond);

void bldin_poll_modify_data_impl(ZMVar *args, ZMVar *res);
// The reader's wait hooks of a poll (flush the client, renew the
// transaction); installed once at start-up.
void install_modi_poll_hooks();
