// The client request handler: one request of a session on a task worker
// (task type 1), queued by the receive thread after the request byte "?".
//
//   request_handler(s)
//     thread takes the session: db, user, schema, character sets
//     bind to the session's transaction record, statement counter + 1
//     i32 length L (1..2097152), L bytes of text, one byte, parameters
//     COMMAND.LOG when reg_command is on
//     parse -> transaction control in place (BEGIN, COMMIT, ROLLBACK
//              [TO name], SAVEPOINT name); blocks and other statements
//              through the registered runners (runtime/req_dispatch.h)
//     answer: notice, "K", flush, state 2
//   any raised error, by level: roll back the statement or the
//   transaction, or (level 8) abort it and close the session unanswered;
//   otherwise send the error, "K", state 2.
//
// A bad length (error 837) is raised only after the text, its terminator
// and the parameters have been read, so the session stays usable.
#pragma once

struct DBC;

inline constexpr int MAX_REQ_LEN = 2097152;

void request_handler(DBC *s);
// Registers request_handler for task type 1, the dispatcher's doors and
// the kill doors.
void init_req_handler();
