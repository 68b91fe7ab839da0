// The TCP front end: one listener thread and tcp_thd_num receive threads,
// in two interchangeable variants chosen by use_std_nio (select: the
// default; poll), each receive thread in a plain or a limit form
// (max_act_conn_num != 0: it watches at most max_act_conn_num /
// tcp_thd_num + 1 logged-in sessions at a time).
//
//   listener: accept -> test_forbid -> socket options -> repairing? limit?
//             -> create_tcp_dbc -> head of dbc_list[recv_thread]
//   receive thread i, each round:
//     collect the sockets of its sessions (alive, not logging in) under
//     net_mutex[i]
//     wait (select 5 ms / poll 10 ms) without the mutex, or until woken
//     under net_mutex[i], per ready session:
//       not logged in: its message read, state 1, task 1 (run_tcp_login
//             of login.h: "~ssl~" -> key exchange; else the login)
//       idle: skip ">" "."; "?" -> state 4, task 1 (request_handler);
//             anything else -> session deleted
//       busy: parked, not watched until its request thread answers
//
// Refusals before a record exists are the error frame in clear:
// "System repairing", "Connect exceeding". A descriptor the select variant
// cannot watch (>= FD_SETSIZE) is refused with "Connect exceeding".
//
// Wake-up: each receive thread also watches an eventfd of its own. A
// session linked into its list, one whose login task has ended and one
// parked while busy, once answered, poke it (wake_recv_thd), so the thread
// collects its sockets again at once. A busy session's socket stays in the
// wait, so the client's next request wakes the thread by itself: a request
// costs one wake-up of the receive thread and one of a worker, none for
// the answer. The worker that answered keeps the session busy for a short
// while and takes the client's next request itself (req_next.h): then the
// receive thread, woken by that request, only parks the session, and the
// requests after it cost the worker's wake-up alone.
//
// Errors: an error raised while serving one session closes that session
// (trace "TCP_LISTEN_ERR") and the thread goes on; only a listening port
// that cannot be opened ends the process (status 3).
#pragma once

#include <atomic>
#include <cstdint>

struct Thd;
struct DBC;

extern std::atomic<bool> enable_listen;
extern std::atomic<bool> enable_new_trans;
extern std::atomic<int64_t> net_r_n;   // bytes received by the poll receive threads
extern std::atomic<int64_t> net_w_n;   // bytes sent on client connections

// Returns 0 and the socket in *fd, or 1 (message on standard error).
int create_server_port(int family, const char *host, int port, const char *unused, void *addr_out,
                       int *fd);

void tcp_listen_daem(Thd *thd);
void tcp_listen_daem1(Thd *thd);
void tcp_recv_daem(Thd *thd);
void tcp_limit_recv_daem(Thd *thd);
void tcp_recv_daem1(Thd *thd);
void tcp_limit_recv_daem1(Thd *thd);

void stop_net_listen();
void stop_net_listen1();
void enable_net_listen(bool on);
void enable_net_trans(bool on);
// True once every thread of the running variant has left its loop.
bool net_listen_stopped();
// True once a variant's stop has begun: its receive threads take no
// request from then on.
bool net_listen_stopping();

// Ends receive thread i's current wait (nothing before the thread ran).
void wake_recv_thd(int i);

// One ready session of receive thread i (REQUIRES net_mutex[i]); the
// receive threads call it, tests call it on socketpair sessions.
void handle_ready_dbc(DBC *s, int i);
