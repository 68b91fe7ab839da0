// Global-store control areas at server level, on the torture node with its
// gstore driver (tests/server/torture/gstores.h), one node serving three
// master groups, killed with SIGKILL between rounds:
//   - the first start lays out GSYS1..3 (number 7 at byte 188 of block 0
//     of GSYS1) and the first gstore of group 1 is 1 + 200 * 3;
//   - acknowledged creations survive the kill through replay;
//   - a released chain's last entry is the next one handed out;
//   - growth gives 1 + 65536 * 3, and the grown page survives a kill.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/gsto_home.h"

namespace {

// The driver: `count` creations with `copies` copies, entries to show, a
// number to grow to, and a chain to make and release.
class GstoNode : public GstoHome {
 public:
  GstoNode() : GstoHome(3, 7000) {}
  void start(int count, int copies, const std::string &show, uint32_t until = 0, bool chain = false) {
    GstoHome::start({{"ZAMO_TORTURE_GSTORES", std::to_string(count)},
                     {"ZAMO_TORTURE_GSTORE_COPIES", std::to_string(copies)},
                     {"ZAMO_TORTURE_GSTORE_SHOW", show},
                     {"ZAMO_TORTURE_GSTORE_UNTIL", std::to_string(until)},
                     {"ZAMO_TORTURE_GSTORE_CHAIN", chain ? "1" : "0"}});
  }
};

TEST(GStoreServer, CreateReleaseGrowAcrossKills) {
  GstoNode node;
  // Round 1: first start, five gstores with a local copy each.
  node.start(5, 1, "");
  ASSERT_TRUE(node.srv().wait_for("GSTO DONE")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO STATE grps=3 free=601 pages=1")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO MADE 601\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO MADE 613\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ACK last=613")) << node.srv().output();
  EXPECT_FALSE(node.has("GSTO ERROR")) << node.srv().output();
  std::string gsys1 = read_file(node.path("XHOME/CATA/GSYS1.SYS"));
  ASSERT_GE(gsys1.size(), 8192u);
  uint32_t v = 0;
  memcpy(&v, gsys1.data() + 188, 4);
  EXPECT_EQ(v, 7u) << "number 7 is at byte 188 of block 0 of GSYS1";
  node.kill9();

  // Round 2: the creations were replayed; a chain is made and released.
  node.start(0, 0, "601,613,616", 0, true);
  ASSERT_TRUE(node.srv().wait_for("GSTO DONE")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO STATE grps=3 free=616 pages=1")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ENTRY 601 obj=1 lsn=1 copies=1")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ENTRY 613 obj=1 lsn=1 copies=1")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ENTRY 616 obj=0 lsn=0 copies=0")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO CHAIN 616 619 622 free=622")) << node.srv().output();
  node.kill9();

  // Round 3: the released chain's last entry comes first; then growth.
  uint32_t grown = 1 + 65536 * 3;
  node.start(1, 0, "616,619,622", grown);
  ASSERT_TRUE(node.srv().wait_for("GSTO DONE")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO STATE grps=3 free=622 pages=1")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ENTRY 622 obj=0 lsn=3 copies=0")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ENTRY 616 obj=0 lsn=3 copies=0")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO MADE 622\n")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO REACHED " + std::to_string(grown) + "\n")) << node.srv().output();
  EXPECT_FALSE(node.has("GSTO ERROR")) << node.srv().output();
  node.kill9();

  // Round 4: the grown page came back whole through replay.
  node.start(0, 0, std::to_string(grown) + ",196605");
  ASSERT_TRUE(node.srv().wait_for("GSTO DONE")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO STATE grps=3 free=" + std::to_string(grown + 3) + " pages=2")) << node.srv().output();
  EXPECT_TRUE(node.has("GSTO ENTRY " + std::to_string(grown) + " obj=1 lsn=2")) << node.srv().output();
  node.srv().signal(SIGTERM);
  EXPECT_TRUE(exited_with(node.srv().wait_exit(), 3)) << node.srv().output();
}

}  // namespace
