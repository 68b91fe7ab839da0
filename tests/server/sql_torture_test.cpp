// Crash torture at SQL level: client threads over TCP run explicit
// transactions with savepoints, ROLLBACK TO and rollbacks against tables
// with primary keys, unique keys and indexes on columns that change
// (sql_torture.h), and each round ends in a kill -9 at a random moment or
// in a simulated power cut. The server is the torture node
// (tests/server/torture/) with no built-in workload: it listens for
// clients as the server does, runs its checkpoint driver when asked and,
// with ZAMO_TORTURE_POWERCUT=1, cuts the power at SIGUSR2: every write no
// sync made durable is dropped, kept or torn (torture/power_cut.h).
//
// After every restart the check reads every table whole, compares every
// index path with the full scan, looks for duplicate unique keys and
// holds the clients' books against the tables: every acknowledged commit
// there, nothing rolled back visible, no transaction partly visible, the
// bank total right. One round in eight is killed anywhere in the start
// instead: in the recovery, the rollback of unfinished transactions or
// the node's own verify; the next round checks it. A run ends with a clean stop and a last check.
//
// Configurations: 8 MiB redo files with driver checkpoints every fraction
// of a second, and 1 MiB redo files that wrap between the server's own
// checkpoints; each with kills and with power cuts. The power-cut rounds
// run with strict commits: by default a commit is answered once its
// record is written to the redo files, which a kill keeps and a power cut
// need not.
//
// A broken round is counted by class (index missing rows, index extra
// rows, error 565, other read errors, duplicate unique key, lost commit,
// rolled-back visible, partial transaction, other) and kept in
// <ZAMO_SQL_TORTURE_KEEP or sql-torture-kept/ beside the torture node>/
// <pid>-<configuration>/round-<n>: the data home as that round's start
// found it ("home") and as the start before found it ("home.before"), the
// node's output of both, the findings, the clients' books and the seeds;
// at most ZAMO_SQL_TORTURE_KEEP_MAX rounds a run (default 3). The run goes
// on from a new data home, so a long run counts the faults.
// ZAMO_SQL_TORTURE_ROUNDS sets the rounds (default 6 a configuration, 2
// in the sanitizer builds: soak.h), ZAMO_SQL_TORTURE_SEED replays a run,
// ZAMO_SQL_TORTURE_CLIENTS the client threads (8; 4 in the sanitizer
// builds). scripts/soak_torture.sh runs many rounds.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/crash_home.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"
#include "server/sql_torture.h"

namespace fs = std::filesystem;
using sqlt::SqltClass;
using sqlt::SqltFinding;

