// Runs one sqllogictest file against a fresh server over TCP, as a client
// would, reporting each record that differs as a test failure. `login_opts`
// are the login's extra words (RESULT=CHAR is always among them, so dates,
// times and floating values compare by their text).
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/slt.h"

// The names (without ".test") of the files in tests/sql/logic, sorted.
inline std::vector<std::string> logic_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(ZAMO_LOGIC_DIR, ec))
    if (e.path().extension() == ".test") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `statement error N` names the error number; the wire carries its code.
inline int slt_code_of_err(int no) { return no > 0 && no < ERR_INFO_NUM ? err_info_tab[no].code : no; }

inline SltResult slt_run_sql(ZmClient &c, const std::string &sql) {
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

// Runs the records of `file` on the logged-in client `c`, reporting each
// that differs as a test failure (see run_logic_file for `plans_differ`).
inline void run_logic_records(ZmClient &c, const std::string &file, const std::vector<SltRecord> &recs,
                              bool plans_differ) {
  int threshold = 0;
  for (SltRecord rec : recs) {
    if (rec.kind == SltRecord::HASH_THRESHOLD) {
      threshold = rec.threshold;
      continue;
    }
    rec.err_no = slt_code_of_err(rec.err_no);
    SltResult got = slt_run_sql(c, rec.sql);
    bool plan_text = plans_differ && rec.kind == SltRecord::QUERY &&
                     rec.sql.find_first_not_of(" \t\r\n") == rec.sql.find("EXPLAIN");
    if (!plan_text) {
      EXPECT_EQ(slt_check(rec, got, threshold), "") << file << ":" << rec.line << "\n" << rec.sql;
    }
    if (!c.connected()) {
      ADD_FAILURE() << file << ":" << rec.line << ": the connection was lost";
      break;
    }
  }
}

// `ini`: zamo.ini lines the server starts with. `plans_differ`: the
// server plans otherwise than the files expect, so the text of EXPLAIN
// records is not compared (they still run).
inline void run_logic_file(const std::string &file, const std::string &login_opts = "", const std::string &ini = "",
                           bool plans_differ = false) {
  std::vector<SltRecord> recs;
  try {
    recs = slt_parse(read_file(file));
  } catch (const std::exception &e) {
    FAIL() << file << ": " << e.what();
  }
  ASSERT_FALSE(recs.empty()) << file;
  TempDir dir(false);
  if (!ini.empty()) {
    std::filesystem::create_directories(dir.path() + "/SETUP");
    write_file(dir.path() + "/SETUP/zamo.ini", ini);
  }
  ServerProc srv(dir.path());
  // sys_views reads the space names as a first start leaves them (a
  // restart opens the global system space by the name "GSYS").
  if (std::filesystem::path(file).stem() != "sys_views") {
    ASSERT_TRUE(use_made_home(dir.path()));
  }
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  int port = listen_port_of(dir.path());
  ASSERT_GT(port, 0);
  ZmClient c;
  ASSERT_TRUE(c.connect(port));
  std::string opts = "RESULT=CHAR" + (login_opts.empty() ? std::string() : " " + login_opts);
  ASSERT_TRUE(sysdba_login(c, dir.path(), "SYSTEM", opts)) << c.refusal();
  run_logic_records(c, file, recs, plans_differ);
  c.close();
  EXPECT_TRUE(stop_clean(srv));
  if (testing::Test::HasFailure()) {
    // What the server logged of the errors it raised, to tell where they came from.
    std::string log = read_file(dir.path() + "/ZMLOG/ERROR.LOG");
    ADD_FAILURE() << "end of the server's error log:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
}
