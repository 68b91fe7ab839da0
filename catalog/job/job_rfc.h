// Job-queue changes sent to a database's scheduling master, the only node
// whose queue runs that database's jobs: single-node calls 118-123. Each
// receiver runs the queue operation of job_queue.h (118: on_job_created,
// which queues the job from its SYS_JOBS row, or passes it on when the
// receiving node is no longer the master) and answers empty.
//
// Request payloads (after the call frame, little-endian):
//   118 add            i32 db, i32 job
//   119 remove         i32 db, i32 job
//   120 begin time     i32 db, i32 job, i64 DATETIME
//   121 end time       i32 db, i32 job, i64 DATETIME
//   122 repeat text    i32 db, i32 job, i32 n, n bytes: the text and its
//                      zero byte (n 0: no text, a null pointer there)
//   123 auto drop      i32 db, i32 job, u8 0 or 1
// A repeat text of more than JOB_RFC_TEXT_MAX bytes, or one whose last
// byte is not its zero, is refused with 570 (level 3) before anything is
// allocated. Errors of the queue operation come back raised.
#pragma once

#include <cstdint>

inline constexpr int RFC_ADD_JOB = 118;
inline constexpr int RFC_SCHED_REMOVE_JOB = 119;
inline constexpr int RFC_SCHED_SET_BEGIN_T = 120;
inline constexpr int RFC_SCHED_SET_END_T = 121;
inline constexpr int RFC_SCHED_SET_SCHED_STR = 122;
inline constexpr int RFC_SCHED_SET_AUTO_DROP = 123;
// REPET_INTERVAL is a VARCHAR(256); room to spare for any character set.
inline constexpr int32_t JOB_RFC_TEXT_MAX = 4096;

void rfc_add_job(uint16_t node, int32_t db, int32_t job_id);
void rfc_sched_queue_remove_job(uint16_t node, int32_t db, int32_t job_id);
void rfc_sched_queue_set_job_begin_t(uint16_t node, int32_t db, int32_t job_id, int64_t begin);
void rfc_sched_queue_set_job_end_t(uint16_t node, int32_t db, int32_t job_id, int64_t end);
void rfc_sched_queue_set_job_sched_str(uint16_t node, int32_t db, int32_t job_id, const char *text);
void rfc_sched_queue_set_job_auto_drop(uint16_t node, int32_t db, int32_t job_id, bool flag);

// Registers the six receivers (boot_system, with the job scheduler).
void init_job_rfc();
