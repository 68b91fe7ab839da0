// Process-wide state of the server process: directories, the exit signal,
// the server clock, host facts, the striped lock pools and the random seed.
//
// Plain fields are set by the boot thread before the threads that read
// them start. The atomics are read and written through their implicit
// conversions (sequentially consistent); what each publishes is said at
// its declaration. A signal handler may store them: they are lock-free.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"

extern char install_dir[1024];
extern char work_dir[1024];
// The exit request: signal_exit (any thread) or a termination signal
// stores exit_state, then exit_by_signal, then raises exit_signal; the boot
// thread polls exit_signal and then reads the other two, which the flag's
// store publishes (release/acquire, by the seq_cst store and load).
extern std::atomic<uint8_t> exit_signal;
extern std::atomic<int32_t> exit_state;
// Shutdown under way: stored once by exit_system on the boot thread;
// service threads poll it between rounds of their work and end.
extern std::atomic<uint8_t> g_b_exiting;
extern uint8_t normal_close;             // boot thread only
// 1 once all services run (boot thread; recovery sets 5 while it replays);
// threads that wait for it poll it.
extern std::atomic<int32_t> sys_state;
extern int32_t zm_pid;                   // Linux thread id of the boot thread

// Server clock, written by the clock thread alone every 5 ms and read
// anywhere. Each value stands alone (nothing else is published with it),
// and two of them read one after the other may come from different ticks.
extern std::atomic<int64_t> sys_time_us; // microseconds of local time
extern std::atomic<int32_t> sys_clock;   // milliseconds, low 32 bits
extern std::atomic<int64_t> sys_time;    // seconds
extern std::atomic<int64_t> my_sys_tick; // milliseconds in steps of 5
// Ring of delayed store drops by minute; the clock thread clears the slot
// a new minute makes current while the store code counts in others.
extern std::atomic<int32_t> delay_drop_slots[120];

struct SysInfo {
  int32_t reserved[4];                   // leading fields nothing writes
  int32_t one;
  int32_t cpu_num;
  int32_t page_size;
  int64_t total1;
  int64_t total2;
};
extern SysInfo g_sys_info;

// Node identity; the cluster setup reader replaces the one-node defaults.
extern int32_t my_node_id;
extern int32_t max_node_num;
extern uint32_t my_node_flags;           // bit 0 M, 2 S, 3 Q, 4 W, 5 G

// Striped lock pools: mutex stripe = key & 127, rwlock stripe = key % 127.
// Take one through a scoped guard (MutexLock, ReadLock, WriteLock).
extern Mutex atom_op_spin;
extern Mutex op_mutex1[128];
extern Mutex op_mutex2[128];
extern RwLock op_rwlock1[127];

extern uint32_t rand_seed;
extern uint8_t guid_head[10];            // filled by the id allocator

void init_spins();
void init_rand_mgr();
void set_sys_clock();
void get_sys_info(SysInfo *info);
int get_cpu_load();
int get_network_mac(uint8_t mac[6]);
void signal_exit(int status);
[[noreturn]] void sys_exit(int status);
int64_t local_time_us();

inline constexpr const char *ZAMO_VERSION_TEXT = "ZaMo SQL Server 11.0.0";
extern const char *const ZAMO_BUILD_TEXT;

// Signal number that raised the exit signal from a handler, 0 otherwise
// (published by exit_signal, see above).
extern std::atomic<int32_t> exit_by_signal;
void signal_exit_from_handler(int sig, int status);
void *clock_maint_daem(void *arg);
