// The roll-forward over the log's own records: the tables of transactions
// it builds, groups replayed all or nothing, the point-in-time bounds, the
// ring of the last 10,240 commits, and the loud end of a replay that fails
// or meets a kind nobody replays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/log/xlog_int.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

// The log environment plus an (idle) buffer pool for the roll-forward's
// final flush.
struct RecoverEnv : TxEnv {
  RecoverEnv() : TxEnv(opts()) {
    init_buff_mgr(1);
    init_buff_io();
    clean_repair();
    max_repair_tid = 0;
  }
  ~RecoverEnv() { clean_repair(); }
  static TxOpts opts() {
    TxOpts o;
    o.txlog = o.pclock = false;
    return o;
  }
};

uint64_t begin_rec(uint64_t tid, int64_t us = 0) {
  uint8_t b[XBEGIN_LEN];
  make_xbegin(b, us, (uint16_t)my_node_id, tid, tid);
  return reg_redo_item(b, XBEGIN_LEN);
}

uint64_t end_rec(uint64_t tid) {
  uint8_t b[XEND_LEN];
  make_xend(b, (uint16_t)my_node_id, tid, tid);
  return reg_redo_item(b, XEND_LEN);
}

// Replays the whole log from position 0, as a start after a crash does.
void replay_from_start() {
  flush_redo_log(0);
  close_redo_log();
  init_redo_mgr();
  open_redo_log(0);
  xlog_rollforward(0, 0);
}

std::vector<uint64_t> uncommitted() {
  std::vector<uint64_t> v;
  Trans t;
  for (int i = 0; repair_uncommit_at(i, &t); ++i) v.push_back(t.tid);
  return v;
}

std::vector<uint64_t> committed() {
  std::vector<uint64_t> v;
  Trans t;
  for (int i = 0; repair_commited_at(i, &t); ++i) v.push_back(t.tid);
  return v;
}

}  // namespace

TEST(RecoverTest, Tables_BeginAndEndRecords) {
  RecoverEnv env;
  g_ctl_var.trans_id = 1;
  begin_rec(10);
  begin_rec(11);
  end_rec(10);
  begin_rec(11);   // seen twice: one entry
  end_rec(99);     // begun before the stretch: only known committed
  replay_from_start();
  EXPECT_EQ(uncommitted(), std::vector<uint64_t>{11});
  EXPECT_EQ(committed(), std::vector<uint64_t>{10});
  EXPECT_EQ(max_repair_tid, 11u);
  EXPECT_EQ(g_ctl_var.trans_id, 12) << "ids after the highest one met";
  EXPECT_EQ(chk_mtrans_commit(10), 1) << "committed roots of this node are known";
  EXPECT_EQ(chk_mtrans_commit(11), 0);
  EXPECT_EQ(chk_mtrans_commit(99), 1) << "a root of this node open at the checkpoint, ended since";
  EXPECT_NE(env.thd(), nullptr);
  EXPECT_NE(event_log().find("Repairing system"), std::string::npos);
}

// A group is replayed only when its end record is where its begin says; a
// log that ends inside one continues at the group's begin record.
TEST(RecoverTest, Groups_AllOrNothing) {
  RecoverEnv env;
  auto group = [](int32_t id, const std::vector<uint64_t> &tids, bool with_end) {
    int32_t total = (int32_t)tids.size() * (XBEGIN_LEN + 4);
    uint8_t g[XGROUP_LEN];
    make_xgroup(g, XK_GROUP_BEGIN, id, total);
    uint64_t p = reg_redo_item(g, XGROUP_LEN);
    for (uint64_t t : tids) begin_rec(t);
    if (with_end) {
      make_xgroup(g, XK_GROUP_END, id, total);
      reg_redo_item(g, XGROUP_LEN);
    }
    return p;
  };
  group(1, {20, 21}, true);
  uint64_t open = group(2, {22, 23}, false);
  replay_from_start();
  EXPECT_EQ(uncommitted(), (std::vector<uint64_t>{20, 21}));
  EXPECT_EQ(xlog_put_pos, open);
  EXPECT_EQ(begin_rec(30), open) << "the next record overwrites the incomplete group";
  // A group whose end carries another total is not complete either.
  clean_repair();
  flush_redo_log(0);
  uint64_t bad = group(3, {40}, false);
  uint8_t g[XGROUP_LEN];
  make_xgroup(g, XK_GROUP_END, 3, 999);
  reg_redo_item(g, XGROUP_LEN);
  replay_from_start();
  EXPECT_EQ(xlog_put_pos, bad);
  EXPECT_EQ(uncommitted(), (std::vector<uint64_t>{20, 21, 30}));
}

