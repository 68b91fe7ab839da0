// The client request handler: one request of a session on a task worker
// (task type 1), queued by the receive thread after the request byte "?".
//
//   request_handler(s)
//     thread takes the session: db, user, schema, character sets
//     bind to the session's transaction record, statement counter + 1
//     i32 length L (1..2097152), L bytes of text, one byte, parameters
//     COMMAND.LOG when reg_command is on
//     parse -> transaction control in place (BEGIN, COMMIT, ROLLBACK
//              [TO name], SAVEPOINT name); every other statement to
//              run_command (stmt/dispatch/run_command.h), then
//              close_proc_cursors; an anonymous block, or a request
//              of several statements of which one is procedural (made
//              one block), runs as a PL block (run_anonymous_proc), then
//              its OUT parameters ("P" records); PL nesting reset first
//     answer: notice, "K", flush, state 2; as a task (client_task) the
//     session instead stays busy and the worker takes the client's next
//     request itself (net/req_next.h), handing the session back (state 2)
//     when none comes within 1 ms or a queued task needs the worker
//   any raised error, by level: roll back the statement or the
//   transaction, or (level 8) abort it and close the session unanswered;
//   otherwise send the error, "K", state 2.
//
// A bad length (error 837) is raised only after the text, its terminator
// and the parameters have been read, so the session stays usable.
#pragma once

#include "storage/door_fn.h"

struct DBC;
struct Node;

inline constexpr int MAX_REQ_LEN = 2097152;

void request_handler(DBC *s);
// Registers request_handler for task type 1 and the kill doors.
void init_req_handler();

// What runs one statement other than transaction control: run_command. A
// test seam, as storage/file/file_io.h's table is: the torture node wraps
// it to arm its kill at commit, and the handler's unit tests, which have
// no catalog behind their session, put a refusal in its place; nothing
// else sets it.
extern DoorFn<void (*)(Node *)> req_run_command;
