// Process-wide state of the server process: directories, the exit signal,
// the server clock, host facts, the striped lock pools and the random seed.
// Set by the boot thread unless stated; read without locks everywhere.
#pragma once

#include <pthread.h>
#include <cstdint>

extern char install_dir[1024];
extern char work_dir[1024];
extern volatile uint8_t exit_signal;     // set once by signal_exit
extern volatile int32_t exit_state;      // status recorded by signal_exit
extern volatile uint8_t g_b_exiting;     // shutdown under way
extern uint8_t normal_close;
extern volatile int32_t sys_state;       // 1 once all services run
extern int32_t zm_pid;                   // Linux thread id of the boot thread

// Server clock, written by the clock thread alone every 5 ms.
extern volatile int64_t sys_time_us;     // microseconds of local time
extern volatile int32_t sys_clock;       // milliseconds, low 32 bits
extern volatile int64_t sys_time;        // seconds
extern volatile int64_t my_sys_tick;     // milliseconds in steps of 5
extern int32_t delay_drop_slots[120];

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
extern pthread_mutex_t atom_op_spin;
extern pthread_mutex_t op_mutex1[128];
extern pthread_mutex_t op_mutex2[128];
extern pthread_rwlock_t op_rwlock1[127];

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

// Signal number that raised the exit signal from a handler, 0 otherwise.
extern volatile int32_t exit_by_signal;
void signal_exit_from_handler(int sig, int status);
void *clock_maint_daem(void *arg);
