// EjCollector (847): the top of a plan run as stages. On the statement's
// thread it asks the tree below to become stages (Scan::run) sending to
// this node's result sink, starts them, and returns the sink's rows as its
// own; reading stopped early or failing cancels every stage of the query.
//
// Query id: (this node << 24) | (task_seed + 1 masked to 24 bits), so the
// coordinator's node in bits 24-39 survives any number of queries.
//
// Degree: the query's (at most EJ_MAX_PARALLEL and the PEs there are),
// lowered until no node would get more than EJ_MAX_NODE_STAGES stages of
// the query (a bound counted from the tree's operators).
//
// A collector is made over a tree whose every operator can become a
// stage, on a cluster of any size: table scans are built on the nodes of
// their stores, every other stage on the node of its PE, here or through
// its creation call (ej_collector_fits); the planner keeps the plain tree
// otherwise. A tree that refuses at run time (1138) before any stage was
// started is run serially by the collector itself, with the same rows.
#pragma once

#include <atomic>
#include <cstdint>

#include "exec/scan.h"
#include "exec/stages/data_ej.h"

struct MemCtx;
class WithQry;

inline constexpr int EJ_MAX_PARALLEL = 1024;
// The cancel counts are one byte: a node never gets more stages of one
// query than this.
inline constexpr int EJ_MAX_NODE_STAGES = 255;
// A tree that cannot be shipped.
inline constexpr int ERR_EJ_NOT_SHIPPABLE = 1138;

extern std::atomic<uint32_t> task_seed;
uint64_t ej_new_tid();

class EjCollector : public Scan {
 public:
  struct State {
    int64_t rows;
    EjResult *sink;
    PE own_pe;
    uint64_t tid;
    EjeList *nodes;
    int32_t pe_num;
    PE *pes;
    uint8_t ended;
    uint8_t serial;   // the child runs as a plain tree
  };

  Scan *child;
  uint16_t coll_step;
  // The WITH queries its tree reads, each before those that read it:
  // their stages are made before its own start (or taken, with their
  // query id and PEs, from an earlier collector of the statement) and
  // live until the statement ends.
  WithQry **withs = nullptr;
  int32_t with_num = 0;

  EjCollector(MemCtx *mem, Scan *child, Eval **outs, int32_t n);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *) override {}
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  void release_sink(char *frame, bool cancel);
};

// A stage made on this node for the statement's thread, as a creation
// call's receiver makes it: a memory context of its own, the caller's
// transaction, and the header's expressions copied through their wire
// form, so that no expression of the plan is shared with the stage's
// thread. `make(head)` constructs the stage in that context; it is
// registered and appended to `stages`. `put` (may be null) writes the
// kind's own fields after the header; `make` reads them back from `r`.
struct EjHead;
struct MsgBuff;
using EjPutFn = void (*)(char *frame, MsgBuff **w, void *arg);
using EjMakeFn = DataEj *(*)(MsgBuff *r, const EjHead &h, void *arg);
DataEj *ej_make_local(char *frame, const EjHead &h, EjPutFn put, EjMakeFn make, void *arg, EjeList *stages);

// Whether `tree` can run under a collector now.
bool ej_collector_fits(const Scan *tree);
// The planner's door: a collector over `child`, or null when it does not
// fit (the plain tree is kept).
Scan *new_ej_collector(MemCtx *ctx, Scan *child, Eval **outs, int32_t n);
