// Crash torture of the storage base, the redo log and the rollback of
// unfinished transactions at server level:
// rounds of the torture node (tests/server/torture/: the server with
// committing threads and a verifier built in) on one data home. A round
// starts the node, which first verifies every change acknowledged by the
// rounds before (present, checksums, chunk ownership, ids and clocks not
// going back: torture/verify.h; heap rows: torture/heap_load.h) and then
// commits numbered changes and heap-row transactions; the
// round ends with SIGKILL at a random moment, and the ACK lines it printed
// join what the next round verifies. The last round stops cleanly
// (SIGTERM, status 3) and a last start verifies everything.
//
// Configurations: 8 MiB redo files with checkpoints forced every fraction
// of a second; 1 MiB redo files with the server's own checkpoints only, so
// the log wraps many times between checkpoints; and kills right after the
// redo passed a redo-file switch, without driver checkpoints. The first
// two also run with power cuts in place of the kills: every write no sync
// had made durable (redo, data, undo, control file, DBLWRT.SYS, the
// commit-clock log) is dropped, kept or torn at a 512-byte bound,
// sizes go back to the last synced ones, and files made, renamed or
// removed and folders made in a folder not synced since are undone
// (torture/power_cut.h); the first
// with the data files' asynchronous writes, the second with positioned
// writes.
//
// A failed round is kept for study in a folder the test prints: the data
// home as that round's start found it ("home") and as the round before's
// start found it ("home.before"), the node's output of both ("output.txt",
// "output.before.txt") and the seeds ("seed.txt"), at most KEEP_ROUNDS
// rounds per run. The folder is <ZAMO_TORTURE_KEEP>/<pid>-<configuration>,
// or torture-kept/ beside the torture node in the build directory; the
// copies of the rounds that passed are removed.
// ZAMO_TORTURE_ROUNDS sets the rounds (default 25 per configuration, 5
// for the redo-file switch; 4 and 2 in the sanitizer builds: soak.h), ZAMO_TORTURE_SEED replays a run (the seed
// is printed), ZAMO_TORTURE_FIRST_REDO_MB gives the first start other redo
// files than the configuration's (later starts change to those). A round
// whose verify fails is reported and the run goes on from a new data home
// (what the failed one holds would fail every later verify, or hide the
// next fault), so a long run counts how often it happens.
// scripts/soak_torture.sh runs many rounds.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/crash_home.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/torture/ack.h"
#include "server/torture/counter.h"
#include "server/torture/heap_load.h"

namespace fs = std::filesystem;
using torture::Ack;

namespace {

struct TortureCfg {
  const char *name;
  int redo_mb;             // def_redo_file_size
  int chkpt_ms;            // driver checkpoints' mean period; 0 none
  int redo_kb;             // > 0: each round commits this much redo, then the kill
  bool power_cut = false;  // rounds end in a simulated power cut (torture/power_cut.h)
  bool aio = true;         // datafile_use_aio
};

std::string out_tail(const std::string &s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Lines of `text` that contain any of `keys`.
std::string lines_with(const std::string &text, std::initializer_list<const char *> keys) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    for (const char *k : keys)
      if (line.find(k) != std::string::npos) {
        out += line + "\n";
        break;
      }
    pos = nl + 1;
  }
  return out;
}

// What the next start must find: the last acknowledged change of every
// block (the largest seq), and the acknowledgements with the largest id
// and clock. Older changes of a block add nothing to the checks, so the
// list stays small however many rounds run.
class AckBook {
 public:
  void add(const std::vector<Ack> &acks) {
    for (const Ack &a : acks) {
      auto [it, fresh] = last_.emplace(std::make_pair(a.store_no, a.blk), a);
      if (!fresh && a.seq > it->second.seq) it->second = a;
      if (!any_ || a.tid > max_tid_.tid) max_tid_ = a;
      if (!any_ || a.clock > max_clock_.clock) max_clock_ = a;
      any_ = true;
    }
  }
  void clear() {
    last_.clear();
    any_ = false;
  }
  std::string text() const {
    std::string out;
    for (const auto &kv : last_) out += torture::format_ack(kv.second);
    if (any_) out += torture::format_ack(max_tid_) + torture::format_ack(max_clock_);
    return out;
  }
  bool empty() const { return !any_; }
  const Ack &any() const { return last_.begin()->second; }

