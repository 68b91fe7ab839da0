// The aggregation and grouping stages on this node: feeder stages send
// row images through real pipes into AggrEj, HashGrpEj and GroupingEj in
// their one- and two-phase plans, and each answer is checked against the
// serial operator over the same rows (Aggr, HashGroup, HashGrouping);
// then the empty-input rules, NULL partials, the one-phase rule, HAVING,
// and work memory running out.
#include <algorithm>
#include <atomic>
#include <functional>

#include "cluster/msg/msg_dispatch.h"
#include "common/wait_for.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/aggr.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/aggr_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/grp_calls.h"
#include "exec/stages/hash_grp_ej.h"
#include "grp_env.h"
#include "runtime/task_pool.h"
#include "storage/heap/row_image.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/stage_make.h"
#include "types/registry.h"

namespace grp_ej_test {

using Rows = std::vector<std::vector<std::string>>;
using Imgs = std::vector<std::vector<uint8_t>>;

// Builds small graphs of stages on one node: feeders in step 1 eject row images, steps 2 and 3
// aggregate or group them, and an EjResult at the last step hands the finished rows to the test.
// The stages of a graph share one tid_, and each receiver is told how many stages send to it. A
// graph is created first, either directly or by creation calls, its stages are noted in started_,
// and run() then fires them and reads the sink. Messages leave through the network hook and come
// straight back into this node's message handler.
int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

// Sends its row images (published in both input slots) and ends.
struct RowFeeder : DataEj {
  using DataEj::DataEj;
  Imgs rows;
  void execute(char *frame) override {
    ExecThd *ex = exec_thd();
    for (auto &r : rows) {
      // Routing keys made by rcol read the row in the input slot, so the slot must point at this
      // row before eject_srow works out where to send it.
      ex->in_row1 = ex->in_row2 = r.data();
      eject_srow(frame, r.data(), (int)r.size());
    }
    // Reached with no rows as well, so a receiver sees its sender end even on empty input.
    end_eject();
  }
};

// Runs on across graphs and tests. Sinks of earlier graphs stay registered until TearDown, so a
// repeated id could mix their rows with those of a new graph.
std::atomic<uint32_t> tid_seq{0};

// A row image's fields as text, as grp_int_text shows a cell.
std::string row_text(const uint8_t *r, int n) {
  std::string line;
  for (int i = 0; i < n; ++i) {
    if (i) line += '|';
    const uint8_t *d;
    int len;
    // A false return marks a NULL column, which is shown as '-' and so differs from an empty text.
    if (!srow_field(r, i, &d, &len)) {
      line += '-';
      continue;
    }
    ZMVar v{};
    // The cell only points into the row image, so there is nothing to release, but r must stay
    // valid until the text is made.
    var_point_bytes(&v, d, (uint32_t)len);
    line += grp_int_text(i, v);
  }
  return line;
}

// Columns of the test rows: 0 INTEGER, 1 DOUBLE, 2 CHAR, 3 NUMERIC, 4 CHAR
// (never '': an aggregate's partial image cannot tell '' from no value).
const std::vector<int32_t> kTypes = {TID_I4, TID_R8, TID_CHAR, TID_NUM, TID_CHAR};

// Common ground of the stage tests: it joins the node to itself, hands out graph ids, and offers
// the feeders, the sink and run(). A test or a staged() helper takes a new tid_, clears started_,
// makes the sink, feeders and working stages, notes the stages in started_ and calls run(). The
// matching serial operator gives the expected rows in the same text form.
class GrpEjTest : public GrpTest {
 protected:
  void SetUp() override {
    GrpTest::SetUp();
    ensure_call_env();
    init_eject_system();
    set_udp_net_if({nullptr, &loop_post, nullptr});
    // The node id sits above 24 low bits that start at 0xA00000. On node 1 with a sequence value
    // of 2 the id is 0x1A00002.
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + tid_seq.fetch_add(1));
    thd_->curr_mem = plan_;
  }
  void TearDown() override {
    // Sinks stay registered until drop_test_sinks, so the count equals sinks_.size() exactly when
    // the other stages have gone. Dropping the sinks earlier could take the receiver away from a
    // stage that is still sending.
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    // Cleared only after the tasks are done, since a running stage may still post a message
    // through the hook.
    set_udp_net_if({nullptr, nullptr, nullptr});
    // Put back before the base TearDown, so that curr_mem does not go on pointing at the plan
    // context once that is freed.
    thd_->curr_mem = &thd_->own_mem;
    GrpTest::TearDown();
  }

  PE me(uint8_t lpu) { return PE{(uint16_t)my_node_id, lpu, 0}; }
  // Gives lpus 0 to n - 1 of this node. The extra entry keeps the allocation from being zero bytes
  // when n is 0.
  PE *pes(int n) {
    auto *d = (PE *)mc_alloc0(plan_, (uint32_t)(sizeof(PE) * (size_t)(n + 1)));
    for (int i = 0; i < n; ++i) d[i] = me((uint8_t)i);
    return d;
  }
  // Column c of the row in the stage's input slot.
  Eval *rcol(int c, int32_t type) { return make_row_img_col(plan_, 1, c, type); }

