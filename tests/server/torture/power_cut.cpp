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
  std::thread([set, cut_seed] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig != SIGUSR2) {
    }
    power_cut::CutStats s = power_cut::cut(cut_seed, true);
    if (s.failed) printf("POWER CUT FAILED\n");
    printf("POWER CUT %ld %ld %ld %ld %ld\n", s.files, s.writes, s.dropped, s.torn, s.entries);
    fflush(stdout);
    kill(getpid(), SIGKILL);
  }).detach();
}

}  // namespace torture