namespace {

struct SqlTortureCfg {
  const char *name;
  int redo_mb;        // def_redo_file_size
  int chkpt_ms;       // driver checkpoints' mean period; 0 none
  bool power_cut;     // rounds end in a power cut, not a kill
  bool aio = true;    // datafile_use_aio
};

// The torture node's variables this test does not set: a load another
// test of the process asked for must not run here.
const char *const kNodeLoads[] = {
    "ZAMO_TORTURE_ACKS",          "ZAMO_TORTURE_BTREE",       "ZAMO_TORTURE_DDL_KILL",
    "ZAMO_TORTURE_DROPS",         "ZAMO_TORTURE_DROP_FREE",   "ZAMO_TORTURE_EIO_MS",
    "ZAMO_TORTURE_GCHAIN",        "ZAMO_TORTURE_GSTORES",     "ZAMO_TORTURE_GSTORE_CHAIN",
    "ZAMO_TORTURE_GSTORE_COPIES", "ZAMO_TORTURE_GSTORE_OBJ",  "ZAMO_TORTURE_GSTORE_SHOW",
    "ZAMO_TORTURE_GSTORE_UNTIL",  "ZAMO_TORTURE_HEAP",        "ZAMO_TORTURE_IDXSPLIT",
    "ZAMO_TORTURE_IOT",           "ZAMO_TORTURE_LOB",         "ZAMO_TORTURE_STORES",
    "ZAMO_TORTURE_FT",            "ZAMO_TORTURE_BMP",
    "ZAMO_TORTURE_TABLES",        "ZAMO_TORTURE_TABLE_BOOK",
};

std::string books_text(const sqlt::SqltBooks &books) {
  std::string out;
  for (const sqlt::SqltBook &b : books.clients) {
    out += "client " + std::to_string(b.cid) + ": next seq " + std::to_string(b.next_seq) + ", " +
           std::to_string(b.acked.size()) + " acked, " + std::to_string(b.gone.size()) + " gone, " +
           std::to_string(b.own.size()) + " own rows";
    if (b.open)
      out += ", open seq " + std::to_string(b.open_seq) + " kind " + std::to_string(b.open_kind) +
             (b.commit_sent ? " (COMMIT sent)" : " (no COMMIT sent)");
    for (const std::string &sql : b.open ? b.open_sql : std::vector<std::string>()) out += "\n  > " + sql;
    out += "\n  acked:";
    for (int64_t s : b.acked) out += " " + std::to_string(s);
    out += "\n  gone:";
    for (int64_t s : b.gone) out += " " + std::to_string(s);
    out += "\n  own:";
    for (const auto &[id, row] : b.own)
      out += " " + std::to_string(id) + "=" + std::to_string(row.u) + "/" + std::to_string(row.v) + "/" + row.pad;
    out += "\n";
  }
  return out;
}

// One data home, the node run on it round after round, and the clients'
// books of it.
class SqlTortureHome {
 public:
  SqlTortureHome(const SqlTortureCfg &cfg, int clients, int64_t seed) : cfg_(cfg), clients_(clients), seed_(seed) {
    std::string name = cfg.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    const char *root = getenv("ZAMO_SQL_TORTURE_KEEP");
    keep_root_ = root && *root ? fs::path(root) : fs::path(TORTURE_NODE_BIN).parent_path() / "sql-torture-kept";
    keep_dir_ = keep_root_ / (std::to_string(getpid()) + "-" + name);
    keep_max_ = (int)env_int("ZAMO_SQL_TORTURE_KEEP_MAX", 3);
    make_home();
  }
  ~SqlTortureHome() {
    stop_clients();
    srv_.reset();
    for (const char *v : {"ZAMO_TORTURE_SQL", "ZAMO_TORTURE_POWERCUT"}) unsetenv(v);
    // What passed is not kept.
    std::error_code ec;
    fs::remove_all(keep_dir_ / "pre", ec);
    fs::remove_all(keep_dir_ / "pre.before", ec);
    fs::remove(keep_dir_, ec);
    fs::remove(keep_root_, ec);
  }

  // Starts round `round` on the home (a new one after a broken round).
  void start(uint64_t round, uint64_t node_seed) {
    if (renew_) make_home();
    round_ = round;
    node_seed_ = node_seed;
    for (const char *v : kNodeLoads) unsetenv(v);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(round).c_str(), 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(node_seed).c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_SQL", "1", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", std::to_string(cfg_.chkpt_ms).c_str(), 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_POWERCUT", cfg_.power_cut ? "1" : "0", 1);
    copy_before_start();
    srv_->start({"-child"});
  }

  // Waits until the node has recovered, verified its storage and listens;
  // false (noted) when it did not.
  bool wait_up(const std::string &what) {
    for (const char *text : {"All service started.", "VERIFY DONE", "Listening at port"}) {
      if (srv_->wait_for(text)) continue;
      std::string events = fs::exists(*dir_ / "ZMLOG/EVENT.LOG")
                               ? crash_lines_with(read_file(*dir_ / "ZMLOG/EVENT.LOG"), "REPAIR")
                               : std::string();
      broken(what, {{sqlt::OTHER, std::string("no \"") + text + "\":\n" + crash_tail(srv_->output()) + events}});
      return false;
    }
    std::string fails = crash_lines_with(srv_->output(), "VERIFY FAIL");
    if (!fails.empty()) {
      broken(what, {{sqlt::OTHER, "the node's storage verify:\n" + fails}});
      return false;
    }
    return true;
  }

  // The tables on a new home, else the check of what the rounds before
  // left; false (noted, kept, the next start on a new home) on a finding.
  bool check(const std::string &what) {
    ZmClient c;
    c.set_timeout(600);
    if (!c.connect(listen_port_of(dir_->path())) || !sysdba_login(c, dir_->path())) {
      broken(what, {{sqlt::OTHER, "no session: " + c.refusal()}});
      return false;
    }
    if (!made_tables_) {
      std::string why;
      if (!sqlt::sqlt_setup(c, &why)) {
        broken(what, {{sqlt::OTHER, "the tables: " + why}});
        return false;
      }
      made_tables_ = true;
      return true;
    }
    std::vector<SqltFinding> found = sqlt::sqlt_check(c, books_);
    ++checks_;
    if (!found.empty()) {
      broken(what, found);
      return false;
    }
    return true;
  }

