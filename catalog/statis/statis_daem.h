// The statistics thread (kind 29) and the calls that run an analysis on
// the node that reported the table: single-node calls 125 (automatic
// analysis, 18 bytes: i32 db, i32 table, i32 column mode, i32 interval,
// u8 auto_adj, u8 b_threshold) and 126 (fast analysis, 17 bytes: i32 db,
// i32 table, i32 optimisation mode, i32 interval, u8 b_all), each answered
// empty once the analysis ran.
//
// The thread takes the queued requests (statis_reg.h) one at a time. An
// error the analysis lets out (a remote call's, or the door's) is traced
// "ANALYZE_ERR" "n_id=%d db_id=%d tab_id=%d errno=%d"; either way the
// table's entry turns idle again.
#pragma once

#include <cstdint>

#include "cluster/call/rfc_msg.h"

struct AnaReq;

inline constexpr int RFC_AUTO_ANALYZE_TABLE = 125;
inline constexpr int RFC_FAST_ANALYZE_INDEXES = 126;

// Builds the registry and queue, registers the calls and starts the thread.
void init_statis_analyze_mgr(int buckets);

void rfc_auto_analyze_table(uint16_t node, int db_id, int tab_id, int col_mode, int interval, bool auto_adj,
                            bool b_threshold);
void _rfc_auto_analyze_table(MsgRfc *req);
void rfc_fast_analyze_indexes(uint16_t node, int db_id, int tab_id, int opt_mode, int interval, bool b_all);
void _rfc_fast_analyze_indexes(MsgRfc *req);

// One request, here or on its node; the entry idle afterwards and the
// request freed.
void run_analyze_task(AnaReq *r);
// The thread's body: waits for requests until the server exits.
void analyze_table_daem(void *);
