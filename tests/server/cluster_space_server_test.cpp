// Tablespaces and encryptors made from one node of a three-node `zamo`
// cluster on others: ON ALL NODE makes the space with its files on every
// node, ON NODE n on node n alone; an ADD DATAFILE refused by one node
// fails with that node's error once all have answered, the file added on
// the others; an encryptor
// created on node 3 is made by the acting master and known on every node
// under one id, its key in no log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

constexpr int SP_WAIT_MS = 120000;

std::string sp_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

int sp_code(int err) { return err_info_tab[err].code; }

// Node cl's data files of space `name`, "path:size" each, by path.
std::string sp_files(ZmClient &cl, const std::string &name) {
  ZmResult r = cl.exec(
      "SELECT F.PATH, F.CURR_SIZE FROM SYS_DATAFILES F, "
      "SYS_TABLESPACES S WHERE F.SPACE_ID = "
      "S.SPACE_ID AND S.SPACE_NAME = '" +
      name + "' ORDER BY F.PATH");
  EXPECT_TRUE(r.ok()) << r.error;
  std::string s;
  for (size_t i = 0; r.ok() && i < r.rows.size(); ++i) s += r.text(i, 0) + ";";
  return s;
}

int sp_spaces(ZmClient &cl, const std::string &name) {
  ZmResult r = cl.exec("SELECT COUNT(*) FROM SYS_TABLESPACES WHERE SPACE_NAME = '" + name + "'");
  EXPECT_TRUE(r.ok()) << r.error;
  return r.ok() ? std::stoi(r.text(0, 0)) : -1;
}

// The operating-system file of database path /DATA/<file> on node k.
fs::path sp_disk(Cluster &c, int k, const std::string &file) { return fs::path(c.home(k)) / "XHOME/DATA" / file; }

}  // namespace