TEST(RecoverTest, Bounds_StopTimeAndStopId) {
  RecoverEnv env;
  begin_rec(1, 1000);
  begin_rec(2, 2000);
  begin_rec(3, 3000);
  flush_redo_log(0);
  close_redo_log();
  struct Case {
    int64_t time;
    uint64_t tid;
    std::vector<uint64_t> want;
  } cases[] = {{2000, 0, {1}}, {2500, 0, {1, 2}}, {0, 2, {1, 2}}, {0, 0, {1, 2, 3}}};
  for (const Case &c : cases) {
    clean_repair();
    init_redo_mgr();
    open_redo_log(0);
    xlog_rollforward(c.time, c.tid);
    EXPECT_EQ(uncommitted(), c.want) << c.time << "/" << c.tid;
    close_redo_log();
  }
  init_redo_mgr();
  open_redo_log(0);
}

TEST(RecoverTest, Commits_LastTenThousandKept) {
  RecoverEnv env;
  constexpr uint64_t N = 10300;
  for (uint64_t t = 1; t <= N; ++t) {
    begin_rec(t);
    end_rec(t);
  }
  replay_from_start();
  EXPECT_EQ(commited_num, (int64_t)N);
  std::vector<uint64_t> got = committed();
  ASSERT_EQ(got.size(), 10240u);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.front(), N - 10240 + 1);
  EXPECT_EQ(got.back(), N);
  EXPECT_TRUE(uncommitted().empty());
}

// The replay events in the event log, printed by the dying child so that
// the parent can match them: "<event> x<count> XPOS x<count of any>".
static const char *want_event;
static void print_repair_events() {
  std::string ev = event_log();
  auto count = [&ev](const std::string &what) {
    int n = 0;
    for (size_t at = ev.find(what); at != std::string::npos; at = ev.find(what, at + 1)) ++n;
    return n;
  };
  fprintf(stderr, "%s x%d XPOS x%d\n", want_event, count(want_event), count("XPOS="));
}

// A record of a kind nobody replays (its part not built) or one the table
// refuses ends the start with status 3, never passing silently, and leaves
// exactly one event naming the record.
TEST(RecoverTest, Failures_EndTheStartWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *id;
    uint16_t kind;
    const char *event;
  } cases[] = {{"unbuilt", 34, "REPAIR_CRASH"}, {"unused", 5, "REPAIR_ERR"}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          RecoverEnv env;
          exit_when_redo_err = 1;
          want_event = c.event;
          at_quick_exit(print_repair_events);
          uint8_t body[40] = {};
          xwr16(body, 0, c.kind);
          reg_redo_item(body, sizeof body);
          replay_from_start();
          exit(0);
        },
        testing::ExitedWithCode(3), std::string(c.event) + " x1 XPOS x1")
        << c.id;
  }
  // With exit_when_redo_err off a refused record is logged and skipped.
  RecoverEnv env;
  uint8_t body[40] = {};
  xwr16(body, 0, 5);
  reg_redo_item(body, sizeof body);
  begin_rec(7);
  replay_from_start();
  EXPECT_EQ(uncommitted(), std::vector<uint64_t>{7});
  EXPECT_NE(event_log().find("XPOS=0,XTYPE=5"), std::string::npos);
}

