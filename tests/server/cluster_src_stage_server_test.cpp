// A cluster-wide virtual table read as stages on three processes: every
// live node builds its own rows' stage (the others by the creation call),
// and the rows are the serial plan's, from whichever node asks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr int SRC_WAIT_MS = 120000;

bool src_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", SRC_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", SRC_WAIT_MS) || !c.wait_for(k, "Listening at port", SRC_WAIT_MS))
      return false;
  return true;
}

}  // namespace

TEST(ClusterSrcStage, ClusterWideVirtualRowsFromEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(src_started(c));
  const std::vector<std::string> queries = {
      "SELECT NODEID, TARG_NAME FROM SYS_ALL_MONITORS",
      "SELECT NODEID, COUNT(*) FROM SYS_ALL_MONITORS WHERE TARG_NAME LIKE '%S%' GROUP BY NODEID",
  };
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("node " + std::to_string(k));
    ZmClient cl;
    cl.set_timeout(60);
    ASSERT_TRUE(cl.connect(c.listen_port(k)));
    ASSERT_TRUE(sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR")) << cl.refusal();
    std::vector<std::string> nodes = sql_lines(cl, "SELECT DISTINCT NODEID FROM SYS_ALL_MONITORS PARALLEL 2");
    EXPECT_EQ(nodes, (std::vector<std::string>{"1", "2", "3"}));
    for (const std::string &q : queries) ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(cl, q, true));
  }
}
