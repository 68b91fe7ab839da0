// Process-wide state of the server process and the exit signal.
//
// signal_exit only stores the status and raises the flag; the boot thread's
// poll does the shutdown. The flag is stored last: it publishes the status. A termination signal arrives through
// signal_exit_from_handler, which is async-signal-safe; the boot thread then
// writes the event line and the console message that signal_exit prints.
#include "runtime/sys_state.h"

#include <cstdio>
#include <cstdlib>

#include "base/xmsg.h"

char install_dir[1024];
char work_dir[1024];
std::atomic<uint8_t> exit_signal;
std::atomic<int32_t> exit_state;
std::atomic<uint8_t> g_b_exiting;
uint8_t normal_close;
std::atomic<int32_t> sys_state;
int32_t zm_pid;

SysInfo g_sys_info;

int32_t my_node_id = 1;
int32_t max_node_num = 1;
uint32_t my_node_flags = 0x1d;

uint32_t rand_seed;
uint8_t guid_head[10];

std::atomic<int32_t> exit_by_signal;

// signal_exit_from_handler stores these from a signal handler.
static_assert(std::atomic<uint8_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);

void signal_exit(int status) {
  exit_state = status;
  exit_signal = 1;
  xmsg_printf("System exit signal recved.\r\n");
}

void signal_exit_from_handler(int sig, int status) {
  exit_state = status;
  exit_by_signal = sig;
  exit_signal = 1;
}

// Called from any thread while the others still run: exit() would run the
// static destructors under them (freed tables read by worker threads), so
// the streams are flushed and the process ends without them. The logs are
// written with write() and need no flush.
void sys_exit(int status) {
  fflush(nullptr);
  quick_exit(status);
}
