// The reliable UDP transport: what leaves this node for another node and
// what comes in from one. It fills the network door of udp_post.h.
//
//   poster  udp_post_msg(dst, b)           (udp_post.cpp)
//             kinds 1..13 -> udp_send_buff: sent once on the buffer's gate,
//                            or the first alive gate of dst
//             others      -> udp_win_post  (udp_win.cpp):
//               room? s = ++seq of window (dst, gate); slot s & 0x7FF;
//               else wait on the window (wait state 13) until a slip or
//               dst's death; send; the slot keeps it until acknowledged
//   gate g  udp_read_daem (thread kind 0x10, one per gate; udp_sock.cpp)
//             recvmmsg 32 (MSG_WAITFORONE) into buffers of gate g
//             net faults (test builds) -> udp_recv_checked:
//               source id, peer address and send port, lengths,
//               fragment fields, CRC; loop-counter rule; kinds <= 13 to
//               msg_handler1 at once
//             -> udp_win_recv: window (src, low gate bits): duplicates get a
//               discard slip, far ahead "MsgSnErr", fragments gathered;
//               in order to msg_handler1 under the window's mutex; a slip
//               every 32 deliveries
//   tick    udp_maint_daem (thread kind 0x0e; udp_maint.cpp): every
//             transport tick slips for windows left unacknowledged 2 ticks,
//             resends of expired slots (32 per window and tick); every 100
//             ms the fault file (test builds)
//   slip    on_msg_slip (kind 7, inline): releases acknowledged slots,
//             takes round-trip samples, wakes posters waiting for room
//
// Peers are bound to the node table: a datagram whose source address and
// port are not its sender's gate address and send port (port + 20) is
// dropped and counted. A peer's new run stamp resets our windows towards
// it; a datagram for an earlier run of this node is dropped and answered
// (udp_sock.cpp). With MSG_HAVE_CRC the CRC is checked on receipt and
// a bad message dropped and counted (the sender resends it). The protocol
// carries no secret: the cluster network must be private.
//
// Concurrency: see udp_net_int.h for the window locks. Counters are relaxed
// atomics; they publish nothing.
#pragma once

#include <atomic>
#include <cstdint>

struct MsgBuff;
struct Thd;

// Resends by time-out, resends asked for by selective entries, messages
// dropped as duplicate or old, messages dropped for a bad CRC.
extern std::atomic<uint64_t> total_resend_num;
extern std::atomic<uint64_t> total_req_resend_num;
extern std::atomic<uint64_t> total_discard_num;
extern std::atomic<uint64_t> total_crc_err;
// Datagrams sent and received, and windowed messages sent, by kind (tests
// and benchmarks read them).
extern std::atomic<uint64_t> udp_sent_datagrams;
extern std::atomic<uint64_t> udp_recv_datagrams;
uint64_t udp_sent_of_kind(int kind);

// Applies a slip (kind 7 from an alive node; inline, borrows it).
void on_msg_slip(MsgBuff *b);
// Resets both windows of every gate towards `node`: waiting posters woken
// (their messages released), slots released, counters from 1 again,
// window size 32, RTO 60.
void udp_on_node_dead(uint16_t node);
// Prints the counters that changed since the last call (the system
// maintenance thread, when debug printing is on).
void print_resend_num();

// Sends a 24-byte control message of `kind` (1-4) to `node` on `gate`
// whether or not the gate is alive: gate upkeep and heartbeat detection
// must reach silent gates.
void udp_send_ctl(uint16_t node, int gate, uint8_t kind);

// Thread bodies (registered by install_udp_net).
void udp_read_daem(Thd *thd);
void udp_maint_daem(Thd *thd);
// Send-thread bodies that do nothing; no thread runs them.
void udp_send_daem1(Thd *thd);
void udp_send_daem2(Thd *thd);

// Fills the network door of udp_post.h with this transport and registers
// the slip handler and the thread bodies. init_upd_comm calls it when no
// other network side was set.
void install_udp_net();
// Opens the sockets of every gate and starts the receive and maintenance
// threads (the door's start; setups with more than one node). A bind
// failure prints and logs "bind udp recv port %d failed." or "bind udp
// send port %d failed." and ends the process with status 3.
void start_udp_net();