  // senders must equal the number of stages that send to this step. The sink is registered at
  // once, before run() fires anything, and is kept in sinks_ because the waits on the registered
  // count reckon with it.
  EjResult *sink(uint16_t step, int senders) {
    auto *s = new EjResult(tid_, step, 0, senders, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  // n feeders in step 1 sharing `rows` out in turn; each sends to lpu i of
  // step 2 (kind 6), or hashes `keys` over n PEs of step 2 (kind 1).
  void feeders(const Imgs &rows, int n, int key_num = 0, Eval **keys = nullptr) {
    // With keys, each feeder may send to all n stages of step 2, so those stages must expect n
    // senders. Without keys, feeder i sends only to lpu i, and each stage expects one sender.
    for (int i = 0; i < n; ++i) {
      RowFeeder *f = key_num ? make_test_stage<RowFeeder>(0, tid_, (uint16_t)1, (uint16_t)2, (uint8_t)i, (uint16_t)1,
                                                          (uint8_t)1, (int16_t)0, n, pes(n), PE{}, key_num, keys, 0,
                                                          (Eval **)nullptr, (Eval *)nullptr, 0u)
                             : make_test_stage<RowFeeder>(0, tid_, (uint16_t)1, (uint16_t)2, (uint8_t)i, (uint16_t)1,
                                                          (uint8_t)6, (int16_t)0, 0, (PE *)nullptr, me((uint8_t)i),
                                                          0, (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr,
                                                          0u);
      // Row r goes to feeder r % n. Five rows over three feeders give rows 0 and 3 to the first, 1
      // and 4 to the second, and 2 to the third.
      for (size_t r = (size_t)i; r < rows.size(); r += (size_t)n) f->rows.push_back(rows[r]);
      started_.push_back(EjeNode{(uint16_t)my_node_id, 1, (uint8_t)i});
    }
  }
  // Notes lpus 0 to n - 1 of a step for run(). The numbers must match the stages that were
  // created, as these notes are what run() fires.
  void started(uint16_t step, int n) {
    for (int i = 0; i < n; ++i) started_.push_back(EjeNode{(uint16_t)my_node_id, step, (uint8_t)i});
  }
  // Fires the noted stages together, then reads the sink until get_srow returns null. Rows become
  // text as they arrive, so the answer does not depend on the buffers behind the row images. An
  // error raised in a stage comes out of get_srow as a ZMEx.
  std::vector<std::string> run(EjResult *s, int cols) {
    EjeList l;
    for (const EjeNode &e : started_) l.add(e);
    fire_ejectors(l, tid_);
    std::vector<std::string> out;
    try {
      while (const uint8_t *r = s->get_srow(1)) out.push_back(row_text(r, cols));
    } catch (ZMEx &) {
      // As the collector does: the query's other stages are cancelled.
      cancel_ejectors(l, 1, pes(1), tid_);
      // Passed on so that a test can read the error number with raised().
      throw;
    }
    return out;
  }
  Imgs imgs(const Rows &rows) {
    Imgs out;
    for (auto &r : rows) out.push_back(srow_of(r));
    return out;
  }
  // Rows of hash groups come from several stages in no fixed order, so tests that compare them
  // sort both sides.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Reads the serial operator to its end. The rows are already text when stop and clean run, so
  // they outlive the operator's state.
  std::vector<std::string> drain_serial(Scan *op) {
    char *f = frame();
    auto r = rows_of(op, f, grp_int_text);
    op->stop(f);
    op->clean(f);
    return r;
  }
  // Stages get their aggregates as ordinals rather than as Aggre pointers, so the same list serves
  // stages made directly and those made by a message. Valid ordinals run from 1 to
  // BUILDIN_AGGR_NUM.
  int32_t *ids_of(Aggre **ag, int a) {
    auto *ids = (int32_t *)mc_alloc0(plan_, (uint32_t)(sizeof(int32_t) * (size_t)(a + 1)));
    for (int j = 0; j < a; ++j) ids[j] = ag[j]->ordinal;
    return ids;
  }

  uint64_t tid_ = 0;
  bool by_call_ = false;  // stages made by their creation calls to this node
  EjeList list_;
  // Stages the next run() fires. It is cleared together with each new tid_, or stages of an
  // earlier graph would be fired under the new id.
  std::vector<EjeNode> started_;
  // Not cleared between the graphs of a test: old sinks stay registered until TearDown, so the
  // registered count settles at this vector's size and not at zero.
  std::vector<EjResult *> sinks_;
};

std::string i4(int v) { return grp_img<int32_t>(v); }
std::string r8(double v) { return grp_img<double>(v); }

// Rows over the four test columns, with NULLs in every column.
Rows mixed_rows(int n) {
  // The NULL patterns use different periods, so NULLs fall in different rows for different
  // columns. Row 0 is -2, 0, "a", 0.0, "v0"; row 3 has a NULL INTEGER, then 3, "dddd", 3.0, "v3";
  // row 4 has a NULL NUMERIC. The rows depend only on i, so the serial and the staged run can be
  // given equal input.
  Rows rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back({i % 7 == 3 ? kGrpNull : i4(i % 5 - 2), i % 6 == 1 ? kGrpNull : r8((double)(i % 9)),
                    i % 8 == 2 ? kGrpNull : std::string(1 + i % 11, (char)('a' + i % 13)),
                    i % 5 == 4 ? kGrpNull : grp_num_img(std::to_string(i % 17) + "." + std::to_string(i % 3)),
                    i % 10 == 5 ? kGrpNull : "v" + std::to_string(i % 23)});
  }
  return rows;
}

// --- AggrEj ------------------------------------------------------------------------

struct AggCall {
  const char *name;
  // Index of the argument both in the row and in kTypes, so the type used to look the aggregate up
  // matches the column read.
  int col;
  bool distinct;
};

TType *type_of(int32_t id) { return get_type_by_id(id); }

TEST_F(GrpEjTest, AggregationStagesGiveTheSerialAnswer) {
  // One-phase (mode 1) with DISTINCT and MEDIAN; two-phase (2 then 3) for
  // the aggregates whose partial states merge; empty and non-empty inputs,
  // one and three partial stages.
  const std::vector<AggCall> mergeable = {{"COUNT", 0, false}, {"SUM", 1, false}, {"AVG", 1, false},
                                          {"MIN", 0, false},   {"MAX", 2, false}, {"MIN", 2, false},
                                          {"SUM", 3, false},   {"AVG", 3, false}, {"MAX", 3, false}};
  const std::vector<AggCall> whole = {{"COUNT", 0, true}, {"COUNT", 2, true}, {"MEDIAN", 3, false},
                                      {"VARIANCE", 3, false}, {"STDDEV", 3, false}, {"SUM", 3, true},
                                      {"MAX", 2, false}};
  struct Case {
    const std::vector<AggCall> *calls;
    bool two_phase;
    int rows, stages;
  } cases[] = {{&mergeable, true, 200, 3}, {&mergeable, true, 0, 3},  {&mergeable, true, 5, 1},
               {&whole, false, 200, 3},    {&whole, false, 0, 2},     {&mergeable, false, 50, 2}};
  // Runs the cases once with stages constructed directly and once with stages made by the creation
  // calls. Both ways must give the serial row.
  for (bool call : {false, true})
  for (const Case &c : cases) {
    by_call_ = call;
    SCOPED_TRACE(testing::Message() << "two_phase " << c.two_phase << " rows " << c.rows << " stages " << c.stages
                                    << " by call " << call);
    // A new id for each case, because the sinks of the cases before it are still registered.
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + tid_seq.fetch_add(1));
    started_.clear();
    Rows rows = mixed_rows(c.rows);
    int a = (int)c.calls->size();
    Aggre **ag = (Aggre **)mc_alloc0(plan_, (uint32_t)(sizeof(Aggre *) * (size_t)(a + 1)));
    bool *dist = (bool *)mc_alloc0(plan_, (uint32_t)(a + 1));
    // The same DISTINCT flags in two forms: the serial operator takes bool, the stage takes bytes.
    auto *dist8 = (uint8_t *)mc_alloc0(plan_, (uint32_t)(a + 1));
    Eval **args = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (size_t)(a + 1)));
    GrpListScan *ch = child_of(rows, kTypes);
    Eval **sargs = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (size_t)(a + 1)));
    for (int j = 0; j < a; ++j) {
      const AggCall &call = (*c.calls)[j];
      ag[j] = agg(call.name, type_of(kTypes[call.col]));
      ASSERT_NE(ag[j], nullptr) << call.name;
      if (c.two_phase) {
        // A case marked two-phase may hold only aggregates whose partial states can be merged;
        // this catches a wrong entry in the table above.
        EXPECT_TRUE(aggr_two_phase(ag[j])) << call.name;
      }
      dist[j] = call.distinct;
      dist8[j] = call.distinct;
      args[j] = rcol(call.col, kTypes[call.col]);
      sargs[j] = col(ch, call.col, kTypes[call.col]);
    }
    auto want = drain_serial(new (plan_) Aggr(plan_, ch, sargs, a, ag, dist, 2, 1));
    // Aggregation without keys gives exactly one row even over no input, so the cases with 0 rows
    // still compare a real row.
    ASSERT_EQ(want.size(), 1u);
    int32_t *ids = ids_of(ag, a);
    EjResult *s;
    if (c.two_phase) {
      // Two-phase graph: feeder i sends to partial stage i in step 2, the partial stages all send
      // to the one merging stage in step 3, and that one sends to the sink in step 4. So a partial
      // stage has 1 sender, the merging stage c.stages, and the sink 1.
      s = sink(4, 1);
      feeders(imgs(rows), c.stages);
      if (by_call_) {
        // One call creates a stage on each PE of the list, here lpus 0 to c.stages - 1. The next
        // call creates the single merging stage on one PE.
        rmc_cre_aggr_ej(nullptr, tid_, 2, 3, 1, 6, c.stages, pes(c.stages), me(0), 0, nullptr, a, args, nullptr, ids,
                        nullptr, 1, 2);
        rfc_cre_aggr_ej(nullptr, me(0), tid_, 3, 4, 1, 6, 0, nullptr, me(0), 0, nullptr, a, args, nullptr, ids,
                        nullptr, c.stages, 3);
      } else {
        for (int i = 0; i < c.stages; ++i)
          make_test_stage<AggrEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)i, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                  0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, a, args, (Eval *)nullptr, ids,
                                  (const uint8_t *)nullptr, 1, 2);
        // Gets the same argument list and ordinals as the partial stages, although its input rows
        // hold partial states, one column for each aggregate, and not the columns of the test
        // rows.
        make_test_stage<AggrEj>(0, tid_, (uint16_t)3, (uint16_t)4, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                                (PE *)nullptr, me(0), 0, (Eval **)nullptr, a, args, (Eval *)nullptr, ids,
                                (const uint8_t *)nullptr, c.stages, 3);
      }
      started(2, c.stages);
      started(3, 1);
    } else {
      // One-phase graph: a single stage in step 2 sees all the rows, which DISTINCT and MEDIAN
      // need, as values on separate stages could not be compared with each other.
      s = sink(4, 1);
      Imgs all = imgs(rows);
      for (int i = 0; i < c.stages; ++i) {
        // Made here and not by feeders(), which would send feeder i to lpu i. All of these must
        // reach lpu 0, the only aggregating stage.
        RowFeeder *f = make_test_stage<RowFeeder>(0, tid_, (uint16_t)1, (uint16_t)2, (uint8_t)i, (uint16_t)1,
                                                  (uint8_t)6, (int16_t)0, 0, (PE *)nullptr, me(0), 0,
                                                  (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr, 0u);
        for (size_t r = (size_t)i; r < all.size(); r += (size_t)c.stages) f->rows.push_back(all[r]);
        started_.push_back(EjeNode{(uint16_t)my_node_id, 1, (uint8_t)i});
      }
      if (by_call_)
        rfc_cre_aggr_ej(nullptr, me(0), tid_, 2, 4, 1, 6, 0, nullptr, me(0), 0, nullptr, a, args, nullptr, ids, dist8,
                        c.stages, 1);
      else
        make_test_stage<AggrEj>(0, tid_, (uint16_t)2, (uint16_t)4, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, a, args, (Eval *)nullptr, ids, dist8,
                                c.stages, 1);
      started(2, 1);
    }
    EXPECT_EQ(run(s, a), want);
    // Lets the stages of this case leave the register before the next case starts its own.
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
  }
}

