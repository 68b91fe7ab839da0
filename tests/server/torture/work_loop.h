// The loop every committing thread of the torture node runs, the output
// lines they share, and their scan of the store records. A step that raises has its transaction taken
// back (abort_trans, else clean_trans), is printed "WORK ERROR <who>
// <number> <message>", and after 20 errors in a row the thread gives up
// ("WORK ERROR <who> giving up").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Store;
struct TransCtl;
struct ZMEx;

namespace torture {

class NodeThd;

// One write per call: lines of several threads never interleave.
void print_text(const std::string &s);
void print_error(const char *who, const ZMEx &e);

// Calls fn for every store record in use as a major copy. Other threads
// create and change stores meanwhile: records are made under the system
// space's mutex and changed under their latches, both held around fn.
void each_live_store(const std::function<void(const Store &)> &fn);

// Runs step(record) on nt's own transaction record until stop() holds.
void run_trans_loop(NodeThd &nt, const char *who, bool (*stop)(), const std::function<void(TransCtl *)> &step);

// A checkpoint driver on a thread of its own until stop() holds: forced
// checkpoints, one in four of them full, each after a nap of half to one
// and a half `period_ms` drawn from `seed`; errors are printed as `who`'s.
void run_chkpt_loop(const char *who, int period_ms, uint64_t seed, bool (*stop)());

// A load's verify findings, each printed at once as "<prefix> <text>", the
// first VerifyFails::SHOWN only.
class VerifyFails {
 public:
  static constexpr int SHOWN = 20;
  explicit VerifyFails(const char *prefix) : prefix_(prefix) {}
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // The line that counts the findings not shown, when there are any.
  void print_rest() const;
  int n = 0;

 private:
  const char *prefix_;
};

}  // namespace torture
