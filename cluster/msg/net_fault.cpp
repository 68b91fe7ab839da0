// Network faults for tests (see net_fault.h).
#include "cluster/msg/net_fault.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"

#ifdef ZAMO_FAULT_INJECT

namespace {

struct FaultRules {
  std::vector<uint8_t> drop_in, drop_out;   // by node id
  uint32_t loss = 0, dup = 0, reorder = 0;  // per mille
  uint64_t seed = 1;
  uint32_t version = 0;
};

std::atomic<const FaultRules *> rules{nullptr};
// Every set made stays here until the process ends: a receiving thread may
// still read the set a new one replaces. Tests make a handful.
std::vector<std::unique_ptr<FaultRules>> *made_sets = new std::vector<std::unique_ptr<FaultRules>>;
std::atomic<uint32_t> versions{0};
// Maintenance thread (or a test) only. Never destroyed: the threads that
// poll run until the process ends, past the static destructors.
std::string &last_text = *new std::string;

// Per-thread random state, started again from the seed with each new set.
struct Rng {
  uint32_t version = 0;
  uint64_t s = 0;
};
thread_local Rng rng;
std::atomic<uint32_t> thread_salt{0};

uint32_t next_per_mille(const FaultRules &r) {
  if (rng.version != r.version) {
    rng.version = r.version;
    rng.s = r.seed * 0x9E3779B97F4A7C15ull + thread_salt.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  rng.s ^= rng.s << 13;
  rng.s ^= rng.s >> 7;
  rng.s ^= rng.s << 17;
  return (uint32_t)(rng.s % 1000);
}

void mark(std::vector<uint8_t> &v, int node) {
  if (node < 1 || node > 65535) return;
  if ((size_t)node >= v.size()) v.resize((size_t)node + 1, 0);
  v[(size_t)node] = 1;
}

bool marked(const std::vector<uint8_t> &v, uint16_t node) { return node < v.size() && v[node]; }

std::string list_of(const std::vector<uint8_t> &v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i]) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s.empty() ? "-" : s;
}

FaultRules *parse(const std::string &text) {
  auto *r = new FaultRules;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word, arg, dir;
    if (!(ls >> word)) continue;
    ls >> arg >> dir;
    if (word == "drop") {
      std::istringstream ns(arg);
      std::string one;
      while (std::getline(ns, one, ',')) {
        int node = atoi(one.c_str());
        if (dir != "out") mark(r->drop_in, node);
        if (dir != "in") mark(r->drop_out, node);
      }
    } else if (word == "loss") {
      r->loss = (uint32_t)atoi(arg.c_str());
    } else if (word == "dup") {
      r->dup = (uint32_t)atoi(arg.c_str());
    } else if (word == "reorder") {
      r->reorder = (uint32_t)atoi(arg.c_str());
    } else if (word == "seed") {
      r->seed = strtoull(arg.c_str(), nullptr, 10);
    }
  }
  return r;
}

// Beside the setup file, found at the first poll (the setup is loaded
// before the transport starts) and kept: the setup path is destroyed at
// exit while the polling threads still run.
const std::string &fault_path() {
  static const std::string &path = *new std::string([] {
    size_t slash = cfg_path.rfind('/');
    return slash == std::string::npos ? std::string("netfault") : cfg_path.substr(0, slash + 1) + "netfault";
  }());
  return path;
}

}  // namespace

bool net_fault_built() { return true; }

void net_fault_set(const std::string &text) {
  if (text == last_text) return;
  last_text = text;
  FaultRules *r = parse(text);
  r->version = versions.fetch_add(1, std::memory_order_relaxed) + 1;
  bool none = r->drop_in.empty() && r->drop_out.empty() && !r->loss && !r->dup && !r->reorder;
  reg_sys_trace("NETFAULT", "drop in %s out %s loss %u dup %u reorder %u seed %llu", list_of(r->drop_in).c_str(),
                list_of(r->drop_out).c_str(), r->loss, r->dup, r->reorder, (unsigned long long)r->seed);
  if (none) {
    delete r;
    rules.store(nullptr, std::memory_order_release);
    return;
  }
  made_sets->emplace_back(r);
  rules.store(r, std::memory_order_release);
}

void net_fault_poll() {
  std::string text;
  if (FILE *f = fopen(fault_path().c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  net_fault_set(text);
}

NetFaultAct net_fault_in(uint16_t src) {
  const FaultRules *r = rules.load(std::memory_order_acquire);
  if (!r) return NF_PASS;
  if (marked(r->drop_in, src)) return NF_DROP;
  if (r->loss && next_per_mille(*r) < r->loss) return NF_DROP;
  if (r->dup && next_per_mille(*r) < r->dup) return NF_DUP;
  if (r->reorder && next_per_mille(*r) < r->reorder) return NF_HOLD;
  return NF_PASS;
}

bool net_fault_drop_out(uint16_t dst) {
  const FaultRules *r = rules.load(std::memory_order_acquire);
  return r && marked(r->drop_out, dst);
}

#else

bool net_fault_built() { return false; }
void net_fault_poll() {}
void net_fault_set(const std::string &) {}
NetFaultAct net_fault_in(uint16_t) { return NF_PASS; }
bool net_fault_drop_out(uint16_t) { return false; }

#endif
