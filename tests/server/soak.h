// How long the server-level soaks (the kill -9 torture, the B-tree crash
// load, the killed and power-cut first starts) run by default. The plain
// build runs them in full; the sanitizer builds, which run every step
// several times slower, define ZAMO_SHORT_SOAKS and run a few rounds of
// each, enough to take every path under the sanitizers. An environment
// variable of the soak (its header names it) overrides both;
// scripts/soak_torture.sh runs long soaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

inline int64_t env_int(const char *name, int64_t dflt) {
  const char *v = getenv(name);
  return v && *v ? strtoll(v, nullptr, 10) : dflt;
}

// A soak's random seed: the environment variable `name` when set, else a
// fresh one; printed as `name=seed`, so a failing run can be repeated.
inline uint64_t soak_seed(const char *name) {
  const uint64_t seed = (uint64_t)env_int(name, (int64_t)std::random_device{}());
  printf("%s=%llu\n", name, (unsigned long long)seed);
  return seed;
}

// `full` rounds in the plain build, `short_form` under the sanitizers.
inline int64_t soak_rounds([[maybe_unused]] int64_t full, [[maybe_unused]] int64_t short_form) {
#ifdef ZAMO_SHORT_SOAKS
  return short_form;
#else
  return full;
#endif
}

// How long a torture round may work without one commit before it counts as
// a stall. Four threads commit hundreds of changes a second even on a slow
// disk; the limit leaves room for a machine loaded with other tests (a
// first start's commits wait for its data files to grow), more under the
// sanitizers, which run every step several times slower.
inline int64_t soak_stall_ms() {
#ifdef ZAMO_SHORT_SOAKS
  return 30000;
#else
  return 10000;
#endif
}