  // The clients, each on its own session, until stop_clients.
  void start_clients(uint64_t seed) {
    stop_.store(false, std::memory_order_release);
    for (int i = 0; i < clients_; ++i) {
      threads_.emplace_back([this, i, seed] {
        ZmClient c;
        c.set_timeout(600);
        if (!c.connect(listen_port_of(dir_->path())) || !sysdba_login(c, dir_->path())) return;
        sqlt::sqlt_client_loop(c, books_.clients[(size_t)i], seed * 131 + (uint64_t)i, stop_);
      });
    }
  }
  void stop_clients() {
    stop_.store(true, std::memory_order_release);
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }

  // Reads the node's output for `ms` while it works.
  void work_for(int ms) { srv_->wait_for("\x01 never printed", ms); }

  // Ends the node with `sig` (the clients first when it is a clean stop);
  // its wait status.
  int end(int sig) {
    if (sig == SIGTERM) stop_clients();
    srv_->signal(sig);
    int status = srv_->wait_exit();
    srv_->kill_all();
    stop_clients();
    before_output_ = srv_->output();
    if (!kept_now_.empty()) write_file(kept_now_ / "output.txt", srv_->output());
    kept_now_.clear();
    return status;
  }

  uint64_t commits() const {
    uint64_t n = 0;
    for (const sqlt::SqltBook &b : books_.clients) n += b.commits;
    return n;
  }
  uint64_t total_commits() const { return past_commits_ + commits(); }
  std::string refusals() const {
    std::map<int, uint64_t> codes;
    for (int pass = 0; pass < 2; ++pass)
      for (const sqlt::SqltBook &b : pass ? books_.clients : past_books_)
        for (auto [code, n] : b.error_codes) codes[code] += n;
    std::string out;
    for (auto [code, n] : codes) out += " E" + std::to_string(code) + " x" + std::to_string(n);
    return out.empty() ? " none" : out;
  }
  const std::string &output() const { return srv_->output(); }
  // The tables are made on the home the next start runs on.
  bool made_tables() const { return made_tables_ && !renew_; }
  int broken_rounds() const { return broken_rounds_; }
  const int *class_rounds() const { return class_rounds_; }
  int checks() const { return checks_; }
  const std::vector<std::string> &findings() const { return findings_; }
  void note(const std::string &s) {
    findings_.push_back(s);
    std::cout << "[ finding  ] " << s.substr(0, s.find('\n')) << std::endl;
  }

  // The next start on a new home (a long run's homes stay small).
  void renew() { renew_ = true; }

