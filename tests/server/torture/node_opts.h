// The torture node's settings, read from the environment once at start:
//
//   ZAMO_TORTURE_ACKS       file of ACK lines of earlier rounds to verify
//                           (none: nothing to verify)
//   ZAMO_TORTURE_ROUND      round number, the high part of every seq
//   ZAMO_TORTURE_THREADS    committing threads (default 4; 0: verify only)
//   ZAMO_TORTURE_CHKPT_MS   mean period of the forced checkpoints, each
//                           one after 1/2 to 3/2 of it (default 0: none,
//                           the server's own only)
//   ZAMO_TORTURE_RUN_MS     stop committing after this long (0: never)
//   ZAMO_TORTURE_REDO_KB    stop committing once this much redo was
//                           registered since the work began (0: never)
//   ZAMO_TORTURE_STORES     stores a thread makes at most (default 6)
//   ZAMO_TORTURE_SEED       seed of the workload's choices (default 1)
//   ZAMO_TORTURE_SQL        1: the load comes from SQL clients over TCP;
//                           with THREADS 0 the checkpoint driver still
//                           runs (CHKPT_MS)
//
// Once stopped by RUN_MS or REDO_KB the node prints "WORK DONE ..." and
// idles until it is killed or stopped.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace torture {

struct NodeOpts {
  std::string ack_file;
  uint64_t round = 0;
  int threads = 4;
  int chkpt_ms = 0;
  int run_ms = 0;
  int64_t redo_kb = 0;
  int stores = 6;
  uint64_t seed = 1;
  bool sql_load = false;
};

inline int64_t env_num(const char *name, int64_t dflt) {
  const char *v = getenv(name);
  return v && *v ? strtoll(v, nullptr, 10) : dflt;
}

inline NodeOpts node_opts_from_env() {
  NodeOpts o;
  if (const char *f = getenv("ZAMO_TORTURE_ACKS")) o.ack_file = f;
  o.round = (uint64_t)env_num("ZAMO_TORTURE_ROUND", 0);
  o.threads = (int)env_num("ZAMO_TORTURE_THREADS", o.threads);
  o.chkpt_ms = (int)env_num("ZAMO_TORTURE_CHKPT_MS", 0);
  o.run_ms = (int)env_num("ZAMO_TORTURE_RUN_MS", 0);
  o.redo_kb = env_num("ZAMO_TORTURE_REDO_KB", 0);
  o.stores = (int)env_num("ZAMO_TORTURE_STORES", o.stores);
  o.seed = (uint64_t)env_num("ZAMO_TORTURE_SEED", 1);
  o.sql_load = env_num("ZAMO_TORTURE_SQL", 0) == 1;
  return o;
}

}  // namespace torture
