// Internal to the UDP transport (udp_win.cpp, udp_sock.cpp, udp_maint.cpp,
// net_fault.cpp) and its tests: the send and receive windows, the socket
// layer's entry points below the windows, and the tick.
//
// Windows. For every node n and gate g this node keeps a send window
// (towards n) and a receive window (from n), allocated the first time the
// pair is used. A windowed message numbered s lives in slot s & 0x7FF.
//
// Locks: a send window's `mu` guards its counters, slots, waiter list and
// round-trip figures; a receive window's `mu` guards its slots, counters
// and the in-order delivery, so msg_handler1 runs with it held. A thread
// holds at most one receive window's mutex and, under it, may take a send
// window's (a handler that posts); never two send windows' at once.
// Nothing else of the cluster layer is taken under a send window's mutex
// (the socket send runs there), and no wait happens under either.
// `seq_pub`/`acked_pub` and `dlv_pub`/`ack_pub` mirror the counters for the
// maintenance thread's quick look without the lock (relaxed: a stale value
// only delays the look to the next tick).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"

struct MsgBuff;
struct Thd;

inline constexpr uint32_t WIN_SLOTS = 2048;
inline constexpr uint32_t WIN_MASK = WIN_SLOTS - 1;
inline constexpr uint32_t WIN_MAX = 2046;      // largest send window
inline constexpr uint32_t WIN_AFTER_DEATH = 32;
inline constexpr uint32_t RTO_MAX = 60;         // ticks
inline constexpr int SLIP_SIZE = 104;
inline constexpr int SLIP_ACKS = 32;            // attempt and delay bytes per slip
inline constexpr int SLIP_SEL_MAX = 40;
inline constexpr uint8_t SLIP_DISCARD = 1;
inline constexpr uint8_t SLIP_ACK = 2;
inline constexpr uint16_t WAIT_SEND_WIN = 13;   // Thd::wait_state

// Slip layout (kind 7), offsets in the wire message.
inline constexpr uint32_t SLIP_THROUGH_OFF = 20;   // the header's sequence field
inline constexpr uint32_t SLIP_FROM_OFF = 24;
inline constexpr uint32_t SLIP_TYPE_OFF = 28;
inline constexpr uint32_t SLIP_ATTEMPT_OFF = 29;
inline constexpr uint32_t SLIP_DELAY_OFF = 61;
inline constexpr uint32_t SLIP_SEL_NUM_OFF = 93;
inline constexpr uint32_t SLIP_SEL_OFF = 94;

// Sequence arithmetic: a is after b.
inline bool seq_after(uint32_t a, uint32_t b) {
  if (a == b) return false;
  return a > b ? a - b <= 0x3FFFFFFFu : b - a > 0xC0000000u;
}

// A poster waiting for room; lives on the poster's stack while queued.
struct WinWaiter {
  WinWaiter *next;
  Thd *thd;
  bool woken;
};

struct SendWin {
  Mutex mu;
  uint32_t seq GUARDED_BY(mu);        // last number given out
  uint32_t acked GUARDED_BY(mu);      // everything up to it released
  std::atomic<uint32_t> seq_pub, acked_pub;
  WinWaiter *wait_head GUARDED_BY(mu);
  WinWaiter *wait_tail GUARDED_BY(mu);
  uint32_t win_size GUARDED_BY(mu);
  uint32_t rto GUARDED_BY(mu);
  uint32_t srtt8 GUARDED_BY(mu);      // smoothed round trip x 8
  uint32_t mdev4 GUARDED_BY(mu);      // mean deviation x 4
  uint32_t mdev_max GUARDED_BY(mu);   // largest deviation of the period
  uint32_t rttvar GUARDED_BY(mu);     // deviation used for the RTO
  uint32_t rtt_seq GUARDED_BY(mu);    // number that ends the period
  MsgBuff *slot[WIN_SLOTS] GUARDED_BY(mu);
  uint64_t send_tick[WIN_SLOTS] GUARDED_BY(mu);
  uint8_t tmo[WIN_SLOTS] GUARDED_BY(mu);
};

struct RecvWin {
  Mutex mu;
  uint32_t highest GUARDED_BY(mu);
  uint32_t delivered GUARDED_BY(mu);
  uint32_t acked GUARDED_BY(mu);      // last number reported in a slip
  std::atomic<uint32_t> dlv_pub, ack_pub;
  uint64_t ack_tick GUARDED_BY(mu);
  uint64_t dlv_tick GUARDED_BY(mu);
  MsgBuff *slot[WIN_SLOTS] GUARDED_BY(mu);
  uint64_t arr_tick[WIN_SLOTS] GUARDED_BY(mu);
  uint8_t attempt[WIN_SLOTS] GUARDED_BY(mu);
};

