// Processor binding of new threads from the processor layout (cpu_info,
// read by get_cpu_info) and the setting thd_bind_mode:
//   0          nothing is bound;
//   1          workers (kinds 0x09, 0x11, 0x14) and network threads (0x10,
//              0x1f) may run on every processor of their NUMA node;
//   2          workers get their node's processors except the last k, with
//              k = ceil((message gates + tcp_thd_num) / nodes); network
//              thread i gets the single processor at position
//              (processors of the node - 1 - i / nodes) of its node.
// A machine with one NUMA node binds nothing. Task workers take node
// (group mod nodes), the other workers (thread id mod nodes), network
// threads (network number mod nodes).
#pragma once

#include <sched.h>
#include <cstdint>

struct CpuInfo;

// Number of message gates of the cluster transport; the cluster setup
// reader sets it (1 on a single node).
extern int32_t msg_gate_num;

struct ThdBind {
  int node;                // NUMA node chosen
  int cpu;                 // mode 2 network threads: the processor; else -1
  cpu_set_t set;           // processors allowed
};

enum BindPlan { BIND_NONE = 0, BIND_SET = 1, BIND_FAIL = -1 };

// The binding of a new thread; BIND_FAIL when the node has no processor
// for it. Pure: the layout and settings come as arguments.
BindPlan thd_bind_plan(int kind, int32_t grp, int32_t tid, int32_t net_no, const CpuInfo &ci,
                       int mode, int gates, int tcp_thds, ThdBind *out);
// Binds the calling thread by the plan; prints a failed binding and goes
// on. Returns the node bound to, or -1.
int thd_bind_self(int kind, int32_t grp, int32_t net_no);
