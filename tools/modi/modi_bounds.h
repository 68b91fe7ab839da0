// Stream positions (SYS_STREAMS, per subscriber and partition) and the
// file-number bounds of the chains (SYS_MODIFY_LOGS, per database and
// partition). The tables have no index: every operation scans the rows of
// its keys and uses the first.
//
// The getters read in the caller's transaction and report a missing row
// by their result (-1 / 0), never by an error. The setters run in a
// transaction of their own: refused inside a trigger (1273); the caller's
// open transaction is committed first and begun again afterwards
// (read-only when it was); on an error their own change is rolled back and
// the error raised again.
//
// Database id 0 names the shared chains' rows (DB_ID 0) only, never the
// first row of any database.
#pragma once

#include <cstdint>

int32_t get_subscriber_id(const char *name);
int32_t get_stream_pos(int32_t subs_id, int32_t parti, int64_t *offset);
void set_stream_pos(int32_t subs_id, int32_t parti, int32_t file_no, int64_t offset);
int32_t get_modify_log_min_fn(int32_t db, int32_t parti);
int32_t get_modify_log_max_fn(int32_t db, int32_t parti);
void set_modify_log_min_fn(int32_t db, int32_t parti, int32_t file_no);
void set_modify_log_max_fn(int32_t db, int32_t parti, int32_t file_no);
