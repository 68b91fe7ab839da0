// What the server's threads are doing: the rows of SYS_THD_STATUS (106,
// SYS_ALL_THD_STATUS 151) and SYS_THD_SESSION (135/167), and the same
// facts sent straight to a client as result sets (send_thds_state,
// send_conn_sql_cmd, for the SHOW statements). They read session records,
// so they live with the sessions rather than in runtime/.
//
// Each walks thd_list under thd_que_lock and copies what it shows (a
// thread's statement text and session under the thread's own mutex); rows
// are built, and sent, after the lock is released, so a client that reads
// slowly never holds up threads starting or ending. Busy flag, awaited
// item, loop count and memory size are read without locks and may be
// stale. Other sessions' statement texts are shown to DBA users only
// (sql_text_visible, sess_rows.h).
#pragma once

#include <cstdint>

struct DBC;
struct MemCtx;
struct VtRows;

int32_t sys_thd_status_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_thd_session_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);

// Result sets in the client's character set; the caller ends the answer.
// A client that sends "." while rows stream stops the listing at the next
// 200-row flush.
void send_thds_state(DBC *s);
void send_conn_sql_cmd(DBC *s);

// Registers the two makers (start-up).
void reg_thd_view_makers();
