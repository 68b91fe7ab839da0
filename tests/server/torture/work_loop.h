// The loop every committing thread of the torture node runs, the output
// lines they share, and their scan of the store records. A step that raises has its transaction taken
// back (abort_trans, else clean_trans), is printed "WORK ERROR <who>
// <number> <message>", and after 20 errors in a row the thread gives up
// ("WORK ERROR <who> giving up").
#pragma once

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

}  // namespace torture