TEST(ClusterSpace, SpacesFilesAndEncryptorsOnOtherNodes) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  for (int k = 1; k <= 3; ++k) c.add_setting(k, "syssso_init_pass = Sso_12345");
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", SP_WAIT_MS)) << sp_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(c.wait_for(k, "Listening at port", SP_WAIT_MS)) << sp_outs(c);
    cl[k].set_timeout(120);
    ASSERT_TRUE(cl[k].connect(c.listen_port(k)) && sysdba_login(cl[k], c.home(k), "SYSTEM", "RESULT=CHAR"))
        << k << ": " << cl[k].refusal() << sp_outs(c);
  }
  auto ok = [&](int k, const std::string &sql) {
    ZmResult r = cl[k].exec(sql);
    EXPECT_TRUE(r.ok()) << "node " << k << ": " << sql << ": " << r.error << sp_outs(c);
    return r.ok();
  };

  ASSERT_TRUE(ok(1,
                 "CREATE TABLESPACE TS_ALL ON ALL NODE DATAFILE "
                 "'/DATA/TS_ALL.DBF' SIZE 8 M AUTO EXTEND OFF"));
  ASSERT_TRUE(ok(3,
                 "CREATE TABLESPACE TS_TWO ON NODE 2 DATAFILE "
                 "'/DATA/TS_TWO.DBF' SIZE 8 M MAXSIZE 64 M"));
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("node " + std::to_string(k));
    EXPECT_EQ(sp_spaces(cl[k], "TS_ALL"), 1);
    EXPECT_EQ(sp_files(cl[k], "TS_ALL"), "/DATA/TS_ALL.DBF;");
    EXPECT_TRUE(fs::exists(sp_disk(c, k, "TS_ALL.DBF")));
    EXPECT_EQ(sp_spaces(cl[k], "TS_TWO"), k == 2 ? 1 : 0);
    EXPECT_EQ(fs::exists(sp_disk(c, k, "TS_TWO.DBF")), k == 2);
  }

  // A file in the way on node 3 refuses the addition there alone (3017, the
  // storage routine's own error for it, raised after every answer).
  write_file(sp_disk(c, 3, "TS_ALL_B.DBF").string(), "in the way");
  ZmResult add = cl[2].exec(
      "ALTER TABLESPACE TS_ALL ON ALL NODE ADD DATAFILE "
      "'/DATA/TS_ALL_B.DBF' SIZE 8 M MAXSIZE 64 M");
  EXPECT_EQ(add.code, sp_code(ERR_FILE_EXIST)) << add.error;
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(sp_files(cl[k], "TS_ALL"), k == 3 ? "/DATA/TS_ALL.DBF;" : "/DATA/TS_ALL.DBF;/DATA/TS_ALL_B.DBF;")
        << "node " << k;
  EXPECT_EQ(read_file(sp_disk(c, 3, "TS_ALL_B.DBF").string()), "in the way");

  // Node 2 alone changes a file of its own.
  ASSERT_TRUE(ok(1,
                 "ALTER TABLESPACE TS_TWO ON NODE 2 ALTER DATAFILE "
                 "'/DATA/TS_TWO.DBF' NEXT 8 M MAXSIZE 128 M"));
  ZmResult step = cl[2].exec(
      "SELECT F.STEP_SIZE, F.MAX_SIZE FROM SYS_DATAFILES F, "
      "SYS_TABLESPACES S WHERE "
      "F.SPACE_ID = S.SPACE_ID AND S.SPACE_NAME = 'TS_TWO'");
  ASSERT_TRUE(step.ok() && step.rows.size() == 1) << step.error;
  EXPECT_EQ(step.text(0, 0) + "/" + step.text(0, 1), "8/128");
  // Refused on the node named: a space it does not have, a file its space
  // does not have (their own errors); a node outside the setup, before
  // anything is sent.
  struct Refused {
    const char *sql;
    int code;
  } refused[] = {
      {"ALTER TABLESPACE TS_TWO ON NODE 3 ALTER DATAFILE '/DATA/TS_TWO.DBF' "
       "NEXT 8 M",
       sp_code(ERR_SPACE_NO_EXIST)},
      {"ALTER TABLESPACE TS_TWO ON NODE 2 ALTER DATAFILE '/DATA/TS_NO.DBF' "
       "NEXT 8 M",
       sp_code(ERR_DFILE_NOT_EXIST)},
      {"CREATE TABLESPACE TS_NONE ON NODE 4 DATAFILE '/DATA/TS_NONE.DBF' SIZE "
       "8 M MAXSIZE 64 M",
       sp_code(1125)},
  };
  for (const Refused &r : refused) EXPECT_EQ(cl[1].exec(r.sql).code, r.code) << r.sql;
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(fs::exists(sp_disk(c, k, "TS_NONE.DBF")));

  // Encryptors from the acting master itself and from node 3: each known
  // on every node under the one id the master gave (SYS_ENCRYPTORS is the
  // security officer's).
  ZmClient sso[4];
  for (int k = 1; k <= 3; ++k) {
    sso[k].set_timeout(120);
    ASSERT_TRUE(sso[k].connect(c.listen_port(k)) && sso[k].login("SYSSSO", "Sso_12345")) << sso[k].refusal();
  }
  for (int k : {1, 3}) {
    const std::string sql =
        "CREATE ENCRYPTOR 'e_c" + std::to_string(k) + "' BY 'Key_Secret_9" + std::to_string(k) + "'";
    ZmResult ce = sso[k].exec(sql);
    ASSERT_TRUE(ce.ok()) << sql << ": " << ce.error << sp_outs(c);
  }
  std::string ids[4];
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = sso[k].exec(
        "SELECT NAME, ID FROM SYS_ENCRYPTORS WHERE NAME "
        "LIKE 'e_c%' ORDER BY NAME");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) ids[k] += r.text(i, 0) + "=" + r.text(i, 1) + ";";
  }
  EXPECT_EQ(ids[1].rfind("e_c1=", 0), 0u) << ids[1];
  EXPECT_NE(ids[1].find(";e_c3="), std::string::npos) << ids[1];
  EXPECT_EQ(ids[2], ids[1]);
  EXPECT_EQ(ids[3], ids[1]);
  // The name is taken on the master, whichever node asks.
  EXPECT_EQ(sso[2].exec("CREATE ENCRYPTOR 'e_c3' BY 'Key_Secret_94'").code, 16041);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(c.trace_log(k).find("Key_Secret_9"), std::string::npos) << "node " << k;
    EXPECT_EQ(c.event_log(k).find("Key_Secret_9"), std::string::npos) << "node " << k;
  }
}