TEST_F(GrpEjTest, AggregatesThatCannotMergeAcrossStagesTakeOnePhase) {
  struct Case {
    const char *name;
    int32_t type;
    bool two_phase;
  } cases[] = {{"VARIANCE", TID_NUM, false}, {"VAR_POP", TID_NUM, false},  {"VAR_SAMP", TID_NUM, false},
               {"STDDEV", TID_NUM, false},   {"STDDEV_POP", TID_NUM, false}, {"STDDEV_SAMP", TID_NUM, false},
               {"MEDIAN", TID_NUM, false},   {"VAR", TID_R8, false},     {"VARP", TID_R8, false},
               {"COUNT", TID_I4, true},      {"SUM", TID_NUM, true},     {"AVG", TID_NUM, true},
               {"MIN", TID_CHAR, true},      {"MAX", TID_I8, true},      {"WM_CONCAT", TID_CHAR, true}};
  for (const Case &c : cases) {
    Aggre *ag = agg(c.name, type_of(c.type));
    ASSERT_NE(ag, nullptr) << c.name;
    // The answer depends on the argument type as well as the name, since the aggregate is looked
    // up by both. This flag is what allows a plan to split an aggregate into partial and merging
    // stages.
    EXPECT_EQ(aggr_two_phase(ag), c.two_phase) << c.name;
  }
  // Every aggregate left two-phase fits the partial row's 36 bytes or
  // travels as its own image.
  for (int i = 0; i < BUILDIN_AGGR_NUM; ++i) {
    // The table may have empty entries, which are passed over.
    if (buildin_aggrs[i] && aggr_two_phase(buildin_aggrs[i])) {
      EXPECT_TRUE(buildin_aggrs[i]->to_var || buildin_aggrs[i]->state_size <= AGGR_PARTIAL_LEN)
          << buildin_aggrs[i]->name;
    }
  }
}