 private:
  void make_home() {
    stop_clients();
    srv_.reset();
    past_commits_ += commits();
    for (const sqlt::SqltBook &b : books_.clients) past_books_.push_back(b);
    dir_ = std::make_unique<TempDir>(false);
    fs::create_directories(*dir_ / "SETUP");
    write_file(*dir_ / "SETUP/zamo.ini",
               crash_ini(cfg_.redo_mb, 8, 16, 8, 1) + (cfg_.aio ? "" : "datafile_use_aio = false;\r\n") +
                   (cfg_.power_cut ? "strictly_commit = true;\r\n" : ""));
    srv_ = std::make_unique<ServerProc>(dir_->path());
    made_ok_ = use_made_home(dir_->path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    books_.reset(clients_);
    before_output_.clear();
    made_tables_ = false;
    renew_ = false;
  }

  // A broken round: counted by class, noted, kept; the next start on a
  // new home.
  void broken(const std::string &what, const std::vector<SqltFinding> &found) {
    ++broken_rounds_;
    bool seen[sqlt::CLASS_COUNT] = {};
    std::string text;
    for (const SqltFinding &f : found) {
      if (!seen[f.cls]) ++class_rounds_[f.cls];
      seen[f.cls] = true;
      text += std::string("  [") + sqlt::class_name(f.cls) + "] " + f.text + "\n";
    }
    std::string classes;
    for (int c = 0; c < sqlt::CLASS_COUNT; ++c)
      if (seen[c]) classes += std::string(classes.empty() ? "" : ", ") + sqlt::class_name((SqltClass)c);
    note(what + ": broken (" + classes + ")\n" + text);
    keep(what, text);
    renew_ = true;
  }

  void copy_before_start() {
    std::error_code ec;
    fs::remove_all(keep_dir_ / "pre.before", ec);
    fs::rename(keep_dir_ / "pre", keep_dir_ / "pre.before", ec);
    fs::create_directories(keep_dir_, ec);
    if (!crash_copy_home(dir_->path(), keep_dir_ / "pre")) fs::remove_all(keep_dir_ / "pre", ec);
  }

  void keep(const std::string &what, const std::string &text) {
    if (kept_rounds_ >= keep_max_) {
      note(what + ": not kept (" + std::to_string(keep_max_) + " broken rounds of this run are)");
      return;
    }
    std::error_code ec;
    fs::path to = keep_dir_ / ("round-" + std::to_string(round_));
    fs::create_directories(to, ec);
    fs::rename(keep_dir_ / "pre", to / "home", ec);
    if (ec) {
      note(what + ": the data home was not kept: " + ec.message());
      return;
    }
    ++kept_rounds_;
    kept_now_ = to;
    fs::rename(keep_dir_ / "pre.before", to / "home.before", ec);
    write_file(to / "output.before.txt", before_output_);
    write_file(to / "output.txt", srv_->output());
    write_file(to / "findings.txt", text);
    write_file(to / "books.txt", books_text(books_));
    write_file(to / "seed.txt", "ZAMO_SQL_TORTURE_SEED=" + std::to_string(seed_) + " (" + cfg_.name + ", round " +
                                    std::to_string(round_) + ", node seed " + std::to_string(node_seed_) + ")\n");
    std::cout << "[ kept     ] " << what << ": " << to.string() << std::endl;
  }

  SqlTortureCfg cfg_;
  int clients_;
  int64_t seed_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ServerProc> srv_;
  testing::AssertionResult made_ok_ = testing::AssertionSuccess();
  sqlt::SqltBooks books_;
  std::vector<sqlt::SqltBook> past_books_;   // of the homes before, for the figures
  uint64_t past_commits_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::vector<std::string> findings_;
  int broken_rounds_ = 0, checks_ = 0;
  int class_rounds_[sqlt::CLASS_COUNT] = {};
  fs::path keep_root_, keep_dir_, kept_now_;
  int keep_max_ = 3, kept_rounds_ = 0;
  std::string before_output_;
  uint64_t round_ = 0, node_seed_ = 0;
  bool made_tables_ = false, renew_ = false;
};

// Rounds on one home before a clean stop and a new home: the tables stay
// small enough that a check reads them in a moment.
constexpr int64_t kHomeRounds = 40;

void run_sql_torture(const SqlTortureCfg &cfg, int64_t default_rounds) {
  const int64_t rounds = env_int("ZAMO_SQL_TORTURE_ROUNDS", default_rounds);
  const int clients = (int)env_int("ZAMO_SQL_TORTURE_CLIENTS", soak_rounds(8, 4));
  static const int64_t user_seed = env_int("ZAMO_SQL_TORTURE_SEED", -1);
  const uint64_t seed = user_seed >= 0 ? (uint64_t)user_seed : (uint64_t)(std::random_device()() & 0x7fffffff);
  std::cout << "[ sqltort  ] " << cfg.name << ": " << rounds << " rounds, " << clients
            << " clients, ZAMO_SQL_TORTURE_SEED=" << seed << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  SqlTortureHome home(cfg, clients, (int64_t)seed);
  const int cut = cfg.power_cut ? SIGUSR2 : SIGKILL;
  long cut_writes = 0;
  int64_t since_home = 0;
  // A clean stop, a last check, and the next round on a new home.
  auto finish_home = [&](uint64_t round) {
    std::string what = std::string(cfg.name) + " clean stop (seed " + std::to_string(seed) + ")";
    home.start(round, rng());
    if (home.wait_up(what) && home.check(what)) {
      home.start_clients(rng());
      home.work_for(300);
      int status = home.end(SIGTERM);
      if (!exited_with(status, 3)) home.note(what + ": status " + std::to_string(status) + ":\n" + crash_tail(home.output()));
      what = std::string(cfg.name) + " last check (seed " + std::to_string(seed) + ")";
      home.start(round + 1, rng());
      if (home.wait_up(what) && home.check(what) && home.output().find("Rollforward repairing") != std::string::npos)
        home.note(what + ": a replay after a clean stop");
    }
    home.end(SIGTERM);
    home.renew();
  };
  for (int64_t r = 0; r < rounds; ++r) {
    const std::string what = std::string(cfg.name) + " round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    uint64_t node_seed = rng();
    std::string how;
    uint64_t before = home.total_commits();
    if (home.made_tables() && rng() % 8 == 0) {
      // Anywhere in the start: the recovery, the rollback of the losers,
      // the node's verify; the next round checks.
      int kill_ms = (int)(rng() % 800);
      home.start((uint64_t)r, node_seed);
      home.work_for(kill_ms);
      how = std::to_string(kill_ms) + " ms after the start";
    } else {
      int work_ms = 300 + (int)(rng() % 1200);
      home.start((uint64_t)r, node_seed);
      if (home.wait_up(what) && home.check(what)) {
        home.start_clients(rng());
        home.work_for(work_ms);
      }
      how = "after " + std::to_string(work_ms) + " ms of work";
    }
    int status = home.end(cut);
    if (cfg.power_cut) {
      long files = 0, writes = 0, dropped = 0, torn = 0, entries = 0;
      size_t at = home.output().rfind("POWER CUT ");
      if (at != std::string::npos && sscanf(home.output().c_str() + at, "POWER CUT %ld %ld %ld %ld %ld", &files,
                                            &writes, &dropped, &torn, &entries) == 5)
        cut_writes += writes;
      if (home.output().find("POWER CUT FAILED") != std::string::npos)
        home.note(what + ": the power cut could not undo a file");
      how += " by a power cut (" + std::to_string(writes) + " unsynced writes)";
    }
    // A power cut asked for before the node blocks its signal ends the
    // node at once, as a kill would.
    if (!(WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == cut)))
      home.note(what + ": ended by itself, status " + std::to_string(status) + ":\n" + crash_tail(home.output()));
    std::cout << "[ round    ] " << cfg.name << " " << r << ": killed " << how << ", " << home.total_commits() - before
              << " commits" << std::endl;
    if (++since_home >= kHomeRounds && r + 1 < rounds) {
      finish_home((uint64_t)r + 1);
      since_home = 0;
    }
  }
  finish_home((uint64_t)rounds);
  std::string classes;
  for (int c = 0; c < sqlt::CLASS_COUNT; ++c)
    if (home.class_rounds()[c])
      classes += std::string(", ") + sqlt::class_name((SqltClass)c) + " " + std::to_string(home.class_rounds()[c]);
  std::cout << "[ sqltort  ] " << cfg.name << ": " << rounds << " rounds, " << home.checks() << " checks, "
            << home.total_commits() << " acknowledged commits, " << home.broken_rounds() << " broken rounds" << classes
            << std::endl;
  std::cout << "[ sqltort  ] " << cfg.name << ": statements refused:" << home.refusals() << std::endl;
  if (cfg.power_cut) std::cout << "[ power    ] " << cfg.name << ": " << cut_writes << " unsynced writes at the cuts" << std::endl;
  EXPECT_GT(home.total_commits(), 0u) << "nothing was committed";
  std::string all;
  for (const std::string &s : home.findings()) all += s + "\n";
  EXPECT_TRUE(home.findings().empty()) << home.broken_rounds() << " broken rounds; ZAMO_SQL_TORTURE_SEED=" << seed << "\n"
                                       << all;
}

}  // namespace

