// The torture node's commit kill point, switched on from the environment:
//
//   ZAMO_TORTURE_COMMIT_KILL  a text: the transaction of a statement whose
//                             text holds it ends the node by SIGKILL in its
//                             commit, after every deferred index delete of
//                             the transaction ran and the redo log is on
//                             disk up to them, before the commit record;
//                             the node prints "KILLED IN COMMIT" first
//
// The point is a commit callback registered before the statement runs:
// commit callbacks run newest first, and the statement's deferred deletes
// join them when it ends, so all of them run before it.
#pragma once

namespace torture {

// Installs the kill point when asked for, wrapping the request handler's
// statement runner (server/req_handler.h); before any client's request can
// hold the text.
void arm_commit_kill();

}  // namespace torture
