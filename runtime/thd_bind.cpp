// Processor binding of new threads; see thd_bind.h.
#include "runtime/thd_bind.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/thd_mgr.h"
#include "base/xmsg.h"

// Chooses a NUMA node and a processor set for a new thread, then applies the set to that thread.
// thd_bind_plan decides from its arguments alone; thd_bind_self feeds it the global layout and
// settings and must run on the thread being bound, as it uses the caller's own ids.
int32_t msg_gate_num = 1;

namespace {

// Processor numbers of CPU_SETSIZE (1,024) and above cannot be set.
void add_cpu(cpu_set_t *set, int cpu) {
  if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, set);
}

}  // namespace

BindPlan thd_bind_plan(int kind, int32_t grp, int32_t tid, int32_t net_no, const CpuInfo &ci,
                       int mode, int gates, int tcp_thds, ThdBind *out) {
  if (mode <= 0 || ci.node_num <= 1) return BIND_NONE;
  bool worker = kind == THD_TASK || kind == THD_DATA_SYNC || kind == THD_RTRANS;
  bool net = kind == THD_UDP_RECV || kind == THD_TCP_RECV;
  if (!worker && !net) return BIND_NONE;
  if (mode != 1 && mode != 2) return BIND_NONE;

  // Nodes are numbered by their position among the nodes that have
  // processors (cpu_info keeps the node numbers lscpu gave).
  int nodes = ci.node_num;
  int key = worker ? (kind == THD_TASK ? grp : tid) : net_no;
  if (key < 0) key = -key;
  int index = key % nodes;
  int node = -1;
  // Empty nodes are passed over without being counted: with processor counts 8, 0, 8 and index 1,
  // node 2 is chosen.
  for (int n = 0, seen = 0; n < 16; ++n) {
    if (ci.node_cpus[n] == 0) continue;
    if (seen++ == index) {
      node = n;
      break;
    }
  }
  if (node < 0) return BIND_NONE;
  int count = ci.node_cpus[node];
  const int32_t *cpus = ci.node_cpu_ids[node];

  // Set ahead of every BIND_FAIL return, because thd_bind_self prints the node on failure;
  // BIND_NONE leaves the record unwritten.
  out->node = node;
  out->cpu = -1;
  CPU_ZERO(&out->set);
  if (mode == 1) {
    for (int i = 0; i < count; ++i) add_cpu(&out->set, cpus[i]);
  } else if (worker) {
    // Rounded up: 1 gate, 4 receive threads and 2 nodes give k = 3, so on 16 processors workers
    // get positions 0 to 12. If k reaches count, the set stays empty.
    int k = (gates + tcp_thds + nodes - 1) / nodes;
    for (int i = 0; i < count - k; ++i) add_cpu(&out->set, cpus[i]);
  } else {
    // Counts down from the node's end: with 2 nodes of 16, network threads 0, 2 and 4 take
    // positions 15, 14 and 13 of the first.
    int pos = count - 1 - net_no / nodes;
    if (pos < 0) return BIND_FAIL;
    out->cpu = cpus[pos];
    add_cpu(&out->set, out->cpu);
  }
  // An empty set also results when add_cpu skipped every number.
  return CPU_COUNT(&out->set) > 0 ? BIND_SET : BIND_FAIL;
}

int thd_bind_self(int kind, int32_t grp, int32_t net_no) {
  int32_t tid = (int32_t)syscall(SYS_gettid);
  ThdBind b;
  BindPlan plan = thd_bind_plan(kind, grp, tid, net_no, cpu_info, thd_bind_mode, msg_gate_num,
                                tcp_thd_num, &b);
  if (plan == BIND_NONE) return -1;
  bool net = kind == THD_UDP_RECV || kind == THD_TCP_RECV;
  bool ok = plan == BIND_SET &&
            pthread_setaffinity_np(pthread_self(), sizeof b.set, &b.set) == 0;
  if (!ok) {
    if (net)
      xmsg_printf("Fail to attach thd %lu to numa node %d\n", (unsigned long)pthread_self(), b.node);
    else
      xmsg_printf("Fail to attach thd %d to numa node %d\n", tid, b.node);
    return -1;
  }
  if (net) reg_sys_trace("THD", "thd %d bind to numa %d cpu %d", tid, b.node, b.cpu);
  return b.node;
}