TEST_F(GrpEjTest, MergeSkipsNullPartialsAndAFilterDropsTheRow) {
  // A NULL partial stands for no state: MIN over {NULL, 5-state, NULL} is 5,
  // over NULLs alone it is NULL. A filter that rejects the row leaves none,
  // the stream still ends.
  std::string five = i4(5) + std::string(1, '\x01') + std::string(AGGR_PARTIAL_LEN - 5, '\0');
  // Read as a partial MIN state, the first four bytes are 0x7f7f7f7f, that is 2139062143, and the
  // fifth, which is 1 in the state of five, is not zero. The state therefore counts as holding a
  // value, and a NULL column wrongly read from these bytes would show that number.
  std::string junk(AGGR_PARTIAL_LEN, '\x7f');
  Aggre *mn = agg("MIN", SysTypeI4);
  int32_t ids[2] = {mn->ordinal, mn->ordinal};
  struct Case {
    Rows rows;
    bool reject;
    std::vector<std::string> want;
  } cases[] = {
      {{{kGrpNull, kGrpNull}, {five, kGrpNull}, {kGrpNull, kGrpNull}}, false, {"5|-"}},
      {{{kGrpNull, kGrpNull}}, false, {"-|-"}},
      // Read in place, the NULL column's offset would find its neighbour's bytes.
      {{{kGrpNull, junk}}, false, {"-|2139062143"}},
      {{{five, five}}, true, {}},
  };
  for (Case &c : cases) {
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + tid_seq.fetch_add(1));
    started_.clear();
    EjResult *s = sink(3, 1);
    // The feeder stands in for a partial stage: its rows are already partial states, and the stage
    // under test runs in mode 3, the merging mode, with one sender.
    feeders(imgs(c.rows), 1);
    Eval **args = evals({rcol(0, TID_I4), rcol(1, TID_I4)});
    // A constant false filter rejects the single result row, so the sink sees the end of the
    // stream and no rows.
    Eval *flt = c.reject ? c_bool(0) : nullptr;
    make_test_stage<AggrEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                            (PE *)nullptr, me(0), 0, (Eval **)nullptr, 2, args, flt, ids, (const uint8_t *)nullptr, 1,
                            3);
    started(2, 1);
    EXPECT_EQ(run(s, 2), c.want);
  }
}

TEST_F(GrpEjTest, BadAggregateOrdinalIsAMalformedCall) {
  // The values just outside the valid range on both sides, and a negative one. The constructor
  // raises the error itself, so no graph is built or fired.
  for (int32_t id : {0, -1, BUILDIN_AGGR_NUM + 1}) {
    int32_t ids[1] = {id};
    Eval **args = evals({rcol(0, TID_I4)});
    EXPECT_EQ(raised([&] {
                make_test_stage<AggrEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6,
                                        (int16_t)0, 0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, 1, args,
                                        (Eval *)nullptr, ids, (const uint8_t *)nullptr, 1, 1);
              }),
              570)
        << id;
  }
}

// --- HashGrpEj ---------------------------------------------------------------------