namespace {

constexpr uint64_t RS = 1048576;   // the fixture's redo file size

// An undo item kept in the log (kind 100): the roll-forward passes over it.
uint64_t filler(uint16_t len) {
  std::string b(len, '\0');
  b[0] = 100;
  return reg_redo_item(b.data(), len);
}

// Writes `bytes` over the stream from position `pos` in its redo file.
// The writer stops first, as in a crash: a live one formats the other file
// ahead of the log and would zero what the rewrite of a file puts back.
void write_stream(RecoverEnv &env, uint64_t pos, const std::string &bytes) {
  close_redo_log();
  std::string name = (pos / RS) % 2 == 0 ? "XHOME/REDO/REDO1.LOG" : "XHOME/REDO/REDO2.LOG";
  std::string f = read_file(env.os(name));
  f.replace(pos % RS, bytes.size(), bytes);
  write_file(env.os(name), f);
}

// Zeroes `n` bytes of the stream from position `pos` in its redo file.
void zero_stream(RecoverEnv &env, uint64_t pos, size_t n) { write_stream(env, pos, std::string(n, '\0')); }

}  // namespace

// Mend: the log must reach at least the start of the file the writer last
// switched to (it syncs a filled file before it records the switch) and
// the checkpoint position. A log that ends before that point lost records
// a commit may have counted on: "REPAIR_ERR" naming both positions. A
// record or group that runs across that point may have been cut by the
// crash, and a log ending there is no loss.
TEST(RecoverTest, LostRedo_EndsBeforeTheDurableEnd) {
  struct Case {
    const char *id;
    int cut;       // 0 a record well inside file 0, 1 the record across the
                   // file end, 2 a group across it, 3 a group ending before it
    bool lost;
  } cases[] = {{"record inside the durable stretch", 0, true},
               {"record across the durable end", 1, false},
               {"group across the durable end", 2, false},
               {"group ending before the durable end", 3, true}};
  for (const Case &c : cases) {
    RecoverEnv env;
    filler(2000);
    uint64_t inside = 0, group_at = 0;
    while (xlog_put_pos < RS - 70000) {
      uint64_t p = filler(60000);
      if (!inside) inside = p;
    }
    if (c.cut == 3) {
      // A group of three whole records, all before the end of file 0.
      uint8_t g[XGROUP_LEN];
      int32_t total = 3 * (1000 + 4);
      make_xgroup(g, XK_GROUP_BEGIN, 7, total);
      group_at = reg_redo_item(g, XGROUP_LEN);
      for (int i = 0; i < 3; ++i) filler(1000);
      make_xgroup(g, XK_GROUP_END, 7, total);
      reg_redo_item(g, XGROUP_LEN);
    }
    while (xlog_put_pos + 60004 < RS) filler(60000);
    uint64_t across = 0;
    if (c.cut == 2) {
      uint8_t g[XGROUP_LEN];
      int32_t total = 2 * (60000 + 4);
      make_xgroup(g, XK_GROUP_BEGIN, 8, total);
      group_at = reg_redo_item(g, XGROUP_LEN);
      filler(60000);
      filler(60000);
      make_xgroup(g, XK_GROUP_END, 8, total);
      reg_redo_item(g, XGROUP_LEN);
    } else {
      across = filler(60000);
    }
    filler(3000);
    flush_redo_log(0);
    ASSERT_EQ(g_ctl_var.last_xfn, 1) << c.id;
    // What the crash took.
    if (c.cut == 0) zero_stream(env, inside, 2);
    // The crash came before anything of file 1 was written.
    if (c.cut == 1 || c.cut == 2) zero_stream(env, RS, (size_t)(xlog_put_pos - RS));
    if (c.cut == 3) zero_stream(env, group_at + XGROUP_LEN + 4 + 3 * 1004 + 2, 4);
    replay_from_start();
    std::string ev = event_log();
    bool reported = ev.find("REPAIR_ERR") != std::string::npos;
    EXPECT_EQ(reported, c.lost) << c.id << "\n" << ev;
    if (c.lost) {
      uint64_t at = c.cut == 0 ? inside : group_at;
      EXPECT_NE(ev.find("XPOS=" + std::to_string(at) + ",XTYPE=-1,the redo log ends before 1048576"),
                std::string::npos)
          << c.id << "\n" << ev;
    } else {
      EXPECT_EQ(xlog_put_pos, c.cut == 1 ? across : group_at) << c.id << ": the log goes on at the cut";
      EXPECT_EQ(g_ctl_var.last_xfn, 0) << c.id << ": the file the log goes on in";
    }
  }
}

