// A three-node `zamo` cluster for the benchmarks that set a statement's
// figures on three nodes beside one (tests/server/cluster_harness.h):
// every node storing and serving SQL, its zamo.ini given the lines `ini`
// as well; and a SYSDBA session to node 1 with results as text.
//
//   static BenchCluster trio("max_trans_modify = 0;\r\n");
//   ZmClient c;  if (!trio.connect(state, c)) return;
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "common/test_dir.h"
#include "server/server_proc.h"
#include "bench_server.h"

class BenchCluster {
 public:
  explicit BenchCluster(const std::string &ini) : ini_(ini) {}
  // Started on first use; false when it did not come up.
  bool ready() {
    if (c_ || failed_) return c_ != nullptr;
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    c_ = std::make_unique<Cluster>(o);
    for (int k = 1; k <= 3; ++k)
      if (FILE *f = fopen((c_->home(k) + "/SETUP/zamo.ini").c_str(), "a")) {
        fputs(ini_.c_str(), f);
        fclose(f);
      }
    c_->start_all();
    if (!cluster_serving(*c_, 180000)) {
      failed_ = true;
      c_.reset();
    }
    return c_ != nullptr;
  }
  // Kills the nodes and removes their homes (one cluster at a time: the
  // machine is shared).
  void stop() { c_.reset(); }
  // `c` logged in to node 1 (replies waited for up to an hour).
  bool login(ZmClient &c) {
    if (!ready()) return false;
    c.set_timeout(3600);
    return c.connect(c_->listen_port(1)) && sysdba_login(c, c_->home(1), "SYSTEM", "RESULT=CHAR");
  }
  // As login; else the benchmark is skipped.
  bool connect(benchmark::State &state, ZmClient &c) {
    if (login(c)) return true;
    state.SkipWithError(ready() ? "login refused" : "the cluster did not start");
    return false;
  }
  // Stops every node, gives each zamo.ini's text to `edit` and starts them
  // again on the same data; false when they did not come back.
  bool restart_with(const std::function<std::string(const std::string &)> &edit) {
    if (!ready()) return false;
    for (int k = 3; k >= 1; --k) c_->stop(k);
    for (int k = 1; k <= 3; ++k) {
      const std::string ini = c_->home(k) + "/SETUP/zamo.ini";
      write_file(ini, edit(read_file(ini)));
    }
    c_->start_all();
    return cluster_serving(*c_, 180000);
  }
  Cluster *cluster() { return c_.get(); }

 private:
  std::string ini_;
  bool failed_ = false;
  std::unique_ptr<Cluster> c_;
};

// The one-node server (where 0) or the three-node cluster (1) of a
// benchmark that sets them side by side, each started when first asked
// for and the other stopped then (the machine is shared); `filled` is the
// one that holds the benchmark's tables.
struct BenchPlaces {
  std::unique_ptr<BenchServer> one;
  std::unique_ptr<BenchCluster> trio;
  int filled = -1;
  bool connect(benchmark::State &state, int where, const char *name, const std::string &ini, ZmClient &c) {
    if (where == 0 && !one) {
      trio.reset();
      one = std::make_unique<BenchServer>(name, ini);
    } else if (where == 1 && !trio) {
      one.reset();
      trio = std::make_unique<BenchCluster>(ini);
    }
    return where == 0 ? bench_connect(state, *one, c) : trio->connect(state, c);
  }
};
