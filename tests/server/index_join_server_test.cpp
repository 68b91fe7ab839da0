// tests/sql/logic/index_join.test once more, over a session that joins
// first-rows (login option OPTIMIZER_MODE=FIRST_ROWS): there an equality
// on an indexed column is an index join whenever an index fits, so the
// file's answers, written once for every join method, check the index
// join against the hash and nested-loop joins.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/slt.h"

namespace {

int ij_code_of(int no) { return no > 0 && no < ERR_INFO_NUM ? err_info_tab[no].code : no; }

SltResult ij_run(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  SltResult s;
  s.err_no = r.code;
  s.err_msg = r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::vector<std::optional<std::string>> row;
    for (size_t j = 0; j < r.rows[i].size(); ++j) {
      if (r.rows[i][j])
        row.push_back(r.text(i, j));
      else
        row.push_back(std::nullopt);
    }
    s.rows.push_back(std::move(row));
  }
  return s;
}

TEST(IndexJoinServerTest, LogicFileJoiningFirstRows) {
  std::string file = std::string(ZAMO_LOGIC_DIR) + "/index_join.test";
  std::vector<SltRecord> recs = slt_parse(read_file(file));
  ASSERT_FALSE(recs.empty());
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  int port = listen_port_of(dir.path());
  ASSERT_GT(port, 0);
  ZmClient c;
  ASSERT_TRUE(c.connect(port));
  ASSERT_TRUE(c.login("SYSDBA", "SYSDBA", "SYSTEM", "RESULT=CHAR OPTIMIZER_MODE=FIRST_ROWS")) << c.refusal();
  int threshold = 0;
  for (SltRecord rec : recs) {
    if (rec.kind == SltRecord::HASH_THRESHOLD) {
      threshold = rec.threshold;
      continue;
    }
    rec.err_no = ij_code_of(rec.err_no);
    EXPECT_EQ(slt_check(rec, ij_run(c, rec.sql), threshold), "") << file << ":" << rec.line << "\n" << rec.sql;
    if (!c.connected()) {
      ADD_FAILURE() << file << ":" << rec.line << ": the connection was lost";
      break;
    }
  }
  c.close();
  EXPECT_TRUE(stop_clean(srv));
  if (HasFailure()) {
    std::string log = read_file(dir.path() + "/ZMLOG/ERROR.LOG");
    ADD_FAILURE() << "end of the server's error log:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
}

}  // namespace
