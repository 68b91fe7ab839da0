// Vocable dictionaries over the wire: RECOMPILE VOCABLE TABLE ... AUTO LOAD and
// a full-text index naming the dictionary; LOAD VOCABLE TABLE of a missing
// file, names with a path, a user without the DBA right, and FULLTEXT as
// the index type.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int voc_code(int no) { return err_info_tab[no].code; }

TEST(VocableServer, CompileLoadAndIndex) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  std::ofstream(dir.path() + "/XVOCA/dict.TXT") << "中国 中国人 data\n";
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "RECOMPILE VOCABLE TABLE 'dict' AUTO LOAD"));
  std::ifstream voc(dir.path() + "/XVOCA/dict.VOC");
  EXPECT_TRUE(voc.good()) << "the compiled file";
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "LOAD VOCABLE TABLE 'DICT'"));  // registered: any letter case
  for (const char *t : {"ft", "ft2", "ft3", "ft4"})
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, std::string("CREATE TABLE ") + t + " (id INTEGER, body VARCHAR(200))"));
  // Each definition passes its dictionary and is built.
  for (const char *sql : {"CREATE INDEX ft_i ON ft (body) INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'dict'",
                          "CREATE INDEX ft_k ON ft2 (body) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'Dict'",
                          "CREATE INDEX ft_l ON ft3 (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"}) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  struct Case {
    const char *sql;
    int err;
  };
  for (const Case &k : {Case{"LOAD VOCABLE TABLE 'none'", 1064}, Case{"RECOMPILE VOCABLE TABLE 'none'", 1062},
                        Case{"LOAD VOCABLE TABLE '../dict'", 816}, Case{"RECOMPILE VOCABLE TABLE 'a/b' AUTO LOAD", 816},
                        Case{"LOAD VOCABLE TABLE '..'", 816},
                        Case{"CREATE INDEX ft_j ON ft4 (body) INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'none'", 1064}}) {
    ZmResult r = c.exec(k.sql);
    EXPECT_EQ(r.code, voc_code(k.err)) << k.sql << ": " << r.error;
  }
  // The DBA right.
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE USER u_v IDENTIFIED BY \"Abc_12345\""));
  ZmClient u;
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("U_V", "Abc_12345")) << u.refusal();
  EXPECT_EQ(u.exec("RECOMPILE VOCABLE TABLE 'dict'").code, voc_code(ERR_NO_AUTH));
  EXPECT_EQ(u.exec("LOAD VOCABLE TABLE 'dict'").code, voc_code(ERR_NO_AUTH));
  u.close();
  c.close();
  ASSERT_TRUE(stop_clean(srv));
}

}  // namespace
