// Distributed stages between clu_probe processes (cluster_harness.h):
// rows numbered by the producer cross the real transport, through a
// filter stage on a third node, and reach the sink complete and once,
// under message loss too and as fragment chains; a producer killed with
// -9 fails the sink with 1125. Stages made by the creation calls of one
// node on the others carry rows, and end when their coordinator is
// killed.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster/msg/net_fault.h"
#include "server/cluster_harness.h"

namespace {

constexpr int STAGE_WAIT_MS = 120000;

struct SinkEnd {
  long rows = -1, distinct = -1, bad = -1;
  int level = -1, no = -1;
};

// The "ESINK seq ..." line node k printed at or after `from`.
SinkEnd sink_end(Cluster &c, int k, int seq, size_t from) {
  std::string tag = "ESINK " + std::to_string(seq) + " ";
  SinkEnd e;
  if (!c.wait_for(k, tag, STAGE_WAIT_MS, from)) return e;
  std::string out = c.out(k, from);
  std::istringstream in(out.substr(out.find(tag) + tag.size()));
  in >> e.rows >> e.distinct >> e.bad >> e.level >> e.no;
  return e;
}

bool formed3(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok," + std::to_string(c.nodes()) + " nodes detected", STAGE_WAIT_MS)) return false;
  for (int k = 1; k <= c.nodes(); ++k)
    if (!c.wait_for(k, "PROBE READY", STAGE_WAIT_MS)) return false;
  return true;
}

TEST(CluStageProbe, RowsArriveCompleteAndOnceThroughAFilterStage) {
  struct Case {
    const char *faults;
    int rows, size;   // size above MSG_SIZE - 100: fragment chains
  } cases[] = {
      {"", 3000, 200},
      {"loss 50\nseed 3\n", 3000, 200},
      {"loss 50\nseed 5\n", 200, 10000},
  };
  ClusterOpts o;
  o.gates = 2;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed3(c));
  int seq = 0;
  for (const Case &cs : cases) {
    if (*cs.faults && !net_fault_built()) continue;
    SCOPED_TRACE(testing::Message() << "faults '" << cs.faults << "', " << cs.rows << " rows of " << cs.size);
    if (*cs.faults) {
      ASSERT_TRUE(c.apply_faults(cs.faults));
    }
    ++seq;
    std::string q = std::to_string(seq);
    size_t from = c.out_size(1);
    // Producer on 2 (step 1) -> filter on 3 (step 2) -> sink on 1 (step 3).
    c.post(1, "esink " + q + " 3 1 2 3");
    ASSERT_EQ(c.cmd(3, "efilter 1 " + q + " 2 3 1 1", "EFILTER"), "EFILTER " + q);
    ASSERT_EQ(c.cmd(2, "eprod 1 " + q + " 1 2 3 " + std::to_string(cs.rows) + " " + std::to_string(cs.size), "EPROD"),
              "EPROD " + q);
    ASSERT_EQ(c.cmd(1, "efire " + q + " 2 1 3 2", "EFIRE"), "EFIRE " + q);
    SinkEnd e = sink_end(c, 1, seq, from);
    EXPECT_EQ(e.rows, cs.rows);
    EXPECT_EQ(e.distinct, cs.rows);
    EXPECT_EQ(e.bad, 0);
    EXPECT_EQ(e.no, 0) << "level " << e.level;
    if (*cs.faults) {
      // The loss was real: the transport resent.
      std::string cnt = c.cmd(2, "counters", "COUNTERS");
      EXPECT_EQ(cnt.find("resend 0 "), std::string::npos) << cnt;
      ASSERT_TRUE(c.apply_faults(""));
    }
  }
}

TEST(CluStageProbe, KilledProducerFailsTheSinkWith1125) {
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed3(c));
  size_t from = c.out_size(1);
  // The producer streams far more than it can finish before its node dies.
  c.post(1, "esink 1 2 1 2");
  ASSERT_EQ(c.cmd(2, "eprod 1 1 1 2 1 100000000 300", "EPROD"), "EPROD 1");
  ASSERT_EQ(c.cmd(1, "efire 1 2 1", "EFIRE"), "EFIRE 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.kill9(2);
  SinkEnd e = sink_end(c, 1, 1, from);
  EXPECT_EQ(e.no, 1125) << c.out(1, from);
  EXPECT_EQ(e.level, 3);
  EXPECT_EQ(e.bad, 0);
  EXPECT_GT(e.rows, 0);
}

// Registered stages on node k come to `want` within the wait.
bool stages_come_to(Cluster &c, int k, int want) {
  std::string line = "ECOUNT " + std::to_string(want);
  for (int i = 0; i < 600; ++i) {
    if (c.cmd(k, "ecount", "ECOUNT") == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(CluStageProbe, CreationCallsBuildStagesOnOtherNodesUntilTheirCoordinatorDies) {
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed3(c));
  // One multi-node call names node 2 twice and node 3 once: two stages on
  // 2, one on 3.
  ASSERT_EQ(c.cmd(1, "ecfilt 1 2 3 1 1 2 2 3", "ECFILT"), "ECFILT 1");
  EXPECT_EQ(c.cmd(2, "ecount", "ECOUNT"), "ECOUNT 2");
  EXPECT_EQ(c.cmd(3, "ecount", "ECOUNT"), "ECOUNT 1");

  // A filter stage made on node 3 by the single-node call carries a
  // producer's rows (node 2) to the sink here.
  size_t from = c.out_size(1);
  c.post(1, "esink 2 3 1 2 3");
  ASSERT_EQ(c.cmd(1, "ecfilt1 2 2 3 1 1 3", "ECFILT1"), "ECFILT1 2");
  ASSERT_EQ(c.cmd(2, "eprod 1 2 1 2 3 500 100", "EPROD"), "EPROD 2");
  ASSERT_EQ(c.cmd(1, "efire 2 2 1 3 2", "EFIRE"), "EFIRE 2");
  SinkEnd e = sink_end(c, 1, 2, from);
  EXPECT_EQ(e.rows, 500);
  EXPECT_EQ(e.distinct, 500);
  EXPECT_EQ(e.bad, 0);
  EXPECT_EQ(e.no, 0) << "level " << e.level;
  EXPECT_TRUE(stages_come_to(c, 3, 1)) << "the query's filter stage on 3 ended";

  // The coordinator dies: the idle stages of its query on the others end.
  c.kill9(1);
  EXPECT_TRUE(stages_come_to(c, 2, 0));
  EXPECT_TRUE(stages_come_to(c, 3, 0));
}

}  // namespace
