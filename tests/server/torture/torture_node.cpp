// The torture node: the server as `zamo -child` runs it (boot_system on
// the main thread, no watchdog, no detaching) with a workload built in.
// A launcher thread waits until all services run (sys_state 1), verifies
// the changes acknowledged by earlier rounds (verify.h), runs the
// store-drop driver and arms the media-error injection when asked
// (drops.h), then starts the committing threads (workload.h); a DDL kill
// point is armed before the start when asked for (ddl_kill.h), a commit
// kill point once the services run (commit_kill.h). Settings
// come from the environment (node_opts.h, drops.h); standard output is
// the test's pipe.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/boot.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"
#include "server/torture/ack.h"
#include "server/torture/bmp_load.h"
#include "server/torture/btree_load.h"
#include "server/torture/commit_kill.h"
#include "server/torture/counter.h"
#include "server/torture/ddl_kill.h"
#include "server/torture/drops.h"
#include "server/torture/ft_load.h"
#include "server/torture/gchains.h"
#include "server/torture/gstores.h"
#include "server/torture/heap_load.h"
#include "server/torture/idx_split_load.h"
#include "server/torture/iot_load.h"
#include "server/torture/lob_load.h"
#include "server/torture/node_opts.h"
#include "server/torture/node_thd.h"
#include "server/torture/power_cut.h"
#include "server/torture/rt_load.h"
#include "server/torture/snap_driver.h"
#include "server/torture/table_load.h"
#include "server/torture/verify.h"
#include "server/torture/workload.h"

namespace {

std::vector<torture::Ack> load_acks(const std::string &path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return torture::parse_acks(ss.str());
}

void launcher(torture::NodeOpts o) {
  std::vector<torture::Ack> acks = load_acks(o.ack_file);
  while (sys_state != 1) {
    if (exit_signal) return;
    usleep(5000);
  }
  torture::arm_commit_kill();
  torture::NodeThd nt;
  torture::verify_node(acks, o.round);
  acks.clear();
  acks.shrink_to_fit();
  torture::run_drops();
  torture::run_gstores();
  torture::run_gchains();
  torture::start_eio();
  // The B-tree load, when asked for (btree_load.h): its verify, then its threads.
  torture::run_btree_load(o.round);
  // The heap-row load, when asked for (heap_load.h): its verify, then its threads.
  torture::run_heap_load(o.round);
  // The table load, when asked for (table_load.h): its verify, then its thread.
  torture::run_table_load(o.round);
  // The index-split load, when asked for (idx_split_load.h).
  torture::run_idx_split_load(o.round);
  // The index-organised load, when asked for (iot_load.h).
  torture::run_iot_load(o.round);
  // The large-object load, when asked for (lob_load.h).
  torture::run_lob_load(o.round);
  // The full-text page load, when asked for (ft_load.h).
  torture::run_ft_load(o.round);
  // The R-tree page load, when asked for (rt_load.h).
  torture::run_rt_load(o.round);
  // The bitmap page load, when asked for (bmp_load.h).
  torture::run_bmp_load(o.round);
  // The snapshot routines' driver, when asked for (snap_driver.h).
  torture::run_snap_driver();
  torture::run_workload(o);
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  init_xmsg_htab();
  const char *prog = argc > 0 && argv[0] ? argv[0] : "";
  if (prog[0] != '/') {
    printf("Please input full path name of program file.\r\n");
    return 1;
  }
  xmsg_printf("%s (Built:%s)\r\n", ZAMO_VERSION_TEXT, ZAMO_BUILD_TEXT);

  // As the server: the program's folder is the install folder, its
  // parent the working folder.
  snprintf(install_dir, sizeof install_dir, "%s", prog);
  *strrchr(install_dir, '/') = 0;
  std::string work = std::string(install_dir) + "/..";
  snprintf(work_dir, sizeof work_dir, "%s", work.c_str());

  // The test's own redo and undo kinds, before the roll-forward needs them.
  torture::register_counter_kinds();
  torture::NodeOpts opts = torture::node_opts_from_env();
  // Before any thread starts: the power-cut signal is blocked in all.
  torture::arm_power_cut(opts.seed);
  torture::arm_ddl_kill();
  // Detached: the process may end (a clean stop) while it still runs.
  std::thread(launcher, opts).detach();
  boot_system(install_dir, work_dir);
  return 0;
}
