// A worker taking its session's next request itself.
//
// The worker that has answered a request of a TCP session keeps the
// session busy (state 4) and so keeps its I/O: the receive thread never
// reads a busy session's socket (dbc.h). Meanwhile it takes the client's
// next request from the session's input, as the receive thread would
// (">" and "." skipped, "?" starts a request), waiting a short while for
// it, so a request served this way costs one wake-up, the worker's, and
// no hand-off through the task pool. Whatever ends the wait without a
// request, the caller hands the session back (state 2) or closes it.
//
//   tcp_next_request(s, wake_fd, wait_us)
//     bytes the last request left in in_buf (a client that sent several
//     requests at once), else the socket, read without waiting
//     -> nothing yet: wait up to wait_us for the socket; the wait ends at
//        once when wake_fd turns readable (a task queued that no idle
//        worker took) and, between slices, when the session is marked to
//        close or the receive threads stop taking requests
#pragma once

#include <cstdint>

struct DBC;

enum NextReq : int {
  NEXT_NONE = 0,    // nothing came: the input buffer is empty, the session still the caller's
  NEXT_READY = 1,   // a request: its body follows in the input; the session stays busy
  NEXT_GONE = 2,    // the client closed or failed, sent what no request starts with, or
                    // the session is marked to close: the caller closes it
};

// Whether s is a logged-in TCP session of the pool (its socket and input
// buffer behind its operations), whose worker may take its next request.
bool tcp_can_linger(const DBC *s);
// Whether requests may begin transactions now (else a request of a session
// with none open waits on the pending list, as the receive thread queues it).
bool net_trans_enabled();
// REQUIRES: s busy and the caller's (its request answered). wake_fd -1:
// none; wait_us 0: no wait.
NextReq tcp_next_request(DBC *s, int wake_fd, int64_t wait_us);