namespace {

// A framed record of `body` carrying `stamp`, as a file's bytes.
std::string framed(std::string body, uint32_t stamp) {
  xwr32((uint8_t *)body.data(), 4, stamp);
  std::string len(2, '\0');
  xwr16((uint8_t *)len.data(), 0, (uint16_t)body.size());
  return len + body + len;
}

std::string begin_body(uint64_t tid) {
  std::string b(XBEGIN_LEN, '\0');
  make_xbegin((uint8_t *)b.data(), 0, (uint16_t)my_node_id, tid, tid);
  return b;
}

}  // namespace

// Mend: a record stamped 0 is a staged undo record only when the stamped
// record the writer puts with it follows. Past the log's end the bytes of
// an older pass of the file can read as unstamped records (a staged record
// of that pass, or length words agreeing by chance inside its records, as
// a kill in the small-redo torture found: kind 2048 and a stop with
// "REPAIR_ERR"); the log ends there. Staged records closed by their
// stamped record are replayed, also where they begin the replay.
TEST(RecoverTest, UnstampedRecords_StagedRunsOrTheLogsEnd) {
  struct Case {
    const char *id;
    int what;   // 0 chance bytes of kind 2048, 1 an older pass's staged record,
                // 2 a staged run closed, 3 a staged run whose closing record was cut
    std::vector<uint64_t> want;
  } cases[] = {{"chance bytes of an unknown kind past the end", 0, {1, 2}},
               {"an older pass's staged record past the end", 1, {1, 2}},
               {"staged records closed by their stamped record", 2, {1, 2, 3, 4}},
               {"staged records whose closing record was cut", 3, {1, 2}}};
  for (const Case &c : cases) {
    RecoverEnv env;
    begin_rec(1);   // at position 0, whose stamp is 0
    begin_rec(2);
    uint64_t end = xlog_put_pos;
    if (c.what >= 2) {
      // A full stage: the closing record begins XSTAGE_MAX + 4 bytes on.
      sto_thd(env.thd())->in_undo_wrt = 1;
      EXPECT_EQ(begin_rec(3), 0u) << c.id << ": staged";
      filler((uint16_t)(XSTAGE_MAX - (XBEGIN_LEN + 4)));
      sto_thd(env.thd())->in_undo_wrt = 0;
      uint64_t closing = begin_rec(4);
      EXPECT_EQ(closing, end + XSTAGE_MAX + 4) << c.id;
      flush_redo_log(0);
      if (c.what == 3) zero_stream(env, closing + XBEGIN_LEN + 2, 2);
      if (c.what == 2) end = xlog_put_pos;
    } else {
      flush_redo_log(0);
      std::string stale;
      if (c.what == 0) {
        std::string body(46, '\0');
        xwr16((uint8_t *)body.data(), 0, 2048);
        stale = framed(body, 0) + std::string("\x00\x08\x03\x00", 4);
      } else {
        uint64_t next = end + XBEGIN_LEN + 4;
        stale = framed(begin_body(90), 0) + framed(begin_body(91), xpos_stamp(next + 2 * RS));
      }
      write_stream(env, end, stale);
    }
    replay_from_start();
    EXPECT_EQ(uncommitted(), c.want) << c.id;
    EXPECT_EQ(xlog_put_pos, end) << c.id << ": the log goes on at its end";
    EXPECT_EQ(event_log().find("REPAIR_ERR"), std::string::npos) << c.id << "\n" << event_log();
  }
  // A replay that starts inside a closed run (at a checkpoint) replays it.
  RecoverEnv env;
  begin_rec(1);
  uint64_t run = xlog_put_pos;
  sto_thd(env.thd())->in_undo_wrt = 1;
  begin_rec(6);
  sto_thd(env.thd())->in_undo_wrt = 0;
  begin_rec(7);
  flush_redo_log(0);
  close_redo_log();
  init_redo_mgr();
  open_redo_log(run);
  xlog_rollforward(0, 0);
  EXPECT_EQ(uncommitted(), (std::vector<uint64_t>{6, 7}));
}