class HashGrpEjTest : public GrpEjTest {
 protected:
  // GROUP BY col 0 (INTEGER), col 2 (CHAR): COUNT(col 1), SUM(col 1),
  // MAX(col 4), MIN(col 3), AVG(col 3).
  static constexpr int K = 2, A = 5;
  Aggre **ag_ = nullptr;
  int32_t *ids_ = nullptr;
  void SetUp() override {
    GrpEjTest::SetUp();
    // The order matters: output column K + j holds aggregate j, so MIN(col 3) is column K + 3 = 5,
    // the one the HAVING tests read. stage_outs() and the serial operator list their arguments in
    // this same order.
    ag_ = aggrs({agg("COUNT", SysTypeR8), agg("SUM", SysTypeR8), agg("MAX", SysTypeChar), agg("MIN", SysTypeNum),
                 agg("AVG", SysTypeNum)});
    ids_ = ids_of(ag_, A);
  }
  // The K key columns first, then one argument for each aggregate, K + A = 7 expressions in all.
  // COUNT and SUM both read column 1, and MIN and AVG both read column 3.
  Eval **stage_outs() {
    return evals({rcol(0, TID_I4), rcol(2, TID_CHAR), rcol(1, TID_R8), rcol(1, TID_R8), rcol(4, TID_CHAR),
                  rcol(3, TID_NUM), rcol(3, TID_NUM)});
  }
  // having: HAVING MIN(col 3) > 5.
  std::vector<std::string> serial(const Rows &rows, bool having = false) {
    GrpListScan *ch = child_of(rows, kTypes);
    // One compare function for each key, in key order.
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, K * sizeof(CmpFunc));
    cmps[0] = SysTypeI4->cmp_func;
    cmps[1] = SysTypeChar->cmp_func;
    auto *g = new (plan_) HashGroup(plan_, ch, K, A,
                                    evals({col(ch, 0, TID_I4), col(ch, 2, TID_CHAR), col(ch, 1, TID_R8),
                                           col(ch, 1, TID_R8), col(ch, 4, TID_CHAR), col(ch, 3, TID_NUM),
                                           col(ch, 3, TID_NUM)}),
                                    nullptr, cmps, ag_, 10, 2, 1);
    // Set after construction because the filter reads a column of g's own output row, and col()
    // needs g to exist.
    if (having) g->filter = oper(">", col(g, K + 3, TID_NUM), c_i4(5), SysTypeNum, SysTypeI4);
    return drain_serial(g);
  }
  // mode 0 (hash routing) on n stages, or 1 -> 2 (n partial stages, one merge).
  std::vector<std::string> staged(const Rows &rows, int mode, int n, int32_t buckets = 7, Eval *having = nullptr) {
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + tid_seq.fetch_add(1));
    started_.clear();
    Eval **outs = stage_outs();
    EjResult *s;
    if (mode == 0) {
      // Rows are routed by a hash of both keys, so all rows of a group meet on one stage, which
      // can finish the group alone. Each stage expects n feeders, and the sink hears from n
      // stages.
      s = sink(3, n);
      feeders(imgs(rows), n, K, evals({rcol(0, TID_I4), rcol(2, TID_CHAR)}));
      if (by_call_)
        rmc_cre_hashgrp_ej(nullptr, tid_, 2, 3, 1, 6, n, pes(n), me(0), 0, nullptr, K + A, outs, having, K, A, ids_, n,
                           buckets, 0);
      else
        for (int i = 0; i < n; ++i)
          make_test_stage<HashGrpEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)i, (uint16_t)1, (uint8_t)6,
                                     (int16_t)0, 0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, K + A, outs, having, K,
                                     A, ids_, n, buckets, 0);
    } else {
      // Partial groups: a group may be spread over several stages of step 2, so a single stage in
      // step 3 merges the pieces and is the only sender to the sink.
      s = sink(4, 1);
      feeders(imgs(rows), n);
      if (by_call_) {
        // HAVING is left out of the partial stages and tested only after the merge. If a group has
        // a partial MIN of 7 on one stage and 3 on another, testing MIN > 5 early would drop the 3
        // and let the group through with 7, though its minimum is 3.
        rmc_cre_hashgrp_ej(nullptr, tid_, 2, 3, 1, 6, n, pes(n), me(0), 0, nullptr, K + A, outs, nullptr, K, A, ids_, 1,
                           buckets, 1);
        rfc_cre_hashgrp_ej(nullptr, me(0), tid_, 3, 4, 1, 6, 0, nullptr, me(0), 0, nullptr, K + A, outs, having, K, A,
                           ids_, n, buckets, 2);
      } else {
        for (int i = 0; i < n; ++i)
          make_test_stage<HashGrpEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)i, (uint16_t)1, (uint8_t)6,
                                     (int16_t)0, 0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, K + A, outs,
                                     (Eval *)nullptr, K, A, ids_, 1, buckets, 1);
        make_test_stage<HashGrpEj>(0, tid_, (uint16_t)3, (uint16_t)4, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                   0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, K + A, outs, having, K, A, ids_, n,
                                   buckets, 2);
      }
      started(3, 1);
    }
    started(2, n);
    return run(s, K + A);
  }
};

TEST_F(HashGrpEjTest, BothPlansGiveTheSerialGroups) {
  // Few and many groups, NULL keys and '' keys, one bucket (every group in
  // one chain) and many; with and without empty_str_as_null.
  Rows few = mixed_rows(300);
  // Makes 2000 groups from 3000 rows. The key a comes at i = a, a + 1000 and a + 2000, whose
  // remainders by 3 all differ, so one of the three rows has '' as its text key and the other two
  // have "k".
  Rows many;
  for (int i = 0; i < 3000; ++i)
    many.push_back({i4(i % 1000), r8(i), std::string(i % 3 ? "k" : ""), grp_num_img(std::to_string(i % 7)),
                    "w" + std::to_string(i % 31)});
  struct Case {
    const Rows *rows;
    int mode, n;
    // Changes only how the groups are spread over chains, never the answer. The last case asks for
    // 0 buckets, which must work too.
    int32_t buckets;
    bool esn;
  } cases[] = {{&few, 0, 3, 7, false},  {&few, 1, 3, 7, false},  {&few, 0, 2, 1, false}, {&few, 1, 1, 1, true},
               {&many, 0, 4, 500, false}, {&many, 1, 3, 1000, true}, {&few, 0, 1, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " n " << c.n << " buckets " << c.buckets << " esn "
                                    << c.esn << " rows " << c.rows->size());
    // Set before the serial run, so that the expected groups and both staged runs treat '' the
    // same way.
    empty_str_as_null = c.esn;
    auto want = sorted(serial(*c.rows));
    by_call_ = false;
    EXPECT_EQ(sorted(staged(*c.rows, c.mode, c.n, c.buckets)), want);
    by_call_ = true;
    EXPECT_EQ(sorted(staged(*c.rows, c.mode, c.n, c.buckets)), want) << "by call";
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
  }
  // A global setting, put back so that later tests do not inherit it.
  empty_str_as_null = false;
}

