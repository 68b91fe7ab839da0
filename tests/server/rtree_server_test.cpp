// R-tree indexes over the wire: a POLYGON column takes an R-tree index
// (chosen by default for the column's type); rows are inserted, updated
// and deleted on the indexed table (the index's row upkeep does nothing);
// queries, spatial ones included, answer as over the same rows without
// the index; EXPLAIN shows no R-tree scan (rows never enter the index, so
// the planner never chooses it); the index opens again after a restart and
// drops. SQL has no conversion into POLYGON, so the shapes are NULL here:
// the pages and the scan are tested below the wire.
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

TEST(RtreeServer, IndexedTableAnswersAsWithoutTheIndex) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  for (const char *t : {"gi", "gp"}) s.ok(std::string("CREATE TABLE ") + t + " (id INTEGER, shape POLYGON)");
  s.ok("CREATE INDEX gi_r ON gi (shape)");
  EXPECT_EQ(s.err("CREATE INDEX gi_x ON gi (shape) INDEXTYPE IS RTREE"), 5052) << "the same key twice";
  s.ok("CREATE INDEX gi_id ON gi (id)");
  for (int i = 1; i <= 60; ++i)
    for (const char *t : {"gi", "gp"}) s.ok(std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) + ", NULL)");
  const std::string preds[] = {
      "shape IS NULL",
      "id > 20 AND shape IS NULL",
      "BOX('0,0,5,5') INTERSECTS shape",
      "BOX('0,0,5,5') CONTAINS shape",
      "BOX('0,0,5,5') DISJOINT shape",
      "shape IS NOT NULL",
  };
  auto same = [&](const char *when) {
    for (const std::string &p : preds) {
      std::string a = s.rows("SELECT id FROM gi WHERE " + p + " ORDER BY id");
      std::string b = s.rows("SELECT id FROM gp WHERE " + p + " ORDER BY id");
      EXPECT_EQ(a, b) << when << ": " << p;
      std::string plan = s.rows("EXPLAIN SELECT id FROM gi WHERE " + p);
      EXPECT_EQ(plan.find("Rt"), std::string::npos) << when << ": " << plan;
    }
  };
  same("inserted");
  for (const char *t : {"gi", "gp"}) {
    s.ok(std::string("UPDATE ") + t + " SET id = id + 100 WHERE id < 20");
    s.ok(std::string("UPDATE ") + t + " SET shape = NULL WHERE id > 40");
    s.ok(std::string("DELETE FROM ") + t + " WHERE id BETWEEN 25 AND 35");
  }
  same("updated and deleted");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM gi"), s.rows("SELECT COUNT(*) FROM gp"));
  // The B-tree index beside it still serves (asked for: the table is small).
  std::string bt = s.rows("EXPLAIN SELECT /*+ INDEX(gi GI_ID) */ id FROM gi WHERE id = 7");
  EXPECT_NE(bt.find("BtIdxScan"), std::string::npos) << bt;
  ASSERT_TRUE(s.stop());
  SqlServer again(dir.path());
  ASSERT_TRUE(again.open());
  again.ok("INSERT INTO gi VALUES (999, NULL)");
  EXPECT_EQ(again.rows("SELECT id FROM gi WHERE id = 999 AND shape IS NULL"), "999;");
  again.ok("TRUNCATE TABLE gi");
  EXPECT_EQ(again.rows("SELECT COUNT(*) FROM gi"), "0;");
  again.ok("DROP INDEX gi.gi_r");
  ASSERT_TRUE(again.stop());
}

}  // namespace