TEST(ServerSqlTorture, Kill_NormalRedoWithCheckpoints) {
  run_sql_torture({"sql normal", 8, 200, false}, soak_rounds(6, 2));
}

TEST(ServerSqlTorture, Kill_SmallRedoWrapsBetweenCheckpoints) {
  run_sql_torture({"sql small redo", 1, 0, false}, soak_rounds(6, 2));
}

TEST(ServerSqlTorture, PowerCut_NormalRedoWithCheckpoints) {
  run_sql_torture({"sql power cut normal", 8, 200, true, true}, soak_rounds(4, 2));
}

TEST(ServerSqlTorture, PowerCut_SmallRedoWrapsBetweenCheckpoints) {
  run_sql_torture({"sql power cut small redo", 1, 0, true, false}, soak_rounds(4, 2));
}

// The index paths against the full scan: rows as a multiset, each side's
// surplus named.
TEST(ServerSqlTorture, DiffPaths_NamesMissingAndExtraRows) {
  struct Case {
    std::vector<std::string> full, idx, missing, extra;
  } cases[] = {
      {{"1 a", "2 b"}, {"2 b", "1 a"}, {}, {}},
      {{"1 a", "2 b", "3 c"}, {"3 c"}, {"1 a", "2 b"}, {}},
      {{"1 a"}, {"1 a", "1 a"}, {}, {"1 a"}},          // one row twice on the index
      {{"1 a", "2 b"}, {"1 a", "2 x"}, {"2 b"}, {"2 x"}},
      {{}, {}, {}, {}},
  };
  for (const Case &c : cases) {
    sqlt::PathDiff d = sqlt::diff_paths(c.full, c.idx);
    EXPECT_EQ(d.missing, c.missing);
    EXPECT_EQ(d.extra, c.extra);
  }
}

