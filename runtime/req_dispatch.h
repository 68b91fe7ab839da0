// The request handler's one registration for running statements: the
// statement dispatcher and the procedural compiler and interpreter fill it
// when they land (boot thread, before the listener starts). An entry left
// null makes the statement fail with error 245 naming it: a statement that
// parsed is answered with that error until its runner exists.
//
// Statements are parse nodes (sql/), passed as opaque pointers: the
// runtime knows nothing of them. Entries run on the task worker handling
// the request, with the thread bound to the session's transaction.
#pragma once

struct DBC;

struct ReqDispatch {
  // One statement other than transaction control (run_command).
  void (*run_command)(void *stmt);
  // An anonymous block definition (tag 706) with the request text: compile,
  // run, send the OUT parameters and end the command.
  void (*run_block)(void *block_def, const char *text);
  // Closes the cursors procedures opened in the session, when any.
  void (*close_proc_cursors)(DBC *sess);
  // A block definition (tag 706) whose body is a statement list.
  void *(*make_block)(void *stmt_list);
};

// Installs the entries (static storage; release/acquire).
void set_req_dispatch(const ReqDispatch *d);
const ReqDispatch *req_dispatch();
