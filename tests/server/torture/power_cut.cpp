// The torture node's power cut; see power_cut.h.
#include "server/torture/power_cut.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/power_cut.h"

namespace torture {

void arm_power_cut(uint64_t seed) {
  const char *on = getenv("ZAMO_TORTURE_POWERCUT");
  if (!on || strcmp(on, "1") != 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  power_cut::install();
  const uint64_t cut_seed = seed * 0x9E3779B97F4A7C15ull + 1;
  const pid_t node = getpid();
  std::thread([set, cut_seed, node] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig != SIGUSR2) {
    }
    // Returns in a child of the node, once the node is gone and its files
    // are undone; standard output is the node's, shared with the test.
    power_cut::CutStats s = power_cut::cut_after_death(cut_seed);
    char line[160];
    int n = snprintf(line, sizeof line, "%sPOWER CUT %ld %ld %ld %ld %ld\n", s.failed ? "POWER CUT FAILED\n" : "",
                     s.files, s.writes, s.dropped, s.torn, s.entries);
    // The node's stdio may have been locked by a thread the fork left
    // behind: the line goes out in one write.
    if (write(STDOUT_FILENO, line, (size_t)n) < 0) {
    }
    if (getpid() != node) _exit(0);
    kill(getpid(), SIGKILL);   // no child: nothing undone, a kill
  }).detach();
}

}  // namespace torture
