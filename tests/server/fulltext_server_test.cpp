// Full-text indexes over the wire: CONTAINS through the index returns what
// the test computes from the same texts (its own splitting into words of
// letters and digits, prefix matching and the pattern algebra), through
// inserts, updates and deletes between queries, a rescan, EXPLAIN, bad
// patterns, and a SIGKILL with the restart's replay.
#include <csignal>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

namespace fs = std::filesystem;

int ft_code(int no) { return err_info_tab[no].code; }

// The reference: id -> text, the words of a text as the length splitter
// cuts ASCII (runs of letters, digits, '_' and '.', upper-cased).
std::set<std::string> words_of(const std::string &t) {
  std::set<std::string> out;
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = (unsigned char)t[i];
    if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < t.size() && (std::isalnum((unsigned char)t[j]) || t[j] == '_' || t[j] == '.')) ++j;
      std::string w = t.substr(i, j - i);
      for (char &x : w) x = (char)std::toupper((unsigned char)x);
      out.insert(w);
      i = j;
    } else if (std::isdigit(c) || c == '.') {
      size_t j = i;
      while (j < t.size() && (std::isdigit((unsigned char)t[j]) || t[j] == '.')) ++j;
      out.insert(t.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

using Docs = std::map<int, std::string>;
using Ids = std::set<int>;

Ids term(const Docs &d, std::string w) {
  for (char &x : w) x = (char)std::toupper((unsigned char)x);
  Ids out;
  for (const auto &[id, text] : d)
    for (const std::string &x : words_of(text))
      if (x.compare(0, w.size(), w) == 0) out.insert(id);
  return out;
}
Ids both(const Ids &a, const Ids &b) {
  Ids o;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(o, o.end()));
  return o;
}
Ids either(const Ids &a, const Ids &b) {
  Ids o = a;
  o.insert(b.begin(), b.end());
  return o;
}
Ids minus(const Ids &a, const Ids &b) {
  Ids o;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(o, o.end()));
  return o;
}

class FullText : public testing::Test {
 protected:
  void start() {
    srv_ = std::make_unique<ServerProc>(dir_.path());
    c_ = std::make_unique<ZmClient>();
    ASSERT_TRUE(start_child(*srv_));
    ASSERT_TRUE(srv_->wait_for("Listening at port")) << srv_->output();
    c_->set_timeout(300);
    ASSERT_TRUE(c_->connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(*c_, dir_.path(), "SYSTEM", "RESULT=CHAR")) << c_->refusal();
  }
  void SetUp() override { setup_ini(""); }
  // The test tree's settings, with `more` after them.
  void setup_ini(const std::string &more) {
    fs::create_directories(dir_.path() + "/SETUP");
    write_file(dir_.path() + "/SETUP/zamo.ini",
               "size_per_chunk = 1;\r\ndef_data_space_size = 64;\r\nmax_trans_modify = 0;\r\n" + more);
  }
  void ok(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  Ids ids(const std::string &sql) {
    ZmResult r = c_->exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    Ids out;
    for (size_t i = 0; i < r.rows.size(); ++i) out.insert(std::stoi(r.text(i, 0)));
    return out;
  }
  Ids contains(const std::string &patt) {
    return ids("SELECT id FROM docs WHERE CONTAINS(body, '" + patt + "')");
  }
  void put(int id, const std::string &text) {
    docs_[id] = text;
    ok("INSERT INTO docs VALUES (" + std::to_string(id) + ", '" + text + "')");
  }
  // Every pattern of the table against the reference.
  void check_patterns() {
    const Docs &d = docs_;
    struct Case {
      const char *patt;
      Ids want;
    };
    const Case cases[] = {
        {"data", term(d, "data")},
        {"database", term(d, "database")},
        {"data & engine", both(term(d, "data"), term(d, "engine"))},
        {"data & zzz", {}},
        {"data & [zzz]", term(d, "data")},
        {"[zzz] & data", {}},
        {"zzz | engine", term(d, "engine")},
        {"data | engine", either(term(d, "data"), term(d, "engine"))},
        {"data - engine & fast", minus(term(d, "data"), both(term(d, "engine"), term(d, "fast")))},
        {"data & engine | fast", either(both(term(d, "data"), term(d, "engine")), term(d, "fast"))},
        {"data ^ engine", minus(term(d, "data"), term(d, "engine"))},
        {"data , fast", both(term(d, "data"), term(d, "fast"))},
        {"(data | fast) & engine", both(either(term(d, "data"), term(d, "fast")), term(d, "engine"))},
        {"2024", term(d, "2024")},
    };
    for (const Case &c : cases) EXPECT_EQ(contains(c.patt), c.want) << c.patt;
  }
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  std::unique_ptr<ZmClient> c_;
  Docs docs_;
};

TEST_F(FullText, ContainsMatchesTheReferenceThroughChanges) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE docs (id INTEGER PRIMARY KEY, body VARCHAR(400))"));
  const char *texts[] = {"the database engine is fast", "a datafile holds data", "engine oil and gears",
                         "fast cars in 2024",           "nothing here",           "Data, data and more data",
                         "database fast engine 2024",   "",                       "datum point"};
  int id = 0;
  for (const char *t : texts) ASSERT_NO_FATAL_FAILURE(put(++id, t));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO docs VALUES (100, NULL)"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft ON docs(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  ZmResult ex = c_->exec("EXPLAIN SELECT id FROM docs WHERE CONTAINS(body, 'data')");
  ASSERT_TRUE(ex.ok()) << ex.error;
  std::string plan;
  for (size_t i = 0; i < ex.rows.size(); ++i) plan += ex.text(i, 0) + "\n";
  EXPECT_NE(plan.find("FTIdxScan"), std::string::npos) << plan;
  check_patterns();