 private:
  std::map<std::pair<uint32_t, int>, Ack> last_;
  Ack max_tid_{}, max_clock_{};
  bool any_ = false;
};

// Failed rounds kept per run: later ones are only reported.
constexpr int KEEP_ROUNDS = 3;

// One data home and the node run on it round after round.
class TortureHome {
 public:
  // `keep`: failed rounds are kept for study; `seed`: the run's, when it
  // is run_torture's (-1 none).
  explicit TortureHome(const TortureCfg &cfg, bool keep = true, int64_t seed = -1) : cfg_(cfg), seed_(seed) {
    if (keep) {
      std::string name = cfg.name;
      std::replace(name.begin(), name.end(), ' ', '-');
      const char *root = getenv("ZAMO_TORTURE_KEEP");
      keep_root_ = root && *root ? fs::path(root) : fs::path(TORTURE_NODE_BIN).parent_path() / "torture-kept";
      keep_dir_ = keep_root_ / (std::to_string(getpid()) + "-" + name);
    }
    make_home();
  }
  ~TortureHome() {
    srv_.reset();
    if (keep_dir_.empty()) return;
    // What passed is not kept.
    std::error_code ec;
    fs::remove_all(keep_dir_ / "pre", ec);
    fs::remove_all(keep_dir_ / "pre.before", ec);
    fs::remove(keep_dir_, ec);
    fs::remove(keep_root_, ec);
  }

  // The settings: small storage as ServerProc gives it, the data space
  // growing in 8 MiB steps as the threads make stores, checksums on. The
  // keys the first start drew and saved stay: without them the key file
  // cannot be read; so does the listening port ServerProc chose, which no
  // other test server uses.
  void set_redo_mb(int mb) {
    std::string keep;
    if (fs::exists(*dir_ / "SETUP/zamo.ini")) {
      std::string old = read_file(*dir_ / "SETUP/zamo.ini");
      for (size_t at = 0; at < old.size();) {
        size_t end = old.find('\n', at);
        end = end == std::string::npos ? old.size() : end + 1;
        std::string line = old.substr(at, end - at);
        size_t name = line.find_first_not_of(' ');
        if (name != std::string::npos &&
            (line.compare(name, 14, "encry_file_key") == 0 || line.compare(name, 13, "def_encry_key") == 0 ||
             line.compare(name, 11, "listen_port") == 0))
          keep += line;
        at = end;
      }
    }
    write_file(*dir_ / "SETUP/zamo.ini",
               keep + "def_redo_file_size = " + std::to_string(mb) +
                   ";\r\ndata_buff_mem = 8;\r\nblock_data_crc = true;\r\n"
                   "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
                   "def_txlog_buff_gnum = 8;\r\ndef_data_space_size = 16;\r\ndef_file_step_size = 8;\r\n"
                   "size_per_chunk = 1;\r\ndef_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\n"
                   "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
                   "write_back_thd_num = 2;\r\nswap_buff_mem = 8;\r\n" +
                   (cfg_.aio ? "" : "datafile_use_aio = false;\r\n"));
  }