TEST_F(HashGrpEjTest, EmptyInputGivesNoRowsAndHavingTestsEachGroup) {
  // Without rows there is no group, so both plans give nothing, unlike aggregation without keys,
  // which gives one row.
  EXPECT_TRUE(staged({}, 0, 2).empty());
  EXPECT_TRUE(staged({}, 1, 2).empty());
  // HAVING MIN(col 3) > 5 over the output row.
  Rows rows = mixed_rows(120);
  // The stage tests the filter against its output row, so column K + 3 is the finished MIN, not a
  // column of the input.
  Eval *having = oper(">", rcol(K + 3, TID_NUM), c_i4(5), SysTypeNum, SysTypeI4);
  auto want = sorted(serial(rows, true));
  ASSERT_FALSE(want.empty());
  // Together with the check before it, this shows that HAVING keeps some groups and drops others,
  // so the comparisons below cannot pass with a filter that does nothing.
  EXPECT_LT(want.size(), sorted(serial(rows)).size());
  EXPECT_EQ(sorted(staged(rows, 0, 3, 7, having)), want);
  EXPECT_EQ(sorted(staged(rows, 1, 3, 7, having)), want);
}

TEST_F(HashGrpEjTest, GroupsBeyondWorkMemoryRaise1040AndEveryStageEnds) {
  sga_with(1);
  Rows rows;
  // The INTEGER key differs in each row, so each row opens a group of its own, and each text key
  // is over 40 bytes long. Group storage therefore grows with the input until the work memory is
  // used up.
  for (int i = 0; i < 30000; ++i)
    rows.push_back({i4(i), r8(i), std::string(40, 'g') + std::to_string(i), grp_num_img("1"), "w"});
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(raised([&] { staged(rows, mode, 2); }), ERR_SGA_EXHAUSTED);
    // After the error run() cancels the other stages. The count falling back to the sinks alone
    // shows that none of them is left waiting for rows or for an end that will not come.
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
  }
}

// --- GroupingEj --------------------------------------------------------------------

class GroupingEjTest : public GrpEjTest {
 protected:
  // Keys col 0 (INTEGER), col 2 (CHAR); COUNT(col 1), SUM(col 1),
  // MAX(col 4).
  static constexpr int K = 2, A = 3;
  Aggre **ag_ = nullptr;
  int32_t *ids_ = nullptr;
  void SetUp() override {
    GrpEjTest::SetUp();
    // Output columns K to K + A - 1 follow this order, after the two keys; the column after them
    // holds the grouping bits.
    ag_ = aggrs({agg("COUNT", SysTypeR8), agg("SUM", SysTypeR8), agg("MAX", SysTypeChar)});
    ids_ = ids_of(ag_, A);
  }
  // cols is an order of key numbers, and each width takes that many leading keys of it as one
  // grouping set. With cols {0, 1} and widths {2, 1, 0} the sets are (a, b), (a) and (). A width
  // may not be larger than the number of cols.
  GroupingCore core(std::vector<int32_t> cols, std::vector<int32_t> widths) {
    auto *c = (int32_t *)mc_alloc0(plan_, (uint32_t)(sizeof(int32_t) * (cols.size() + 1)));
    auto *w = (int32_t *)mc_alloc0(plan_, (uint32_t)(sizeof(int32_t) * (widths.size() + 1)));
    std::copy(cols.begin(), cols.end(), c);
    std::copy(widths.begin(), widths.end(), w);
    return GroupingCore{(int32_t)cols.size(), (int32_t)widths.size(), c, w};
  }
  // Copies the cores into one array in the plan context. The column and width arrays behind them
  // are not copied but shared.
  GroupingCore *cores(const std::vector<GroupingCore> &v) {
    auto *gs = (GroupingCore *)mc_alloc0(plan_, (uint32_t)(sizeof(GroupingCore) * (v.size() + 1)));
    std::copy(v.begin(), v.end(), gs);
    return gs;
  }
  // The callers compare these rows unsorted, because the order in which grouping sets leave is
  // part of the expected answer.
  std::vector<std::string> serial(const Rows &rows, const std::vector<GroupingCore> &sets) {
    GrpListScan *ch = child_of(rows, kTypes);
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, K * sizeof(CmpFunc));
    cmps[0] = SysTypeI4->cmp_func;
    cmps[1] = SysTypeChar->cmp_func;
    auto *g = new (plan_) HashGrouping(plan_, ch, K, A,
                                       evals({col(ch, 0, TID_I4), col(ch, 2, TID_CHAR), col(ch, 1, TID_R8),
                                              col(ch, 1, TID_R8), col(ch, 4, TID_CHAR)}),
                                       nullptr, cmps, ag_, (int)sets.size(), cores(sets), 10, 2, 1);
    return drain_serial(g);
  }
  // n partial stages (mode 3: rows dealt out; 4: hash routed) into one
  // grouping-sets stage.
  std::vector<std::string> staged(const Rows &rows, const std::vector<GroupingCore> &sets, int mode, int n,
                                  uint32_t buckets = 5) {
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + tid_seq.fetch_add(1));
    started_.clear();
    Eval **outs = evals({rcol(0, TID_I4), rcol(2, TID_CHAR), rcol(1, TID_R8), rcol(1, TID_R8), rcol(4, TID_CHAR)});
    // One sender in both modes, because the grouping-sets stage is single. Even when rows are
    // hashed by both keys, (1,x) and (1,y) can lie on different stages, and the set (a) needs them
    // together.
    EjResult *s = sink(4, 1);
    if (mode == 4)
      feeders(imgs(rows), n, K, evals({rcol(0, TID_I4), rcol(2, TID_CHAR)}));
    else
      feeders(imgs(rows), n);
    // The grouping-sets stage is given no output expressions, so the key types must be passed on
    // their own.
    int32_t types[K] = {TID_I4, TID_CHAR};
    if (by_call_) {
      // In mode 4 a partial stage can receive rows from all n feeders, in mode 3 only from the
      // feeder with its own lpu. A wrong sender count would end the stage too early or leave it
      // waiting.
      rmc_cre_hashgrp_ej(nullptr, tid_, 2, 3, 1, 6, n, pes(n), me(0), 0, nullptr, K + A, outs, nullptr, K, A, ids_,
                         mode == 4 ? n : 1, (int32_t)buckets, mode);
      rfc_cre_grping_ej(nullptr, me(0), tid_, 3, 4, 1, 6, 0, nullptr, me(0), 0, nullptr, 0, nullptr, nullptr, K, A,
                        types, ids_, (int)sets.size(), cores(sets), n, buckets);
    } else {
      for (int i = 0; i < n; ++i)
        make_test_stage<HashGrpEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)i, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                   0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, K + A, outs, (Eval *)nullptr, K, A,
                                   ids_, mode == 4 ? n : 1, (int32_t)buckets, mode);
      make_test_stage<GroupingEj>(0, tid_, (uint16_t)3, (uint16_t)4, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                  0, (PE *)nullptr, me(0), 0, (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr,
                                  K, A, types, ids_, n, (int)sets.size(), cores(sets), buckets);
    }
    started(2, n);
    started(3, 1);
    // One column more than keys and aggregates, for the grouping bits.
    return run(s, K + A + 1);
  }
};

