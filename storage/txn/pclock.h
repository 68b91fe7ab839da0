// The global pseudo clock and the allocation of transaction clocks.
//
// One cluster-wide counter, kept by the acting master and saved in
// "PESUDO.CLK" (catalog directory; the 8-byte counter, little-endian, at
// offset 0; created holding 16,777,216). Every node turns one counter value
// into a block of 256 clock values (value << 8 | wheel): a begin or command
// clock reuses the current block while it is younger than 1 ms and not
// used up; a commit clock always takes a fresh block. One request for a
// new block is in flight per node; threads arriving meanwhile queue and
// get values 1 to 255 of the new block in arrival order.
//
// On a single node this node is the acting master: a new block is one
// increment of the counter. In a cluster the transport fills PClockNetIf
// (single-node calls 152 and 153, message kind 41) and tells who is master.
// A request whose master was lost (1125) waits in 100 ms steps while nodes
// are declared dead, but only until another master (or this node) acts:
// the node's other allocations, the death handling's among them, queue
// behind it.
//
// Failover: the acting master never hands out a block its live mirror
// does not hold (call 153 carries a reserve the mirror makes durable before
// it answers), and a step starts above the reserve this node holds.
//
// Threads: global_pesudo_clock_daem (kind 0x24: on a master, a step of the
// counter once a second while nobody asks, the mirror's reserve kept
// ahead, saves every 6 s or 10,000 steps) and local_pesudo_clock_daem
// (kind 0x25: the 100 us tick).
//
// Concurrency: clock_spin guards the counter; alloc_spin guards the block,
// the wheel, the expiry tick, the in-flight flag and the waiter list
// (StoThd::lock_wait_next). The file is written by the master thread, by
// rfc_sync_global_pesudo_clock at start-up and by close, under clock_spin.
// The tick `internal_time` is written by the tick thread and read by
// every allocation (relaxed: a count on its own). See pclock_int.h.
#pragma once

#include <atomic>
#include <cstdint>

// Cluster message kind 41, 32 bytes: the 24-byte common header (kind at
// offset 2, sending node u16 at 6, total length u32 at 16) and the clock.
struct MsgPesudoClock {
  uint8_t head[24];
  uint64_t clock;
};
static_assert(sizeof(MsgPesudoClock) == 32);

// Filled by: cluster/pe/pclock_net.cpp `init_pclock_net` on a node of a
// cluster (calls 152, 153, kind 41); unset, the node keeps its own clock.
struct PClockNetIf {
  bool (*is_master)();                  // this node is one of the two masters
  bool (*is_acting_master)();           // ... and the one acting now
  int (*acting_master)();               // node number of the acting master
  int (*mirror_nid)();                  // the other master of this master, 0 none
  bool (*node_alive)(int node);
  int (*deading_num)();                 // nodes being declared dead
  uint64_t (*rfc_request)(int node);    // call 152; raises 1125 when lost
  uint64_t (*rfc_sync)(int node, uint64_t value);  // call 153: node holds value, answers what it holds
  void (*post)(int node, const MsgPesudoClock *msg);  // kind 41, gate 0
};
void set_pclock_net_if(const PClockNetIf &nif);

extern std::atomic<int64_t> internal_time;  // 100 us ticks of the local clock thread

void init_pesudo_clock_system();
// A clock value into out; always 1. reuse: a begin or command clock.
int alloc_pesudo_clock(uint64_t &out, bool reuse);
uint64_t request_global_pesudo_clock();
uint64_t current_global_pesudo_clock();
uint64_t get_local_pesudo_clock();
uint64_t watch_global_pesudo_clock();
bool save_global_pesudo_clock();  // false: not on disk (traced)
void close_global_pesudo_clock();
void pesudo_clock_on_node_dead(int node);

// Cluster side.
void rfc_sync_global_pesudo_clock();
uint64_t rfc_request_global_pesudo_clock(int node);
uint64_t _rfc_request_global_pesudo_clock();
// Holds `theirs` as a reserve (durably; raises when the file cannot be
// written) and answers the larger of the counter and the reserve.
uint64_t _rfc_sync_global_pesudo_clock(uint64_t theirs);
void on_sync_global_pesudo_clock(const MsgPesudoClock *msg);
void sync_global_pesudo_clock(int node, uint64_t value);

void global_pesudo_clock_daem();
void local_pesudo_clock_daem();
