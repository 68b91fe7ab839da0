// The cluster-wide oldest snapshot clock and the clock-check id.
//
// A thread on the first and second master (kind 0x28) asks every alive
// node for the begin clock of its oldest root transaction (kind 11),
// collects the answers (kind 12) into `chk_clocks`, takes the minimum with
// the global clock read when the check began, and announces it (kind 13).
// Every node then keeps it as `global_min_active_clock` and moves
// `global_clock_check_tid` past the commit-clock blocks whose commits are
// all older than it.
//
// Messages (24-byte control header: kind at 2, sending node u16 at 6,
// byte 12 = 1, total length u32 at 16; the rest 0):
//   kind 11, 28 bytes: 24 i32 check sequence number
//   kind 12, 40 bytes: 24 u64 oldest root clock (1: none), 32 i32 sequence
//                      number of the request, 36 four bytes 0
//   kind 13, 32 bytes: 24 u64 cluster minimum active clock
//
// A slot of `chk_clocks` (node - 1): 0 no answer yet, 1 one "none", 2 two
// "none" answers in this check, above 2 a clock (real clocks lie above
// 2^32, see pclock.h).
//
// Concurrency: the slots, `check_seq_number` and `global_min_active_clock`
// are atomics written by the check thread and the receive threads (slot
// merges by compare-and-swap, acq_rel; the others relaxed: each value on
// its own). `global_clock_check_tid` only moves forward, by
// compare-and-swap, so the check thread and a notice task may advance it
// at once.
#pragma once

#include <atomic>
#include <cstdint>

// Filled by: cluster/pe/tclock_net.cpp `init_tclock_net` on a node of a
// cluster; unset, the check thread ends at once.
struct TClockNetIf {
  bool (*is_check_node)();     // the first or second master of group 0
  bool (*in_service)();        // alive, in the cluster and not cut off
  bool (*node_alive)(int node);
  void (*send_req)(int node, int32_t seq);                  // kind 11
  void (*send_res)(int node, uint64_t clock, int32_t seq);  // kind 12
  void (*send_not)(int node, uint64_t clock);               // kind 13
};
void set_tclock_net_if(const TClockNetIf &nif);

extern std::atomic<int32_t> check_seq_number;
extern std::atomic<uint64_t> global_min_active_clock;

void init_trans_check_maint();
// The receivers of kinds 11, 12 and 13 (the sender's node and fields).
void on_trans_clock_request(int src, int32_t seq);
void on_trans_clock_response(int src, uint64_t clock, int32_t seq);
void on_trans_clock_notify(uint64_t clock);
uint64_t get_min_active_clock();
void modify_clock_check_tid(uint64_t active);
// The value of node's slot in the current check (0 outside 1..max_node_num).
uint64_t trans_chk_clock(int node);

// One step of the check thread (phase 0 start, 1 ask, 2 collect); the
// thread runs it every 1.5 s.
void trans_check_clock_step(int &phase);
void trans_check_clock_maint_daem();
// Ends the check thread (shutdown, tests) and waits for it.
void stop_trans_check_clock_thd();