// The windows of (node, gate); made on first use, never freed. Null for a
// node outside 1..max_node_num or a gate outside 0..15.
SendWin *send_win(uint16_t node, int gate);
RecvWin *recv_win(uint16_t node, int gate);
// Whether the windows of `node` were ever made (the maintenance scans skip
// the others).
bool wins_made(uint16_t node);

// The transport tick: ticks of msg_timeout / 10 microseconds since the
// transport started, read from the monotonic clock.
uint64_t udp_tick();
// The tick as the tests set it; 0 lets the clock run again.
void set_udp_tick_for_test(uint64_t t);

// Windows (udp_win.cpp).
// Posts a windowed message (the network door's post); takes b.
int udp_win_post(uint16_t dst, MsgBuff *b);
// One datagram that passed the socket checks, in `gate`'s thread; takes b.
// The loop-counter rule of the receive thread is applied by the caller.
void udp_win_recv(int gate, MsgBuff *b);
// The acknowledgement of a receive window and the resends of a send
// window, at tick `now` (the maintenance thread).
void udp_win_ack_due(uint16_t node, int gate, uint64_t now);
void udp_win_resend_due(uint16_t node, int gate, uint64_t now);
// Builds and sends a slip of `type` for the receive window (node, gate).
void send_slip(uint16_t node, int gate, RecvWin *w, uint8_t type, uint64_t now) REQUIRES(w->mu);
// Resets every window (tests); releases what they hold.
void udp_wins_reset_all();

// Sockets (udp_sock.cpp).
// Sends one message on `gate` to `node` (destination, carrying gate,
// source and CRC filled in); what sendto returned. Counts it out.
int udp_send_msg(int gate, uint16_t node, MsgBuff *b);
// The same for a message built without a buffer (slips): `msg` is the
// wire message, `len` its length.
int udp_send_raw(int gate, uint16_t node, uint8_t *msg, uint32_t len);
// Sends a buffer and its fragments on gate g, or the first alive gate of
// the destination; nothing when none is alive.
void udp_send_buff(int gate, MsgBuff *b);
// The lowest alive gate of `node` (-1 none), and whether gate g is alive.
int first_alive_gate(uint16_t node);
bool gate_alive(uint16_t node, int gate);
// A received datagram before the windows: source range, peer address,
// truncation, fragment fields and CRC checks, the loop-counter rule and
// dispatch of control kinds; takes b. `thd_loops` is the receive thread's
// loop counter. Also the entry the fault layer feeds.
void udp_recv_checked(int gate, MsgBuff *b, const struct sockaddr_in &from, int64_t thd_loops);
// A received datagram held back behind the next one (fault layer).
struct UdpHeld {
  MsgBuff *b = nullptr;
  struct sockaddr_in from = {};
};
// A datagram from the socket through the fault rules (test builds; else it
// passes) into udp_recv_checked; takes b. A held one follows the next
// datagram that passes; udp_recv_flush_held hands it on when the socket
// has nothing more.
void udp_recv_faulted(int gate, MsgBuff *b, const struct sockaddr_in &from, int64_t loops, UdpHeld &held);
void udp_recv_flush_held(int gate, UdpHeld &held, int64_t loops);
// Captures every datagram this node would send (tests): the hook gets the
// gate, the destination and the wire message; true keeps it off the socket.
using UdpSendHook = bool (*)(int gate, uint16_t node, const uint8_t *msg, uint32_t len);
void set_udp_send_hook(UdpSendHook hook);

// This process's run stamp (random, never 0), and forgetting the stamps
// seen from peers (udp_wins_reset_all, for tests).
uint16_t udp_my_run();
void udp_forget_runs();

// Counters not in udp_net.h.
extern std::atomic<uint64_t> total_peer_err;     // source address or port not the sender's gate
extern std::atomic<uint64_t> total_trunc_err;    // truncated datagrams, bad lengths or fragments
extern std::atomic<uint64_t> total_peer_restart;  // peers seen with a new run stamp
extern std::atomic<uint64_t> total_stale_run;     // datagrams meant for an earlier run of this node
