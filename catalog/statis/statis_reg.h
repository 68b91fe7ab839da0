// The statistics registry: per table, the change counter, rows and
// analysis settings its node last reported (pipe code 58, every 600 s from
// every node, to the acting master), and the counters when the last
// analysis was queued. Two system jobs, each every 60 s, walk it: the
// daily one queues an automatic analysis of the TIME tables once a day
// after `analyze_time`; the other queues one as soon as an IMME table's
// changes pass its threshold, or a fast index analysis of an OPTI table
// once its period passed. The statistics thread (statis_daem.h) runs the
// queued requests one at a time on the node that reported the table.
//
// A table's entry lives from its first report to its drop, recycle or
// alteration (unreg_statis); the jobs never make one. `queued` keeps a
// table from being queued twice. Reports go to the acting master only, so
// a former acting master keeps the entries it had, stale, until they are
// removed there.
//
// Days are counted on `sys_time` (the runtime's clock, local time), so the
// daily analysis follows the local `analyze_time`.
//
// Locks: statis_spin guards the registry; analyze_spin the queue. The jobs
// take analyze_spin inside statis_spin; the statistics thread takes each
// alone, never both.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "cluster/call/rfc_msg.h"

struct RpcPipe;

// Policy bits (ANA_POLICY).
inline constexpr int32_t ANA_POL_TIME = 1, ANA_POL_IMME = 2, ANA_POL_OPTI = 4, ANA_POL_MODE_1 = 8,
                         ANA_POL_MODE_2 = 16, ANA_POL_OPTIMIZE_1 = 32, ANA_POL_OPTIMIZE_2 = 64,
                         ANA_POL_OPTIMIZE_3 = 128;

inline constexpr int RPC_REG_STATIS_TAB = 58;
inline constexpr int RFC_UNREG_STATIS = 127;
inline constexpr int STATIS_JOB_SECS = 60;
inline constexpr int STATIS_MEM_BLOCK = 2097152;

struct StatisEnt {
  StatisEnt *next;
  int32_t db_id, tab_id;
  uint64_t latest_changes, latest_rows;
  int64_t report_time;
  uint64_t base_changes, base_rows;
  int64_t base_time;
  uint16_t node_id;
  int32_t policy, period, threshold, level;
  uint8_t queued;
};

struct AnaReq {
  AnaReq *next;
  int32_t db_id, tab_id;
  uint16_t node_id;
  int16_t mode;
  int8_t interval;
  uint8_t fast;
  uint8_t b_threshold;
};

extern Mutex statis_spin;
extern Mutex analyze_spin;

// Builds the registry (`buckets` heads) and the empty queue; a second call
// (tests) drops what the first held.
void init_statis_registry(int buckets);

// The node that keeps the registry: the acting master of master group 0
// (this node when it runs alone).
int statis_master_node();

void sys_reg_statis(uint16_t node, int32_t db, int32_t tab, uint64_t changes, uint64_t rows, int32_t policy,
                    int32_t period, int32_t threshold, int32_t level);
// Pipe code 58: i32 count, then count 40-byte records (i32 db, i32 table,
// u64 changes, u64 rows, i32 policy, period, threshold, level); records
// with a change counter of 0 are skipped; the pipe's peer reported them.
void _rpc_reg_statis_tab(RpcPipe *p);
void sys_unreg_statis(int32_t db, int32_t tab);
// On the acting master: here, else over call 127 (its errors ignored).
void unreg_statis(int32_t db, int32_t tab);
void rfc_unreg_statis(uint16_t node, int32_t db, int32_t tab);
void _rfc_unreg_statis(MsgRfc *req);

// Queues one request: level 0 is `analyze_level`, levels clamped to 1..6
// give intervals 32, 16, 8, 4, 2, 1; the mode from the policy bits.
void add_analyze_task(uint16_t node, int32_t db, int32_t tab, int32_t policy, int32_t level, bool fast,
                      bool b_threshold);
// The sample interval of a level (0: `analyze_level`).
int statis_level_interval(int32_t level);
// The head request, unlinked; null when the queue is empty. The caller
// frees it with free_analyze_task.
AnaReq *take_analyze_task();
void free_analyze_task(AnaReq *r);
// Posted once per queued request.
void wait_analyze_task();

// The two system jobs, and their bodies at an explicit clock `now`.
void check_tables_timer(void *);
void check_tables_immediate(void *);
void check_tables_timer_at(int64_t now);
void check_tables_immediate_at(int64_t now);
// The time of the last daily run (0 before the first run).
int64_t statis_schedule_time();
void set_statis_schedule_time(int64_t t);

// A copy of a table's entry; false when there is none.
bool get_statis_ent(int32_t db, int32_t tab, StatisEnt &out);
// Clears `queued` of the table's entry, if it still exists.
void statis_ent_done(int32_t db, int32_t tab);
// Copies of the queued requests, oldest first.
std::vector<AnaReq> queued_analyze_tasks();

// The period of a statistics job of `secs` seconds: ZAMO_STATIS_SECS, when
// the environment sets it to a positive number, stands for both the
// 600-s report and the 60-s checks (and for the minute of an OPTI period),
// so that a server test or bench sees a report and its analysis in
// seconds.
int statis_job_secs(int secs);

// Registers call 127 and pipe code 58 (start-up).
void install_statis_reg_calls();