TEST_F(GroupingEjTest, RollupRowsAndBitsInTheirOrder) {
  // Groups (1,x), (1,y), (2,x), ROLLUP(a, b): the rows leave in sort order,
  // several sets ending at one group widest first, the rest at the end.
  Rows rows;
  // Given out of key order, so the sorted result must come from the grouping and not from the
  // input.
  for (auto [a, b] : std::vector<std::pair<int, const char *>>{{2, "x"}, {1, "y"}, {1, "x"}, {1, "x"}, {2, "x"}})
    rows.push_back({i4(a), r8(a * 10), b, grp_num_img("0"), std::string("m") + b});
  // The last field has bit 1 set where b is rolled up and bit 2 where a is, so the grand total
  // shows 3. The row "1|-" adds up (1,x) with 2 rows and sum 20 and (1,y) with 1 row and sum 10,
  // giving 3 and 30; its MAX is "my", the larger of "mx" and "my".
  std::vector<std::string> want = {"1|x|2|20|mx|0", "1|y|1|10|my|0", "1|-|3|30|my|1",
                                   "2|x|2|40|mx|0", "2|-|2|40|mx|1", "-|-|5|70|my|3"};
  // COUNT and SUM come as BIGINT and DOUBLE; show the doubles as numbers.
  auto shown = [](std::vector<std::string> v) {
    for (auto &line : v) {
      // a is the third bar and b the fourth, so the text between them is the SUM column. It was
      // printed as the integer with the same 64 bits, so 20.0 arrives as 4626322717216342016 and
      // the memcpy below turns it back.
      size_t a = line.find('|', line.find('|', line.find('|') + 1) + 1), b = line.find('|', a + 1);
      int64_t bits = std::stoll(line.substr(a + 1, b - a - 1));
      double d;
      memcpy(&d, &bits, 8);
      line = line.substr(0, a + 1) + std::to_string((int)d) + line.substr(b);
    }
    return v;
  };
  std::vector<GroupingCore> rollup = {core({0, 1}, {2, 1, 0})};
  EXPECT_EQ(shown(serial(rows, rollup)), want);
  for (int mode : {3, 4})
    for (int n : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " n " << n);
      EXPECT_EQ(shown(staged(rows, rollup, mode, n)), want);
    }
}

TEST_F(GroupingEjTest, CubeWithNullsAndManyGroupsGivesTheSerialRows) {
  // NULL and '' both occur as text keys, and the MAX values are 4 to 22 bytes long, so a group's
  // largest text can change length while it is merged.
  Rows many;
  for (int i = 0; i < 2000; ++i)
    many.push_back({i % 13 == 0 ? kGrpNull : i4(i % 97), r8(i % 5),
                    i % 11 == 0 ? kGrpNull : (i % 7 == 0 ? std::string() : "c" + std::to_string(i % 29)),
                    grp_num_img("1"), std::string(i % 2 ? 20 : 3, 'w') + std::to_string(i % 41)});
  // CUBE(a, b): (a, b), (a), () on one order, (b) on another.
  std::vector<GroupingCore> cube = {core({0, 1}, {2, 1, 0}), core({1}, {1})};
  struct Case {
    // Covers both partial modes, a single partial stage, and bucket counts of 1 and 0 as well as a
    // large one.
    int mode, n;
    uint32_t buckets;
    bool esn;
  } cases[] = {{3, 3, 5, false}, {4, 4, 1, false}, {3, 2, 2000, true}, {4, 1, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " n " << c.n << " buckets " << c.buckets << " esn "
                                    << c.esn);
    empty_str_as_null = c.esn;
    auto want = serial(many, cube);
    by_call_ = false;
    // Compared without sorting: the stages must give the rows in the serial operator's order too,
    // across both key orders of the cube.
    EXPECT_EQ(staged(many, cube, c.mode, c.n, c.buckets), want);
    by_call_ = true;
    EXPECT_EQ(staged(many, cube, c.mode, c.n, c.buckets), want) << "by call";
  }
  empty_str_as_null = false;
}