  // Starts round `round` with `threads` committing threads.
  void start(uint64_t round, uint64_t seed, int threads, int redo_kb = 0) {
    if (renew_) make_home();
    first_ = fresh_;
    fresh_ = false;
    round_ = round;
    node_seed_ = seed;
    setenv("ZAMO_TORTURE_ACKS", ack_file_.c_str(), 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(round).c_str(), 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(seed).c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", std::to_string(threads).c_str(), 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", std::to_string(cfg_.chkpt_ms).c_str(), 1);
    setenv("ZAMO_TORTURE_REDO_KB", std::to_string(redo_kb).c_str(), 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_TORTURE_POWERCUT", cfg_.power_cut ? "1" : "0", 1);
    // Heap rows: two threads and the holder beside the block changes.
    setenv("ZAMO_TORTURE_HEAP", threads > 0 ? "2" : "0", 1);
    copy_before_start();
    srv_->start({"-child"});
  }

  // Waits for the start and the verify; false (with the reason noted) when
  // the node did not get that far.
  bool wait_verified(const std::string &what) {
    if (!srv_->wait_for("All service started.")) {
      // The node's own account of a failed repair is in its event log.
      std::string events;
      if (fs::exists(*dir_ / "ZMLOG/EVENT.LOG"))
        events = lines_with(read_file(*dir_ / "ZMLOG/EVENT.LOG"), {"REPAIR"});
      std::string trace;
      if (fs::exists(*dir_ / "ZMLOG/TRACE.LOG")) trace = out_tail(read_file(*dir_ / "ZMLOG/TRACE.LOG"), 1500);
      note(what + ": the node did not start:\n" + out_tail(srv_->output()) + out_tail(events) + trace);
      keep_copy(what);
      return false;
    }
    if (!srv_->wait_for("VERIFY DONE") || !srv_->wait_for("HEAP VERIFY DONE")) {
      note(what + ": the verify did not end:\n" + out_tail(srv_->output()));
      keep_copy(what);
      return false;
    }
    std::string fails = lines_with(srv_->output(), {"VERIFY FAIL"});
    if (!fails.empty()) {
      ++failed_verifies_;
      std::string trace;
      if (fs::exists(*dir_ / "ZMLOG/TRACE.LOG"))
        trace = lines_with(read_file(*dir_ / "ZMLOG/TRACE.LOG"), {"loops", "uncommit num", "REPAIR"});
      note(what + ":\n" + fails + lines_with(srv_->output(), {"Rollforward", "REPAIR", "Repairing", "rollbacked"}) +
           out_tail(trace, 1500));
      keep_copy(what);
      // Go on from a new data home; later rounds count anew.
      renew_ = true;
    }
    return true;
  }

  // Before each start the data home is copied to <keep dir>/pre (the copy
  // of the start before moves to pre.before); a failed round renames them.
  void copy_before_start() {
    if (keep_dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(keep_dir_ / "pre.before", ec);
    fs::rename(keep_dir_ / "pre", keep_dir_ / "pre.before", ec);
    fs::create_directories(keep_dir_, ec);
    if (!crash_copy_home(dir_->path(), keep_dir_ / "pre")) fs::remove_all(keep_dir_ / "pre", ec);
  }
  void keep_copy(const std::string &what) {
    if (keep_dir_.empty() || !kept_now_.empty()) return;
    if (kept_rounds_ >= KEEP_ROUNDS) {
      note(what + ": not kept (" + std::to_string(KEEP_ROUNDS) + " failed rounds of this run are)");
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
    write_file(to / "seed.txt", (seed_ >= 0 ? "ZAMO_TORTURE_SEED=" + std::to_string(seed_) + " " : std::string()) +
                                    "(" + cfg_.name + ", round " + std::to_string(round_) + ", node seed " +
                                    std::to_string(node_seed_) + ")\n");
    write_file(to / "output.txt", srv_->output());
    note(what + ": kept in " + to.string() + " (home: the data home as the start found it)");
    std::cout << "[ kept     ] " << what << ": " << to.string() << std::endl;
  }

  // Waits for the node to end by itself; its wait status, -1 on timeout.
  int wait_exit() { return srv_->wait_exit(); }

  // Reads output for ms milliseconds while the node works.
  void work_for(int ms) { srv_->wait_for("\x01 never printed", ms); }
  // Reads output until the node has acknowledged a committed change of a
  // block, not only its open transaction (a slow build takes its time to
  // commit the first); false after timeout_ms.
  bool work_until_acked(int64_t timeout_ms) {
    for (int64_t waited = 0; waited < timeout_ms; waited += 100) {
      if (acked()) return true;
      work_for(100);
    }
    return acked();
  }
  bool acked() const {
    for (const Ack &a : torture::parse_acks(srv_->output()))
      if (a.store_no != torture::CNT_OPEN_STORE) return true;
    return false;
  }
  bool wait_work_done() { return srv_->wait_for("WORK DONE"); }

  // Ends the node with `sig` and books its acknowledgements; its work
  // errors are findings unless a clean stop cut the work short.
  int end(int sig, const std::string &what) {
    srv_->signal(sig);
    int status = srv_->wait_exit();
    // The whole output of a kept round, and the one before the next.
    if (!kept_now_.empty()) write_file(kept_now_ / "output.txt", srv_->output());
    kept_now_.clear();
    before_output_ = srv_->output();
    std::vector<Ack> got = torture::parse_acks(srv_->output());
    book_.add(got);
    heap_book_.add(srv_->output());
    write_file(ack_file_, book_.text() + heap_book_.text());
    last_acks_ = got.size();
    total_acks_ += got.size();
    std::string errors = lines_with(srv_->output(), {"WORK ERROR", "Storage start failed"});
    if (!errors.empty() && sig == SIGKILL) note(what + ":\n" + errors);
    return status;
  }

  // Redo-file size in MiB the node worked with; -1 when it did not say.
  int redo_mb_used() const {
    size_t at = srv_->output().find("WORK START ");
    long long threads, from, size;
    if (at == std::string::npos ||
        sscanf(srv_->output().c_str() + at, "WORK START %lld %lld %lld", &threads, &from, &size) != 3)
      return -1;
    return (int)(size >> 20);
  }

  std::string path(const std::string &rel) const { return *dir_ / rel; }
  const std::string &ack_file() const { return ack_file_; }
  AckBook &book() { return book_; }
  const torture::HeapBook &heap_book() const { return heap_book_; }
  const std::string &output() const { return srv_->output(); }
  // Printed at once as well (first line): a soak stopped early still shows
  // what it found.
  void note(const std::string &s) {
    findings_.push_back(s);
    std::cout << "[ finding  ] " << s.substr(0, s.find('\n')) << std::endl;
  }
  const std::vector<std::string> &findings() const { return findings_; }
  int failed_verifies() const { return failed_verifies_; }
  // Was the last start the first on its data home (which it made).
  bool first_start() const { return first_; }
  size_t last_acks() const { return last_acks_; }
  size_t total_acks() const { return total_acks_; }

 private:
  // A new data home (at the start, and after a failed verify), the node
  // in place of the server program; the books start empty.
  void make_home() {
    srv_.reset();
    dir_ = std::make_unique<TempDir>(false);
    fs::create_directories(*dir_ / "SETUP");
    set_redo_mb((int)env_int("ZAMO_TORTURE_FIRST_REDO_MB", cfg_.redo_mb));
    srv_ = std::make_unique<ServerProc>(dir_->path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    ack_file_ = *dir_ / "acks.txt";
    write_file(ack_file_, "");
    book_.clear();
    heap_book_.clear();
    before_output_.clear();
    renew_ = false;
    fresh_ = true;
  }

  TortureCfg cfg_;
  int64_t seed_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ServerProc> srv_;
  std::string ack_file_;
  AckBook book_;
  torture::HeapBook heap_book_;    // the heap-row lines (heap_load.h)
  std::vector<std::string> findings_;
  int failed_verifies_ = 0;
  size_t last_acks_ = 0, total_acks_ = 0;
  fs::path keep_root_, keep_dir_;   // empty: nothing kept
  fs::path kept_now_;               // the round being kept
  int kept_rounds_ = 0;
  std::string before_output_;       // the node's output of the start before
  uint64_t round_ = 0, node_seed_ = 0;
  bool renew_ = false;              // a new data home at the next start
  bool fresh_ = true;               // no start yet on this data home
  bool first_ = true;               // the last start was the home's first
};

void run_torture(const TortureCfg &cfg, int64_t default_rounds) {
  int64_t rounds = env_int("ZAMO_TORTURE_ROUNDS", default_rounds);
  // The user's seed, read before the first start sets the node's own in
  // the same variable (later configurations would read that instead).
  static const int64_t user_seed = env_int("ZAMO_TORTURE_SEED", -1);
  uint64_t seed = user_seed >= 0 ? (uint64_t)user_seed : (uint64_t)(std::random_device()() & 0x7fffffff);
  std::cout << "[ torture  ] " << cfg.name << ": " << rounds << " rounds, ZAMO_TORTURE_SEED=" << seed << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  TortureHome home(cfg, true, (int64_t)seed);
  const int threads = 4;
  // A power cut is asked for with SIGUSR2; the node kills itself and a
  // child of it undoes what was not durable (the node's output closes once
  // that is done). Asked for before the node blocks the signal, it ends
  // the node at once, as a kill would.
  const int cut = cfg.power_cut ? SIGUSR2 : SIGKILL;
  long cut_writes = 0, cut_dropped = 0, cut_torn = 0, cut_entries = 0;
  bool alive = true;
  for (int64_t r = 0; r < rounds && alive; ++r) {
    std::string what = std::string(cfg.name) + " round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
    uint64_t node_seed = rng();
    std::string how;
    int work_ms = 0;
    bool stalled = false;
    if (cfg.redo_kb > 0) {
      // Past a redo-file switch, then the kill.
      home.start((uint64_t)r, node_seed, threads, cfg.redo_kb);
      alive = home.wait_verified(what);
      if (alive && !home.wait_work_done()) home.note(what + ": no WORK DONE:\n" + out_tail(home.output()));
      how = "after " + std::to_string(cfg.redo_kb) + " KiB of redo";
    } else if (r > 0 ? rng() % 8 == 0 : cfg.power_cut && rng() % 2 == 0) {
      // Some kills land anywhere: in the recovery, the verify, the work;
      // half the power cuts of a first round in the database's creation
      // (the folders and files it makes, the unfinished one it removes).
      int kill_ms = (int)(rng() % 400);
      home.start((uint64_t)r, node_seed, threads);
      home.work_for(kill_ms);
      if (home.output().find("VERIFY DONE") != std::string::npos) alive = home.wait_verified(what);
      how = std::to_string(kill_ms) + " ms after the start";
    } else {
      work_ms = 200 + (int)(rng() % 1300);
      home.start((uint64_t)r, node_seed, threads);
      alive = home.wait_verified(what);
      if (alive) home.work_for(work_ms);
      // A loaded machine can hold the first commit back past the drawn
      // time: the round works on until it commits, and only a node that
      // commits nothing within the stall limit has stalled.
      if (alive && !home.acked()) stalled = !home.work_until_acked(soak_stall_ms());
      how = "after " + std::to_string(work_ms) + " ms of work";
    }
    int status = home.end(cut, what);
    if (cfg.power_cut) {
      long files = 0, writes = 0, dropped = 0, torn = 0, entries = 0;
      size_t at = home.output().rfind("POWER CUT ");
      if (at != std::string::npos && sscanf(home.output().c_str() + at, "POWER CUT %ld %ld %ld %ld %ld", &files,
                                            &writes, &dropped, &torn, &entries) == 5) {
        cut_writes += writes;
        cut_dropped += dropped;
        cut_torn += torn;
        cut_entries += entries;
      }
      if (home.output().find("POWER CUT FAILED") != std::string::npos)
        home.note(what + ": the power cut could not undo a file:\n" + lines_with(home.output(), {"POWER CUT"}));
      how += " by a power cut (" + std::to_string(writes) + " unsynced writes)";
    }
    if (alive && stalled)
      home.note(what + ": nothing committed within " + std::to_string(soak_stall_ms()) + " ms, " + how + ":\n" +
                out_tail(home.output()));
    bool killed = WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == cut);
    if (alive && !killed)
      home.note(what + ": ended by itself, status " + std::to_string(status) + ":\n" + out_tail(home.output()));
    int used = home.redo_mb_used();
    if (!home.first_start() && used >= 0 && used != cfg.redo_mb)
      home.note(what + ": worked with " + std::to_string(used) + " MiB redo files, not " +
                std::to_string(cfg.redo_mb));
    std::cout << "[ round    ] " << cfg.name << " " << r << ": killed " << how << ", " << home.last_acks()
              << " acks, redo files " << used << " MiB" << std::endl;
    if (home.first_start()) home.set_redo_mb(cfg.redo_mb);
  }
  if (alive) {
    // A clean stop while the threads commit, then a last verify.
    std::string what = std::string(cfg.name) + " clean stop";
    home.start((uint64_t)rounds, rng(), threads);
    if (home.wait_verified(what)) {
      home.work_for(300);
      int status = home.end(SIGTERM, what);
      if (!exited_with(status, 3)) home.note(what + ": status " + std::to_string(status) + ":\n" + out_tail(home.output()));
      what = std::string(cfg.name) + " last verify";
      home.start((uint64_t)rounds + 1, rng(), 0);
      if (home.wait_verified(what) && home.output().find("Rollforward repairing") != std::string::npos)
        home.note(what + ": a replay after a clean stop");
      status = home.end(SIGTERM, what);
      if (!exited_with(status, 3)) home.note(what + ": status " + std::to_string(status));
    }
  }
  std::cout << "[ torture  ] " << cfg.name << ": " << home.total_acks() << " changes acknowledged, "
            << home.failed_verifies() << " verifies failed" << std::endl;
  if (cfg.power_cut)
    std::cout << "[ power    ] " << cfg.name << ": " << cut_writes << " unsynced writes at the cuts, " << cut_dropped
              << " dropped, " << cut_torn << " torn, " << cut_entries << " folder entries undone" << std::endl;
  EXPECT_GT(home.total_acks(), 0u) << "nothing was committed";
  size_t heap_live = 0;
  for (const auto &kv : home.heap_book().states()) heap_live += kv.second.what == 'L';
  std::cout << "[ heap     ] " << cfg.name << ": " << home.heap_book().states().size() << " heap rows booked, "
            << heap_live << " live" << std::endl;
  EXPECT_GT(heap_live, 0u) << "no heap row was committed";
  std::string all;
  for (const std::string &s : home.findings()) all += s + "\n";
  EXPECT_TRUE(home.findings().empty()) << home.failed_verifies() << " of " << rounds + 2
                                       << " verifies failed; ZAMO_TORTURE_SEED=" << seed << "\n"
                                       << all;
}

}  // namespace

TEST(ServerTorture, Kill_NormalRedoWithCheckpoints) { run_torture({"normal", 8, 200, 0}, soak_rounds(25, 4)); }

TEST(ServerTorture, Kill_SmallRedoWrapsBetweenCheckpoints) { run_torture({"small redo", 1, 0, 0}, soak_rounds(25, 4)); }

// No driver checkpoints; every round registers 1.5 redo files' worth of
// redo, so the stream passes at least one redo-file switch before the kill.
TEST(ServerTorture, Kill_AfterRedoFileSwitch) { run_torture({"redo switch", 1, 0, 1536}, soak_rounds(5, 2)); }

// Power cuts in place of the kills: what was acknowledged was synced.
// The write-back writes asynchronously in the first, with positioned
// writes in the second.
TEST(ServerTorture, PowerCut_NormalRedoWithCheckpoints) {
  run_torture({"power cut normal", 8, 200, 0, true, true}, soak_rounds(8, 3));
}

TEST(ServerTorture, PowerCut_SmallRedoWrapsBetweenCheckpoints) {
  run_torture({"power cut small redo", 1, 0, 0, true, false}, soak_rounds(8, 3));
}

// A kill can cut a block write after its first page (the page cache takes
// a write page by page): the next start completes the write from its slot
// in "DBLWRT.SYS" before the block is read, and verifies everything. The
// cut is made by hand on a store-control block whose last write is still
// in its slot: its second page is spoilt.
namespace {

// Cuts a store-control block as a kill inside its write would; the block
// number, or -1 when no such write was found.
int cut_store_ctl_write(TortureHome &home) {
  const int64_t blk_size = 8192, stride = 4096 + blk_size;
  std::string slots = read_file(home.path("XHOME/CATA/DBLWRT.SYS"));
  std::string lsys_path = home.path("XHOME/CATA/LSYS1.SYS");
  std::string lsys = read_file(lsys_path);
  for (int64_t at = 0; at + stride <= (int64_t)slots.size(); at += stride) {
    uint32_t u[4];
    memcpy(u, slots.data() + at, 16);
    if (u[0] != 0x5744425A || u[1] != 258 || u[3] != blk_size) continue;
    std::string img = slots.substr((size_t)(at + 4096), (size_t)blk_size);
    int64_t pos = (int64_t)u[2] * blk_size;
    if (pos + blk_size > (int64_t)lsys.size() || lsys.compare((size_t)pos, (size_t)blk_size, img) != 0) continue;
    std::string page2 = img.substr(4096);
    for (char &c : page2) c = (char)~c;
    FILE *f = fopen(lsys_path.c_str(), "r+b");
    if (!f) return -1;
    bool ok = fseek(f, (long)(pos + 4096), SEEK_SET) == 0 && fwrite(page2.data(), 1, page2.size(), f) == page2.size();
    fclose(f);
    return ok ? (int)u[2] : -1;
  }
  return -1;
}

}  // namespace

TEST(ServerTorture, CutBlockWrite_CompletedAtNextStart) {
  TortureHome home({"cut write", 8, 0, 0});
  int blk = -1;
  for (int r = 0; r < 6 && blk < 0; ++r) {
    home.start((uint64_t)r, 7 + (uint64_t)r, 4);
    ASSERT_TRUE(home.wait_verified("round " + std::to_string(r))) << home.output();
    home.work_for(800);
    home.end(SIGKILL, "round " + std::to_string(r));
    blk = cut_store_ctl_write(home);
  }
  ASSERT_GE(blk, 0) << "no store-control block was found as its slot holds it";
  home.start(6, 13, 0);
  EXPECT_TRUE(home.wait_verified("start after the cut")) << home.output();
  std::string events = read_file(home.path("ZMLOG/EVENT.LOG"));
  EXPECT_NE(events.find("tablespace 258 block " + std::to_string(blk) + ": its interrupted write is completed"),
            std::string::npos)
      << events;
  home.end(SIGTERM, "clean stop");
  std::string all;
  for (const std::string &f : home.findings()) all += f + "\n";
  EXPECT_TRUE(home.findings().empty()) << all;
}

// The verifier itself: acknowledgements the node never made and a damaged
// block that nothing rewrites are all reported; so are heap rows lost,
// behind their book, or deleted in the book but present. The failed round
// is kept (ZAMO_TORTURE_KEEP) with the data home its start found, the
// node's output and the seeds.
TEST(ServerTorture, Verify_ReportsLostChangesAndDamage) {
  TempDir keep(false);
  setenv("ZAMO_TORTURE_KEEP", keep.path().c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("ZAMO_TORTURE_KEEP"); }
  } unset;
  TortureHome home({"self check", 8, 0, 0});
  home.start(0, 1, 2);
  ASSERT_TRUE(home.wait_verified("first start")) << home.output();
  home.work_for(300);
  home.work_until_acked(30000);
  for (int waited = 0; waited < 30000 && home.output().find("HROW L ") == std::string::npos; waited += 100)
    home.work_for(100);
  home.end(SIGKILL, "first round");
  ASSERT_FALSE(home.book().empty()) << home.output();
  Ack real = home.book().any();
  home.book().add({
      {real.thread, real.seq + 1000, real.store_no, real.blk, real.tid, real.clock},  // a later change
      {0, 1, 60000, 3, 1, 1},                                                           // a store never made
      {0, 2, 60001, 3, 1ull << 40, 1ull << 62},                                         // ids from the future
  });
  // Heap rows: a later write of a committed row, a delete of a live one
  // and a row of a thread that never ran, none of them made.
  auto live = std::find_if(home.heap_book().states().begin(), home.heap_book().states().end(),
                           [](const auto &kv) { return kv.second.what == 'L'; });
  ASSERT_NE(live, home.heap_book().states().end()) << "no heap row committed";
  // Copies: the book is cleared when a verify fails.
  const auto [ht, hk] = live->first;
  const torture::HeapBook::State hs = live->second;
  torture::HeapBook fakes;
  fakes.add("HROW L " + std::to_string(ht) + " " + std::to_string(hk) + " " + std::to_string(hs.seq + 1000) + " " +
            std::to_string(hs.lseq) + " " + std::to_string(hs.store) + " " + std::to_string(hs.pos) + "\n");
  auto other = std::find_if(std::next(live), home.heap_book().states().end(),
                            [](const auto &kv) { return kv.second.what == 'L'; });
  ASSERT_NE(other, home.heap_book().states().end());
  const auto [ot, ok] = other->first;
  const uint64_t oseq = other->second.seq;
  fakes.add("HROW D " + std::to_string(ot) + " " + std::to_string(ok) + " " + std::to_string(oseq + 1000) + "\n");
  fakes.add("HROW L 7 3 5 5 " + std::to_string(hs.store) + " 65536\n");
  write_file(home.ack_file(), home.book().text() + fakes.text());
  // The last block of the data file: past every block a store changes.
  std::string data = read_file(home.path("XHOME/DATA/DATA1.DBF"));
  ASSERT_GE(data.size(), 8192u);
  data[data.size() - 4000] ^= 0x5a;
  write_file(home.path("XHOME/DATA/DATA1.DBF"), data);

  home.start(1, 2, 0);
  ASSERT_TRUE(home.wait_verified("second start")) << home.output();
  home.end(SIGKILL, "second start");
  std::string fails = lines_with(home.output(), {"VERIFY FAIL"});
  for (const std::string &want : {"change: store " + std::to_string(real.store_no) + " block " + std::to_string(real.blk) +
                               " lost acknowledged seq",
                           std::string("store: store 60000 of thread 0"), std::string("checksum: space "),
                           std::string("ids: TRANS_ID"), std::string("ids: new tid"),
                           std::string("ids: new commit clock"),
                           std::string("thread 7 key 3: acknowledged seq 5 lost")})
    EXPECT_NE(fails.find(want), std::string::npos) << want << "\n" << fails;
  // The row's seq shown may be newer than the book's: a commit can be
  // durable when the kill comes before its acknowledgement is written.
  auto row_line = [&](uint64_t t, uint64_t k, uint64_t at_least, const std::string &what) {
    const std::string head = "thread " + std::to_string(t) + " key " + std::to_string(k) + ": seq ";
    for (size_t p = fails.find(head); p != std::string::npos; p = fails.find(head, p + 1)) {
      size_t eol = fails.find('\n', p);
      std::string line = fails.substr(p, eol == std::string::npos ? std::string::npos : eol - p);
      if (line.find(what) != std::string::npos && strtoull(line.c_str() + head.size(), nullptr, 10) >= at_least)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(row_line(ht, hk, hs.seq, " visible, the book has L")) << fails;
  EXPECT_TRUE(row_line(ot, ok, oseq, " visible, the book has D")) << fails;
  EXPECT_EQ(home.output().find("VERIFY OK"), std::string::npos);
  const fs::path kept = fs::path(keep.path()) / (std::to_string(getpid()) + "-self-check") / "round-1";
  EXPECT_TRUE(fs::exists(kept / "home/XHOME/CATA/ZAMO.CTL")) << "the data home as the start found it";
  EXPECT_NE(read_file(kept / "home/acks.txt").find("HROW L 7 3 5 5 "), std::string::npos);
  EXPECT_NE(read_file(kept / "output.txt").find("VERIFY FAIL"), std::string::npos);
  EXPECT_NE(read_file(kept / "output.before.txt").find("ACK "), std::string::npos);
  EXPECT_EQ(read_file(kept / "seed.txt"), "(self check, round 1, node seed 2)\n");
}

// A redo log cut short of where it was known durable: the work passes a
// redo-file switch (so the control file records the next file), then the
// bytes at the checkpoint position are lost. The next start must say so
// ("REPAIR_ERR") and stop with status 3 instead of opening without them.
TEST(ServerTorture, RedoCutShort_StartStopsWithRepairErr) {
  TortureHome home({"redo cut", 1, 0, 1536});
  int64_t chkpt = 0;
  int32_t last_xfn = 0;
  const int64_t S = 1 << 20;
  // The server's own checkpoints (on their timer, or for room in the log)
  // may land after the last switch when the machine is slow: then the work
  // runs again, until a round passes a switch after the checkpoint (under
  // the sanitizers, beside a full machine's other tests, five rounds in a
  // row were seen to miss).
  uint64_t round = 0;
  for (; round < 20; ++round) {
    home.start(round, round + 1, 4, 1536);
    ASSERT_TRUE(home.wait_verified(round == 0 ? "first start" : "start " + std::to_string(round))) << home.output();
    ASSERT_TRUE(home.wait_work_done()) << out_tail(home.output());
    home.end(SIGKILL, "work");
    std::string ctl = read_file(home.path("XHOME/CATA/ZAMO.CTL"));
    ASSERT_GE(ctl.size(), 128u);
    memcpy(&chkpt, ctl.data() + 40, 8);
    memcpy(&last_xfn, ctl.data() + 72, 4);
    if ((int64_t)last_xfn * S > chkpt + 4096) break;
  }
  ASSERT_GT((int64_t)last_xfn * S, chkpt + 4096) << "the work must pass a redo-file switch after the checkpoint";
  // Zeros over the stream from the checkpoint position, within its file.
  std::string name = (chkpt / S) % 2 == 0 ? "XHOME/REDO/REDO1.LOG" : "XHOME/REDO/REDO2.LOG";
  std::string redo = read_file(home.path(name));
  ASSERT_EQ((int64_t)redo.size(), S);
  size_t off = (size_t)(chkpt % S), n = std::min<size_t>(4096, (size_t)S - off);
  redo.replace(off, n, std::string(n, '\0'));
  write_file(home.path(name), redo);

  home.start(round + 1, round + 2, 0);
  int status = home.wait_exit();
  EXPECT_TRUE(exited_with(status, 3)) << status << "\n" << out_tail(home.output());
  EXPECT_NE(home.output().find("REPAIR_ERR XPOS=" + std::to_string(chkpt)), std::string::npos) << out_tail(home.output());
  EXPECT_EQ(home.output().find("All service started."), std::string::npos) << "opened without the lost records";
  EXPECT_NE(read_file(home.path("ZMLOG/EVENT.LOG")).find("REPAIR_ERR"), std::string::npos);
}
