// The steps of the server tests that talk SQL to the server over TCP: a
// child server started and listening, a session logged in as SYSDBA, a
// statement that must succeed, and a result read as a set of rows; a
// server with one session (on a home of its own with its settings, if
// asked), and one the kill tests restart.
#pragma once

#include <csignal>
#include <cstdint>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

// `srv` started as a child and listening for clients; a home without a
// database gets a copy of a made one (use_made_home): these tests check
// SQL, not the creation.
inline testing::AssertionResult start_listening(ServerProc &srv) {
  if (auto made = use_made_home(srv.dir()); !made) return made;
  testing::AssertionResult started = start_child(srv);
  if (!started) return started;
  if (!srv.wait_for("Listening at port")) return testing::AssertionFailure() << srv.output();
  return testing::AssertionSuccess();
}

// `c` connected to the server of `dir` and logged in as SYSDBA.
inline void sql_login(ZmClient &c, const std::string &dir) {
  ASSERT_TRUE(c.connect(listen_port_of(dir)));
  ASSERT_TRUE(sysdba_login(c, dir)) << c.refusal() << "\nTRACE.LOG:\n" << trace_tail(dir);
}

// `c` connected to the listening server of `dir` and logged in as SYSDBA
// with the login options `extra`; the failure says which step did not.
inline testing::AssertionResult sql_connect(ZmClient &c, const std::string &dir, const std::string &extra = "") {
  int port = listen_port_of(dir);
  if (port <= 0 || !c.connect(port)) return testing::AssertionFailure() << "no connection";
  if (!sysdba_login(c, dir, "SYSTEM", extra))
    return testing::AssertionFailure() << c.refusal() << "\nTRACE.LOG:\n" << trace_tail(dir);
  return testing::AssertionSuccess();
}

inline void sql_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

// Fills `t` (k INTEGER, g INTEGER, v VARCHAR(80)) with keys 0 .. rows - 1,
// a hundred rows a statement, and commits: g is k mod 13; v is NULL for
// every fifth key, 31 bytes for every third, else 'v' and k mod 37.
inline void sql_fill_kgv(ZmClient &c, const std::string &t, int rows) {
  for (int b = 0; b < rows / 100; ++b) {
    std::string sql = "INSERT INTO " + t + " VALUES ";
    for (int i = 0; i < 100; ++i) {
      int k = b * 100 + i;
      std::string v = k % 5 ? "'v" + std::to_string(k % 37) + "'" : "NULL";
      if (k % 3 == 0) v = "'" + std::string(30, 'w') + std::to_string(k % 11) + "'";
      sql += std::string(i ? "," : "") + "(" + std::to_string(k) + "," + std::to_string(k % 13) + "," + v + ")";
    }
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, sql));
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "COMMIT"));
}

// Rows 0..rows-1 of `t`, numbered by column `num`, the other columns
// cols("x") for row number x: 1,000 inserted, then doubled by INSERT ...
// SELECT, each step committed (a session that writes more than 10,000
// rows in one transaction needs max_trans_modify 0).
inline void sql_fill_doubled(ZmClient &c, const std::string &t, const std::string &num, int64_t rows,
                             const std::function<std::string(const std::string &)> &cols) {
  std::string sql = "INSERT INTO " + t + " VALUES ";
  for (int i = 0; i < 1000 && i < rows; ++i)
    sql += std::string(i ? ",(" : "(") + std::to_string(i) + "," + cols(std::to_string(i)) + ")";
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, sql));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "COMMIT"));
  for (int64_t have = 1000; have < rows; have *= 2) {
    const std::string x = num + " + " + std::to_string(have);
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "INSERT INTO " + t + " SELECT " + x + ", " + cols(x) + " FROM " + t + " WHERE " +
                                          num + " < " + std::to_string(rows - have)));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "COMMIT"));
  }
}

// The rows of `sql`, each as its first two columns "c1 c2".
inline std::set<std::string> sql_pairs(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::set<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0) + " " + r.text(i, 1));
  return out;
}

// The one value of `sql` (one row) as a number, -1 when it failed or gave
// no single non-null value.
inline int64_t sql_one(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return r.ok() && r.rows.size() == 1 && r.rows[0][0] ? std::stoll(r.text(0, 0)) : -1;
}

// A request's parameter block of one row: each parameter (name, mode,
// type id, value bytes; empty bytes for NULL).
struct Bind {
  std::string name;
  uint16_t mode;
  uint16_t type;
  std::string bytes;
};
inline constexpr uint16_t kOut = 2;
inline std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }
inline std::string param_block(const std::vector<Bind> &binds) {
  std::string out = ZmClient::be32((uint32_t)binds.size());
  for (const Bind &b : binds)
    out += be16((uint16_t)b.name.size()) + b.name + be16(b.mode) + be16(b.type) + ZmClient::be32((uint32_t)b.bytes.size()) +
           b.bytes;
  return out;
}

// The one value of `sql` (one row) as text, "?" when it failed or gave
// no single row.
inline std::string sql_text(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "?";
}

// Every row of `sql` as one line, its columns joined by '|', sorted
// unless `sorted` is false (the answer as a multiset); a failure is
// recorded.
inline std::vector<std::string> sql_lines(ZmClient &c, const std::string &sql, bool sorted = true) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::vector<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::string line;
    for (size_t k = 0; k < r.cols.size(); ++k) line += (k ? "|" : "") + r.text(i, k);
    out.push_back(line);
  }
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