TEST_F(GroupingEjTest, EmptyInputGivesOnlyTheGrandTotal) {
  // The empty set's row over no rows, once per order that serves it, as
  // plain aggregation gives it; sets with keys give nothing.
  std::vector<GroupingCore> rollup = {core({0, 1}, {2, 1, 0})};
  // The grand total over no rows: both keys NULL, COUNT 0, SUM and MAX NULL, and bits 3 because
  // both keys are rolled up. The sets (a, b) and (a) add nothing.
  EXPECT_EQ(staged({}, rollup, 3, 2), (std::vector<std::string>{"-|-|0|-|-|3"}));
  EXPECT_EQ(staged({}, rollup, 3, 2), serial({}, rollup));
  // This order has no width 0, so no set is left that gives a row without input.
  EXPECT_TRUE(staged({}, {core({0, 1}, {2, 1})}, 4, 2).empty());
}

// --- Creation calls ----------------------------------------------------------------

TEST_F(GrpEjTest, ReceiversRefuseMalformedFieldsWith570AndKeepNoStage) {
  // Each message is the common header of a stage of two outputs, then the
  // kind's fields as `put` writes them.
  Aggre *cnt = agg("COUNT", SysTypeI4);
  int32_t two[2] = {cnt->ordinal, cnt->ordinal};
  // The first ordinal is good and the second is not, so checking only the first entry would not be
  // enough.
  int32_t bad[2] = {cnt->ordinal, BUILDIN_AGGR_NUM + 7};
  uint8_t flags[3] = {0, 1, 0};
  auto i4s = [](MsgBuff **w, std::vector<int32_t> v) {
    for (int32_t x : v) msg_put_i4(w, x);
  };
  // n counts bytes. A length of 8 carries two ordinals, so the first case, with 4, sends one
  // ordinal for a stage of two outputs.
  auto arr = [](MsgBuff **w, const void *p, uint32_t n) { msg_put_data(w, p, n); };
  struct Case {
    const char *what;
    int code;
    std::function<void(MsgBuff **)> put;
  } cases[] = {
      {"aggregation: ids shorter than the outputs", RFC_CRE_AGGR_EJ,
       [&](MsgBuff **w) { arr(w, two, 4); arr(w, nullptr, 0); i4s(w, {1, 1}); }},
      {"aggregation: an ordinal past the table", RFC_CRE_AGGR_EJ,
       [&](MsgBuff **w) { arr(w, bad, 8); arr(w, nullptr, 0); i4s(w, {1, 1}); }},
      {"aggregation: three DISTINCT flags for two", RFC_CRE_AGGR_EJ,
       [&](MsgBuff **w) { arr(w, two, 8); arr(w, flags, 3); i4s(w, {1, 1}); }},
      {"aggregation: the message ends early", RFC_CRE_AGGR_EJ, [&](MsgBuff **w) { arr(w, two, 8); }},
      {"hash grouping: keys and aggregates are not the outputs", RFC_CRE_HASHGRP_EJ,
       [&](MsgBuff **w) { i4s(w, {1, 2}); arr(w, two, 8); i4s(w, {1, 10, 0}); }},
      {"hash grouping: a negative sender count", RFC_CRE_HASHGRP_EJ,
       [&](MsgBuff **w) { i4s(w, {1, 1}); arr(w, two, 4); i4s(w, {-1, 10, 0}); }},
      {"grouping sets: an unknown key type", RFC_CRE_GRPING_EJ,
       [&](MsgBuff **w) {
         int32_t t[1] = {9999};
         i4s(w, {1, 1});
         arr(w, t, 4);
         arr(w, two, 4);
         i4s(w, {0, 10, 1});
       }},
      {"grouping sets: a set wider than its order", RFC_CRE_GRPING_EJ,
       [&](MsgBuff **w) {
         // A width of 2 over an order of one column would make the stage read a key number that
         // the order does not have.
         int32_t t[1] = {TID_I4}, cols[1] = {0}, widths[2] = {2, 0};
         i4s(w, {1, 1});
         arr(w, t, 4);
         arr(w, two, 4);
         i4s(w, {1, 1});
         arr(w, cols, 4);
         i4s(w, {2});
         arr(w, widths, 8);
         i4s(w, {10, 1});
       }},
      {"grouping sets: an order count the message cannot hold", RFC_CRE_GRPING_EJ,
       [&](MsgBuff **w) {
         int32_t t[1] = {TID_I4};
         i4s(w, {1, 1});
         arr(w, t, 4);
         arr(w, two, 4);
         // Claims 2^30 orders with nothing behind the count, so the receiver has to hold the count
         // against what is left of the message.
         i4s(w, {1 << 30});
       }},
  };
  Eval **outs = evals({rcol(0, TID_I4), rcol(1, TID_I4)});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A valid header for two outputs and no filter, so a refusal can only come from the fields
    // that put writes after it.
    EjHead h = ej_head_of(tid_, 2, 3, 1, 6, 0, nullptr, me(0), 0, nullptr, 2, outs, nullptr);
    h.lpu = 0;
    // The call goes to this node, and the error its receiver raises comes back to the caller,
    // where CALL_ERR catches it.
    CallErr err = CALL_ERR(ej_rfc_call((uint16_t)my_node_id, c.code, false, [&](MsgBuff **w) {
      ej_put_head(nullptr, w, h, false);
      c.put(w);
    }));
    EXPECT_EQ(err, CallErr(ERROR, ERR_SHIP_BAD));
    // This test makes no sinks, so the count must be 0: a refused call leaves no half-made stage
    // in the register.
    EXPECT_EQ(ej_registered_count(), (int)sinks_.size());
  }
}

}  // namespace grp_ej_test