// The check itself, on a home with a short load and a clean stop: a book
// that claims a commit never made, a book that has a visible transaction
// rolled back, a balance changed behind the transfers and a ghost row are
// each reported in their class.
TEST(ServerSqlTorture, Check_ReportsEachClass) {
  TempDir dir(false);
  fs::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", crash_ini(8, 8, 16, 8, 1));
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  std::string why;
  ASSERT_TRUE(sqlt::sqlt_setup(s.c, &why)) << why;
  sqlt::SqltBooks books;
  books.reset(2);
  {
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i)
      ts.emplace_back([&, i] {
        ZmClient c;
        if (c.connect(listen_port_of(dir.path())) && sysdba_login(c, dir.path()))
          sqlt::sqlt_client_loop(c, books.clients[(size_t)i], 7 + (uint64_t)i, stop);
      });
    // The books are the clients' until they stop: the server counts.
    for (int waited = 0; waited < 60000 && sql_one(s.c, "SELECT COUNT(*) FROM tlog") < 40; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    for (std::thread &t : ts) t.join();
  }
  ASSERT_GE(books.clients[0].acked.size(), 2u);
  EXPECT_TRUE(sqlt::sqlt_check(s.c, books).empty()) << "a clean load has no finding";

  struct Tamper {
    SqltClass want;
    std::function<void(sqlt::SqltBooks &)> book;
    const char *sql;       // run before the check, its undo after
    const char *undo;
  } cases[] = {
      {sqlt::LOST_COMMIT, [](sqlt::SqltBooks &b) { b.clients[0].acked.insert(b.clients[0].next_seq + 5); }, nullptr,
       nullptr},
      {sqlt::ROLLED_BACK,
       [](sqlt::SqltBooks &b) {
         int64_t seq = *b.clients[1].acked.begin();
         b.clients[1].acked.erase(seq);
         b.clients[1].gone.insert(seq);
       },
       nullptr, nullptr},
      {sqlt::PARTIAL, nullptr, "UPDATE bank SET bal = bal + 1 WHERE id = 3", "UPDATE bank SET bal = bal - 1 WHERE id = 3"},
      {sqlt::ROLLED_BACK, nullptr, "INSERT INTO tlog VALUES (0, 999999, 9, 0, 0, 0, 'ghost')",
       "DELETE FROM tlog WHERE seq = 999999"},
      {sqlt::PARTIAL, [](sqlt::SqltBooks &b) { b.clients[0].own[5] = sqlt::OwnRow{1, 2, "x"}; }, nullptr, nullptr},
  };
  for (const Tamper &t : cases) {
    SCOPED_TRACE(sqlt::class_name(t.want));
    sqlt::SqltBooks tampered = books;
    if (t.book) t.book(tampered);
    if (t.sql) s.ok(t.sql);
    std::vector<SqltFinding> found = sqlt::sqlt_check(s.c, tampered);
    if (t.undo) s.ok(t.undo);
    std::string text;
    for (const SqltFinding &f : found) text += std::string(sqlt::class_name(f.cls)) + ": " + f.text + "\n";
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const SqltFinding &f) { return f.cls == t.want; })) << text;
  }
  EXPECT_TRUE(s.stop());
}
