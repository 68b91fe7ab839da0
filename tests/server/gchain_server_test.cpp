// Chain changes through the gstore calls at server level, on the torture
// node with its chain driver (tests/server/torture/gchains.h), one node
// and one master group, killed with SIGKILL between the rounds: appends
// link the chains, truncation keeps the emptied head, a dropped chain's
// last entry is the next one handed out, temporary numbers start at
// 0xC0000000, and all of it comes back through replay.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/gsto_home.h"

namespace {

// The chain driver in `mode` (see tests/server/torture/gchains.h).
class ChainNode : public GstoHome {
 public:
  ChainNode() : GstoHome(1, 7010) {}
  void start(int mode) {
    GstoHome::start({{"ZAMO_TORTURE_GSTORES", "-1"}, {"ZAMO_TORTURE_GCHAIN", std::to_string(mode)}});
  }
};

TEST(GChainServer, TruncateKeepsTheHeadAndDropsComeBackAfterAKill) {
  ChainNode node;
  node.start(1);
  ASSERT_TRUE(node.srv().wait_for("GCH DONE")) << node.srv().output();
  EXPECT_FALSE(node.has("GCH ERROR")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH MADE 201 202 203 204 205 3221225472\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH ACK")) << node.srv().output();
  node.kill9();

  node.start(2);
  ASSERT_TRUE(node.srv().wait_for("GCH DONE")) << node.srv().output();
  EXPECT_FALSE(node.has("GCH ERROR")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH ENTRY 201 present=1 next=0 head=201\n")) << node.srv().output();
  for (int n = 202; n <= 205; ++n)
    EXPECT_TRUE(node.has("GCH ENTRY " + std::to_string(n) + " present=0")) << n << node.srv().output();
  EXPECT_TRUE(node.has("GCH FREE 205\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GCH NEXT 205\n")) << "the dropped chain's last entry first\n" << node.srv().output();
  node.srv().signal(SIGTERM);
  node.srv().wait_exit();
}

}  // namespace