// The plan EXPLAIN gives for `sql`, its lines joined.
inline std::string sql_plan(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec("EXPLAIN " + sql);
  EXPECT_TRUE(r.ok()) << r.error;
  std::string text;
  for (size_t i = 0; i < r.rows.size(); ++i) text += r.text(i, 0);
  return text;
}

// `sql` with PARALLEL n for each of `degrees`: each plan has a collector
// and gives the serial plan's rows (as multisets); with `some_rows` the
// serial plan must give rows (fatal), or equal answers prove nothing.
inline void expect_parallel_rows(ZmClient &c, const std::string &sql, bool some_rows = false,
                                 std::initializer_list<int> degrees = {2, 4}) {
  SCOPED_TRACE(sql);
  std::vector<std::string> serial = sql_lines(c, sql);
  if (some_rows) {
    ASSERT_FALSE(serial.empty());
  }
  for (int degree : degrees) {
    std::string pq = sql + " PARALLEL " + std::to_string(degree);
    std::string plan = sql_plan(c, pq);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    EXPECT_EQ(sql_lines(c, pq), serial) << "degree " << degree;
  }
}

// The end lines ("... eje_num=N") stages print with DEBUG_PRINT on: the
// server's output past `from`, read on until `done` holds for it or 15 s
// pass. Each wait starts past the last end line read: a stage may print
// its line after the query's rows reached the client.
inline std::string read_stage_lines(ServerProc &srv, size_t from,
                                    const std::function<bool(const std::string &)> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    std::string out = srv.output().substr(from);
    if (done(out) || std::chrono::steady_clock::now() > end) return out;
    size_t last = out.rfind("eje_num=");
    srv.wait_for("eje_num=", 200, last == std::string::npos ? from : from + last + 1);
  }
}

// The sum of the first capture of `line` over those end lines, read until
// it reaches `want`; the lines matched into *lines.
inline size_t stage_lines_sum(ServerProc &srv, const std::regex &line, size_t from, size_t want, int *lines) {
  size_t sum = 0;
  read_stage_lines(srv, from, [&](const std::string &out) {
    sum = 0;
    *lines = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), e; it != e; ++it, ++*lines)
      sum += std::stoul((*it)[1].str());
    return sum >= want;
  });
  return sum;
}

// A child server on `dir` and one SYSDBA session to it.
struct SqlServer {
  std::string dir;
  ServerProc srv;
  ZmClient c;
  explicit SqlServer(const std::string &d) : dir(d), srv(d) {}
  // Started, listening, and the session logged in with the login options
  // `login`.
  testing::AssertionResult open(const std::string &login = "") {
    if (auto r = start_listening(srv); !r) return r;
    return sql_connect(c, dir, login);
  }
  void ok(const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  int err(const std::string &sql) { return c.exec(sql).code; }
  // The session closed and the server killed by SIGKILL.
  void kill() {
    c.close();
    srv.signal(SIGKILL);
    srv.wait_exit();
  }
  // The session closed and the server stopped cleanly.
  testing::AssertionResult stop() {
    c.close();
    return stop_clean(srv);
  }
  // The rows of `sql`, each as its columns joined by spaces and ended by ";".
  std::string rows(const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      for (size_t j = 0; j < r.rows[i].size(); ++j) out += (j ? " " : "") + r.text(i, j);
      out += ";";
    }
    return out;
  }
};

// A temporary home whose SETUP/zamo.ini holds `ini` (none when empty),
// written before the first start so that the server fills in the rest.
struct IniHome {
  TempDir home{false};
  explicit IniHome(const std::string &ini) {
    if (ini.empty()) return;
    std::filesystem::create_directories(home.path() + "/SETUP");
    write_file(home.path() + "/SETUP/zamo.ini", ini);
  }
};

// A SqlServer on a home of its own with the settings `ini`, the home
// removed once the server is gone; open() starts it.
struct TempSqlServer : private IniHome, SqlServer {
  explicit TempSqlServer(const std::string &ini = "") : IniHome(ini), SqlServer(home.path()) {}
  // `table` filled with `rows` rows, row(n) the text "(...)" of row n, by
  // INSERT ... VALUES statements of 100 rows each; the first failure ends
  // it (fatal).
  void fill(const std::string &table, int rows, const std::function<std::string(int)> &row) {
    for (int b = 0; b * 100 < rows; ++b) {
      std::string sql = "INSERT INTO " + table + " VALUES ";
      for (int i = 0; i < 100 && b * 100 + i < rows; ++i) sql += (i ? "," : "") + row(b * 100 + i);
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, sql));
    }
  }
};

// The server of a kill test on `dir`: started again after each kill, with
// a fresh session whose statements may wait long (a restart's recovery).
class SqlKillNode {
 public:
  explicit SqlKillNode(const std::string &dir) : dir_(dir) {}

  testing::AssertionResult start() {
    srv_ = std::make_unique<ServerProc>(dir_);
    if (auto r = start_listening(*srv_); !r) return r;
    c_ = std::make_unique<ZmClient>();
    c_->set_timeout(600);
    return sql_connect(*c_, dir_);
  }

  int64_t one(const std::string &sql) { return sql_one(*c_, sql); }

  // SIGKILL after `ms`, then the server and whatever it started are gone.
  void kill_after(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    srv_->signal(SIGKILL);
    srv_->wait_exit();
    srv_->kill_all();
  }

  ServerProc &srv() { return *srv_; }
  ZmClient &client() { return *c_; }

 protected:
  std::string dir_;
  std::unique_ptr<ServerProc> srv_;
  std::unique_ptr<ZmClient> c_;
};
