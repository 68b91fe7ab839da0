// The acknowledgement line of the torture workload: a node prints one line
// per changed block once the change's transaction has committed, and the
// test collects those lines into the file the next start verifies.
//
//   ACK <thread> <seq> <store_no> <blk> <tid> <commit_clock>
//
// seq numbers a thread's changes over all rounds (round * ACK_ROUND_SEQS +
// n), so a larger seq is always a later change of that thread, and a change
// made but never acknowledged before a kill never shares a seq with a later
// one. Shared by the torture node and tests/server/torture_test.cpp.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace torture {

inline constexpr uint64_t ACK_ROUND_SEQS = 100000000;

struct Ack {
  int thread;
  uint64_t seq;
  uint32_t store_no;
  int blk;                 // block within the store
  uint64_t tid;
  uint64_t clock;          // commit clock
};

inline std::string format_ack(const Ack &a) {
  char buf[160];
  snprintf(buf, sizeof buf, "ACK %d %" PRIu64 " %" PRIu32 " %d %" PRIu64 " %" PRIu64 "\n", a.thread, a.seq,
           a.store_no, a.blk, a.tid, a.clock);
  return buf;
}

// The ACK lines of a text, complete lines only: a node killed while
// printing leaves at most a torn last line, which acknowledges nothing.
// A line may carry text a server message left unfinished before "ACK ".
inline std::vector<Ack> parse_acks(const std::string &text) {
  std::vector<Ack> out;
  size_t pos = 0;
  for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = text.substr(pos, nl - pos);
    size_t at = line.find("ACK ");
    if (at == std::string::npos) continue;
    Ack a;
    if (sscanf(line.c_str() + at, "ACK %d %" SCNu64 " %" SCNu32 " %d %" SCNu64 " %" SCNu64, &a.thread, &a.seq,
               &a.store_no, &a.blk, &a.tid, &a.clock) == 6)
      out.push_back(a);
  }
  return out;
}

}  // namespace torture