  // Changes between queries: the index follows each.
  for (int i = 0; i < 300; ++i)
    ASSERT_NO_FATAL_FAILURE(put(1000 + i, "bulk row " + std::to_string(i) + (i % 3 ? " data engine" : " fast gear")));
  check_patterns();
  ASSERT_NO_FATAL_FAILURE(ok("UPDATE docs SET body = 'engine only now' WHERE id = 2"));
  docs_[2] = "engine only now";
  ASSERT_NO_FATAL_FAILURE(ok("UPDATE docs SET body = 'database kept, fast added' WHERE id = 1"));
  docs_[1] = "database kept, fast added";
  ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM docs WHERE id = 6 OR (id >= 1000 AND MOD(id, 7) = 0)"));
  for (auto it = docs_.begin(); it != docs_.end();)
    it = it->first == 6 || (it->first >= 1000 && it->first % 7 == 0) ? docs_.erase(it) : std::next(it);
  check_patterns();
  // A rolled-back delete keeps the row's words.
  {
    ZmClient tx;
    ASSERT_TRUE(tx.connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(tx, dir_.path(), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
    ASSERT_TRUE(tx.exec("DELETE FROM docs WHERE id = 7").ok());
    ASSERT_TRUE(tx.exec("ROLLBACK").ok());
  }
  check_patterns();
  // A rolled-back change of a row's text, and a rolled-back insert whose
  // position a later row takes: the words they left in the ftlets find no
  // row that does not carry them.
  {
    ZmClient tx;
    ASSERT_TRUE(tx.connect(listen_port_of(dir_.path())));
    ASSERT_TRUE(sysdba_login(tx, dir_.path(), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
    ASSERT_TRUE(tx.exec("UPDATE docs SET body = 'quartz only' WHERE id = 3").ok());
    ASSERT_TRUE(tx.exec("INSERT INTO docs VALUES (5000, 'zephyr quartz')").ok());
    ASSERT_TRUE(tx.exec("ROLLBACK").ok());
  }
  ASSERT_NO_FATAL_FAILURE(put(5001, "plain words"));
  EXPECT_TRUE(contains("quartz").empty());
  EXPECT_TRUE(contains("zephyr").empty());
  check_patterns();

  // A nested loop begins the scan again for each outer row.
  ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE outer_t (k INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO outer_t VALUES (1)"));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO outer_t VALUES (2)"));
  ZmResult nl = c_->exec("SELECT o.k, d.id FROM outer_t o, docs d WHERE CONTAINS(d.body, 'database')");
  ASSERT_TRUE(nl.ok()) << nl.error;
  EXPECT_EQ(nl.rows.size(), 2 * term(docs_, "database").size());

  // Empty and bad patterns.
  EXPECT_TRUE(contains("").empty());
  for (const char *bad : {"data engine", "- data", "data &", "data; SELECT 1", "[data | fast]"})
    EXPECT_EQ(c_->exec(std::string("SELECT id FROM docs WHERE CONTAINS(body, '") + bad + "')").code, ft_code(ERR_PARSE))
        << bad;

  // Killed, then started again: the ftlets come back by their redo.
  srv_->signal(SIGKILL);
  srv_->wait_exit();
  srv_->kill_all();
  ASSERT_NO_FATAL_FAILURE(start());
  check_patterns();
  c_->close();
  EXPECT_TRUE(stop_clean(*srv_));
}

// Enough distinct words to split the 1 MiB ftlets: one table indexed
// before its rows (the upkeep splits), one after by the stream build (the
// threshold lowered to 1,000 rows; its ftlets filled to half a chunk and
// chained), the same answers from both as from the reference, also after
// more changes and a kill; then a temporary table's index (row by row).
TEST_F(FullText, SplitFtletsAndBuildAgreeWithReference) {
  setup_ini("ft_build_merge_rows = 1000;\r\n");
  ASSERT_NO_FATAL_FAILURE(start());
  for (const char *t : {"up", "bld"})
    ASSERT_NO_FATAL_FAILURE(ok(std::string("CREATE TABLE ") + t + " (id INTEGER PRIMARY KEY, body VARCHAR(200))"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft_up ON up(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  const int n = 1 << 14;
  for (const char *t : {"up", "bld"}) {
    std::string T = t;
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO " + T + " VALUES (1, 'w1 x7 y13')"));
    for (int k = 1; k < n; k *= 2)
      ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO " + T + " SELECT id + " + std::to_string(k) + ", 'w' || (id + " +
                                 std::to_string(k) + ") || ' x' || ((id + " + std::to_string(k) +
                                 ") * 7) || ' y' || ((id + " + std::to_string(k) + ") * 13) FROM " + T));
  }
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft_bld ON bld(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM up WHERE MOD(id, 5) = 0"));
  ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM bld WHERE MOD(id, 5) = 0"));
  Docs d;
  for (int id = 1; id <= n; ++id)
    if (id % 5 != 0)
      d[id] = "w" + std::to_string(id) + " x" + std::to_string(id * 7) + " y" + std::to_string(id * 13);
  auto check = [&] {
    struct Case {
      const char *patt;
      Ids want;
    };
    const Case cases[] = {
        {"w123", term(d, "w123")},
        {"x7", term(d, "x7")},
        {"w1 | y26", either(term(d, "w1"), term(d, "y26"))},
        {"w2 & [zzz]", term(d, "w2")},
        {"w12 - x84", minus(term(d, "w12"), term(d, "x84"))},
        {"y1300 | w16383", either(term(d, "y1300"), term(d, "w16383"))},
        {"common", term(d, "common")},
    };
    for (const Case &c : cases)
      for (const char *t : {"up", "bld"})
        EXPECT_EQ(ids(std::string("SELECT id FROM ") + t + " WHERE CONTAINS(body, '" + c.patt + "')"), c.want)
            << t << ": " << c.patt;
  };
  check();
  // More rows after the build, one word in many rows (index rows of 24
  // positions from the build), and a kill.
  for (const char *t : {"up", "bld"})
    ASSERT_NO_FATAL_FAILURE(ok(std::string("INSERT INTO ") + t + " SELECT id + 100000, 'common w' || id FROM " + t +
                               " WHERE id < 60"));
  for (int id = 1; id < 60; ++id)
    if (id % 5 != 0) d[id + 100000] = "common w" + std::to_string(id);
  check();
  srv_->signal(SIGKILL);
  srv_->wait_exit();
  srv_->kill_all();
  ASSERT_NO_FATAL_FAILURE(start());
  check();

  // A temporary table's index: kept at once, split on this node.
  ASSERT_NO_FATAL_FAILURE(ok("CREATE TEMPORARY TABLE tmp_docs (id INTEGER PRIMARY KEY, body VARCHAR(200))"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft_tmp ON tmp_docs(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO tmp_docs SELECT id, body FROM bld"));
  ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM tmp_docs WHERE MOD(id, 3) = 0"));
  Docs td;
  for (const auto &[id, text] : d)
    if (id % 3 != 0) td[id] = text;
  EXPECT_EQ(ids("SELECT id FROM tmp_docs WHERE CONTAINS(body, 'w123')"), term(td, "w123"));
  c_->close();
  EXPECT_TRUE(stop_clean(*srv_));
}

// The road at its threshold (lowered to 1,000 rows, or 0 for every
// table): 999 rows are built row by row, 1,000 by the stream build, and a
// table without rows by the stream build keeps its empty ftlet, which
// takes the rows inserted after; every table answers as the reference,
// before and after more rows and a kill.
TEST_F(FullText, BuildRoadsAtTheThresholdAgreeWithReference) {
  struct Tab {
    const char *name;
    int rows;
  };
  struct Case {
    const char *threshold;
    std::vector<Tab> tabs;
  } cases[] = {
      {"1000", {{"below", 999}, {"at", 1000}}},
      {"0", {{"empty", 0}}},
  };
  auto text = [](int id) {
    return "w" + std::to_string(id) + " g" + std::to_string(id % 13) + (id % 4 == 0 ? " common" : "");
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("threshold ") + c.threshold);
    setup_ini(std::string("ft_build_merge_rows = ") + c.threshold + ";\r\n");
    ASSERT_NO_FATAL_FAILURE(start());
    std::map<std::string, Docs> ref;
    auto insert = [&](const Tab &t, int from, int to) {
      if (from > to) return;
      std::string T = t.name;
      ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO " + T + " SELECT a, 'w' || a || ' g' || MOD(a, 13) || "
                                 "CASE WHEN MOD(a, 4) = 0 THEN ' common' ELSE '' END FROM nums WHERE a BETWEEN " +
                                 std::to_string(from) + " AND " + std::to_string(to)));
      for (int id = from; id <= to; ++id) ref[T][id] = text(id);
    };
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE nums (a INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO nums VALUES (1)"));
    for (int k = 1; k < 2048; k *= 2)
      ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO nums SELECT a + " + std::to_string(k) + " FROM nums"));
    for (const Tab &t : c.tabs) {
      std::string T = t.name;
      ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, body VARCHAR(100))"));
      ASSERT_NO_FATAL_FAILURE(insert(t, 1, t.rows));
      ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft_" + T + " ON " + T + "(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
    }
    auto check = [&](const char *when) {
      for (const Tab &t : c.tabs) {
        const Docs &d = ref[t.name];
        const std::pair<const char *, Ids> patts[] = {
            {"w123", term(d, "w123")},
            {"g5", term(d, "g5")},
            {"g5 & common", both(term(d, "g5"), term(d, "common"))},
            {"g1 | w7", either(term(d, "g1"), term(d, "w7"))},
            {"common - g2", minus(term(d, "common"), term(d, "g2"))},
        };
        for (const auto &[patt, want] : patts)
          EXPECT_EQ(ids(std::string("SELECT id FROM ") + t.name + " WHERE CONTAINS(body, '" + patt + "')"), want)
              << when << ", " << t.name << ": " << patt;
      }
    };
    check("built");
    for (const Tab &t : c.tabs) ASSERT_NO_FATAL_FAILURE(insert(t, t.rows + 1, t.rows + 200));
    check("more rows");
    srv_->signal(SIGKILL);
    srv_->wait_exit();
    srv_->kill_all();
    ASSERT_NO_FATAL_FAILURE(start());
    check("after a kill");
    c_->close();
    EXPECT_TRUE(stop_clean(*srv_));
    fs::remove_all(dir_.path());
  }
}

// Both roads at the default threshold: 1,048,576 rows take the stream
// build, 1,048,575 row by row; each gives every word its count of rows.
TEST_F(FullText, AtTheDefaultThresholdBothRoadsCountEveryWord) {
  constexpr int64_t kRows = 1048576;
  ASSERT_NO_FATAL_FAILURE(start());
  c_->set_timeout(1200);
  ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE t (a INTEGER, body VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO t VALUES (0, 'g0 h0')"));
  for (int64_t n = 1; n < kRows; n *= 2) {
    std::string N = std::to_string(n);
    ASSERT_NO_FATAL_FAILURE(
        ok("INSERT INTO t SELECT a + " + N + ", 'g' || MOD(a + " + N + ", 7) || ' h' || MOD(a + " + N + ", 61) FROM t"));
  }
  auto count = [&](const std::string &sql) {
    ZmResult r = c_->exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    return r.ok() && !r.rows.empty() ? std::stoll(r.text(0, 0)) : -1;
  };
  ASSERT_EQ(count("SELECT COUNT(*) FROM t"), kRows);
  auto check = [&](const char *when, int64_t first) {
    auto want = [&](int g, int h) {
      int64_t n = 0;
      for (int64_t a = first; a < kRows; ++a)
        if (a % 7 == g && (h < 0 || a % 61 == h)) ++n;
      return n;
    };
    for (int g = 0; g < 7; ++g)
      EXPECT_EQ(count("SELECT COUNT(*) FROM t WHERE CONTAINS(body, 'g" + std::to_string(g) + "')"), want(g, -1))
          << when << ": g" << g;
    EXPECT_EQ(count("SELECT COUNT(*) FROM t WHERE CONTAINS(body, 'g3 & h50')"), want(3, 50)) << when;
  };
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft ON t(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  check("stream build", 0);
  ASSERT_NO_FATAL_FAILURE(ok("DROP INDEX t.ft"));
  ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM t WHERE a = 0"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft ON t(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  check("row by row", 1);
  c_->close();
  EXPECT_TRUE(stop_clean(*srv_));
}

// A dictionary index and a CLOB column: the words are the dictionary's
// (longest first), a CLOB's text is read whole; the same answers after a
// restart.
TEST_F(FullText, DictionaryAndClob) {
  fs::create_directories(dir_.path() + "/XVOCA");
  write_file(dir_.path() + "/XVOCA/ftd.TXT", "data\ndatabase\nengine\nfast\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(ok("RECOMPILE VOCABLE TABLE 'ftd' AUTO LOAD"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE dv (id INTEGER PRIMARY KEY, body VARCHAR(200))"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft_dv ON dv(body) INDEXTYPE IS FULL_TEXT USING VOCABLE TABLE 'ftd'"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE cl (id INTEGER PRIMARY KEY, body CLOB)"));
  ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX ft_cl ON cl(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"));
  const char *texts[] = {"the database engine", "data only", "engine, data", "nothing at all", "FAST DATA"};
  int id = 0;
  for (const char *t : texts) {
    ++id;
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO dv VALUES (" + std::to_string(id) + ", '" + t + "')"));
  }
  // A CLOB text longer than a row, its words at the end too.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "filler" + std::to_string(i % 50) + " ";
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO cl VALUES (1, '" + big + "lastword')"));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO cl VALUES (2, 'short clob lastwords here')"));
  ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO cl VALUES (3, NULL)"));
  struct Case {
    const char *sql;
    Ids want;
  };
  const Case cases[] = {
      {"SELECT id FROM dv WHERE CONTAINS(body, 'data')", {1, 2, 3, 5}},
      {"SELECT id FROM dv WHERE CONTAINS(body, 'database')", {1}},
      {"SELECT id FROM dv WHERE CONTAINS(body, 'engine & data')", {1, 3}},
      {"SELECT id FROM dv WHERE CONTAINS(body, 'fast | zzz')", {5}},
      {"SELECT id FROM cl WHERE CONTAINS(body, 'lastword')", {1, 2}},
      {"SELECT id FROM cl WHERE CONTAINS(body, 'filler49 & clob')", {}},
      {"SELECT id FROM cl WHERE CONTAINS(body, 'filler49 | clob')", {1, 2}},
  };
  for (const Case &c : cases) EXPECT_EQ(ids(c.sql), c.want) << c.sql;
  ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM cl WHERE id = 1"));
  EXPECT_EQ(ids("SELECT id FROM cl WHERE CONTAINS(body, 'lastword')"), Ids{2});
  c_->close();
  EXPECT_TRUE(stop_clean(*srv_));
  ASSERT_NO_FATAL_FAILURE(start());
  for (const Case &c : cases)
    if (std::string(c.sql).find("FROM dv") != std::string::npos) {
      EXPECT_EQ(ids(c.sql), c.want) << c.sql;
    }
  c_->close();
  EXPECT_TRUE(stop_clean(*srv_));
}

}  // namespace
