// Commands, savepoints and per-store row counts: the READ ONLY refusal
// (849), savepoint names and limits (34, 69, warning 36), rollback to a
// savepoint by name and by level, per-command clocks, and what commit,
// statement rollback, rollback to a savepoint and full rollback do to a
// store's row counts (with the kind-77 record at commit).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/undo/undo.h"
#include "trans_life_env.h"

using namespace txn_test;

namespace {

struct SpEnv : TxEnv {
  SpEnv() { use_undo_space = 0; }
  DoorReset doors;
};

// Inserts and deletes of the current command into a store.
void rows(Store *s, int ins, int del) {
  RowNumDelta *d = trans_row_delta(cur(), s);
  d->cmd_ins += ins;
  d->cmd_del += del;
}

// Records of the undo kind used to see what a rollback takes back.
std::string g_undone;
int64_t note_undo(const uint8_t *it, uint32_t) {
  g_undone += std::to_string(undo_cmd_no(it)) + " ";
  return 0;
}
void change(int tag) {
  uint8_t it[UNDO_HEAD_LEN];
  init_undo_head(it, UK_OPEN_OBJ, cur()->tid, tag);
  reg_undo_item(cur(), it, UNDO_HEAD_LEN);
}

}  // namespace

TEST(SavepointTest, ReadOnlyLevel_WritingCommandRefused849) {
  SpEnv env;
  cur()->iso_level = 0;
  // First command: the transaction begins, then the command is refused.
  EXPECT_EQ(TX_ERR(begin_command(false)), ErrPair(ERROR, 849));
  EXPECT_TRUE(cur()->active);
  EXPECT_EQ(cur()->read_only_level, 1);
  TX_OK(commit_trans());
  // In a running reader: refused before anything is locked or logged.
  TX_OK(begin_command(true));
  EXPECT_EQ(TX_ERR(begin_command(false)), ErrPair(ERROR, 849));
  EXPECT_EQ(cur()->no_write, 1);
  TX_OK(begin_command(true));
  EXPECT_EQ(cur()->cmd_open, 1);
  TX_OK(commit_trans());
  cur()->iso_level = 1;
}

TEST(SavepointTest, CommandClock_NewPerCommandOnlyAtLevelTwo) {
  SpEnv env;
  for (int lvl : {1, 2, 3}) {
    cur()->iso_level = lvl;
    TX_OK(begin_command(true));
    uint64_t begin = cur()->begin_clock.load();
    EXPECT_EQ(cur()->cmd_clock, begin) << lvl;
    TX_OK(end_command());
    TX_OK(begin_command(true));
    if (lvl == 2)
      EXPECT_GT(cur()->cmd_clock, begin);
    else
      EXPECT_EQ(cur()->cmd_clock, begin) << lvl;
    TX_OK(commit_trans());
  }
  cur()->iso_level = 1;
}

TEST(SavepointTest, Names_DuplicateUnknownLongAndLimit) {
  SpEnv env;
  g_cata_caps = 1;
  TX_OK(create_savepoint("a"));  // begins a reading transaction
  EXPECT_TRUE(cur()->active);
  TX_OK(create_savepoint("b"));
  TX_OK(create_savepoint("A"));  // same name: level 1 loses it
  EXPECT_EQ(cur()->sp_level, 3);
  EXPECT_EQ(cur()->sp_names[1], nullptr);
  TX_OK(rollback_trans_to("a"));
  EXPECT_EQ(cur()->sp_level, 3) << "to the newer one";
  EXPECT_STREQ(cur()->sp_names[3], "A");

  // Unknown: warning 36 only, nothing changes.
  clear_error();
  TX_OK(rollback_trans_to("nosuch"));
  EXPECT_EQ(curr_thd->err_no, 36);
  EXPECT_EQ(curr_thd->err_level, NOTICE);
  EXPECT_EQ(cur()->sp_level, 3);
  TX_OK(rollback_trans_to(nullptr));
  EXPECT_EQ(cur()->sp_level, 3);

  // 64 bytes is fine; 65 fails and the level still rises, unnamed.
  TX_OK(create_savepoint(std::string(64, 'x').c_str()));
  EXPECT_EQ(TX_ERR(create_savepoint(std::string(65, 'y').c_str())), ErrPair(ERROR, 69));
  EXPECT_EQ(cur()->sp_level, 5);
  EXPECT_EQ(cur()->sp_names[5], nullptr);

  while (cur()->sp_level < MAX_SAVEPOINTS) TX_OK(create_savepoint("s"));
  EXPECT_EQ(TX_ERR(create_savepoint("t")), ErrPair(ERROR, 34));
  EXPECT_EQ(cur()->sp_level, MAX_SAVEPOINTS);
  TX_OK(commit_trans());
  EXPECT_EQ(cur()->sp_level, 0);
}

TEST(SavepointTest, RollbackTo_UndoesOnlyWhatFollowedTheSavepoint) {
  SpEnv env;
  set_undo_handler(UK_OPEN_OBJ, note_undo);
  g_undone.clear();
  TX_OK(begin_trans(false));
  change(1);
  TX_OK(create_savepoint("s1"));
  change(2);
  TX_OK(create_savepoint("s2"));
  change(3);
  TX_OK(rollback_trans_to("s1"));
  EXPECT_EQ(g_undone, "3 2 ");
  EXPECT_EQ(cur()->sp_level, 1);
  EXPECT_STREQ(cur()->sp_names[1], "s1") << "the savepoint itself stays";
  EXPECT_EQ(cur()->sp_names[2], nullptr);
  change(4);
  TX_OK(rollback_trans_to("s1"));
  EXPECT_EQ(g_undone, "3 2 4 ");
  TX_OK(rollback_trans_to(0));  // the proxies' form: to the start
  EXPECT_EQ(g_undone, "3 2 4 1 ");
  EXPECT_TRUE(cur()->active);
  TX_OK(commit_trans());

  // A savepoint taken before the first write: everything written since.
  g_undone.clear();
  TX_OK(create_savepoint("r"));
  EXPECT_EQ(cur()->no_write, 1);
  TX_OK(begin_command(false));
  change(7);
  TX_OK(rollback_trans_to("r"));
  EXPECT_EQ(g_undone, "7 ");
  TX_OK(commit_trans());
  set_undo_handler(UK_OPEN_OBJ, nullptr);
}

// Every order of statements that succeed or fail (with or without
// changes), savepoints (a name used twice) and ROLLBACK TO, against a model
// of the changes that must stay. Statements share one command number, as
// single-statement requests do; a failed statement right after SAVEPOINT
// used to drop the savepoint, so a later ROLLBACK TO took back the whole
// transaction. Half the orders commit at the end: only what stayed may
// leave work that runs after the commit.
namespace {

std::vector<int> g_tags_undone;
int64_t note_tag(const uint8_t *it, uint32_t) {
  g_tags_undone.push_back((int)xrd32(it, UI_SPEC));
  return 0;
}
// Each change also leaves work for the commit, as a delete does with its
// delayed index deletions and its large objects: kept once its statement
// ends well, forgotten by the statement's rollback and by a rollback to a
// savepoint made before it.
std::vector<int> g_tags_committing, g_tags_committed, g_tags_idx;
void tag_committing(void *data, bool) { g_tags_committing.push_back((int)(intptr_t)data); }
void tag_committed(void *data, bool) {
  // The work before the commit record has all run by now.
  EXPECT_TRUE(std::find(g_tags_committing.begin(), g_tags_committing.end(), (int)(intptr_t)data) !=
              g_tags_committing.end());
  g_tags_committed.push_back((int)(intptr_t)data);
}
void tag_idx(void *data, bool) { g_tags_idx.push_back((int)(intptr_t)data); }
void keep_tag(void *data, bool) {
  on_trans_committing_sp(tag_committing, data);
  on_trans_committed_sp(tag_committed, data);
}

void tagged_change(int tag) {
  uint8_t it[UNDO_HEAD_LEN];
  init_undo_head(it, UK_OPEN_OBJ, cur()->tid, cur()->cmd_no);
  xwr32(it, UI_SPEC, (uint32_t)tag);
  reg_undo_item(cur(), it, UNDO_HEAD_LEN);
  on_cmd_ok(keep_tag, (void *)(intptr_t)tag);
  on_cmd_idx_delay(tag_idx, (void *)(intptr_t)tag);
}

enum SpOp { ST_OK, ST_FAIL, ST_FAIL_EMPTY, SP_A, SP_B, TO_A, TO_B, SP_OP_NUM };
const char *const SP_OP_NAMES[] = {"ok", "fail", "fail-empty", "sp a", "sp b", "to a", "to b"};

struct SpModel {
  std::vector<int> live;                                 // changes that stay, oldest first
  std::vector<std::pair<std::string, size_t>> sps;       // by level - 1: name ("" lost), live size then
  void savepoint(const std::string &n) {
    for (auto &sp : sps)
      if (sp.first == n) sp.first.clear();
    sps.emplace_back(n, live.size());
  }
  void rollback_to(const std::string &n) {
    for (size_t j = 0; j < sps.size(); ++j)
      if (sps[j].first == n) {
        live.resize(sps[j].second);
        sps.resize(j + 1);
        return;
      }
  }
};

}  // namespace

TEST(SavepointTest, Model_EveryOrderOfStatementsSavepointsAndRollbacks) {
  SpEnv env;
  set_undo_handler(UK_OPEN_OBJ, note_tag);
  constexpr int LEN = 5;
  int seqs = 1;
  for (int i = 0; i < LEN; ++i) seqs *= SP_OP_NUM;
  int tag = 0;
  for (int code = 0; code < seqs; ++code) {
    SpModel m;
    std::vector<int> made;   // every change registered
    g_tags_undone.clear();
    std::string trace;
    for (int i = 0, c = code; i < LEN; ++i, c /= SP_OP_NUM) {
      SpOp op = (SpOp)(c % SP_OP_NUM);
      trace += std::string(SP_OP_NAMES[op]) + "; ";
      switch (op) {
        case ST_OK:
          TX_OK(begin_command(false));
          for (int k = 0; k < 2; ++k) {
            tagged_change(++tag);
            made.push_back(tag);
            m.live.push_back(tag);
          }
          TX_OK(end_command());
          break;
        case ST_FAIL:
        case ST_FAIL_EMPTY:
          TX_OK(begin_command(false));
          if (op == ST_FAIL) {
            tagged_change(++tag);
            made.push_back(tag);
          }
          TX_OK(rollback_cmd((unsigned)cur()->cmd_no));
          break;
        case SP_A:
        case SP_B:
          TX_OK(create_savepoint(op == SP_A ? "a" : "b"));
          m.savepoint(op == SP_A ? "a" : "b");
          break;
        case TO_A:
        case TO_B:
          if (!cur()->active) break;
          TX_OK(rollback_trans_to(op == TO_A ? "a" : "b"));
          m.rollback_to(op == TO_A ? "a" : "b");
          break;
        default:
          break;
      }
      std::vector<int> now;
      for (int t : made)
        if (std::find(g_tags_undone.begin(), g_tags_undone.end(), t) == g_tags_undone.end()) now.push_back(t);
      ASSERT_EQ(now, m.live) << trace;
      ASSERT_EQ(cur()->active ? cur()->sp_level : 0, (int32_t)m.sps.size()) << trace;
    }
    if (code % 2 == 1 && cur()->active) {
      // Committed: the after-commit work of exactly what stayed runs.
      g_tags_committing.clear();
      g_tags_committed.clear();
      g_tags_idx.clear();
      TX_OK(commit_trans());
      std::sort(g_tags_committing.begin(), g_tags_committing.end());
      std::sort(g_tags_committed.begin(), g_tags_committed.end());
      std::sort(g_tags_idx.begin(), g_tags_idx.end());
      ASSERT_EQ(g_tags_committing, m.live) << trace << "commit, before its record";
      ASSERT_EQ(g_tags_committed, m.live) << trace << "commit";
      ASSERT_EQ(g_tags_idx, m.live) << trace << "commit, index work";
      continue;
    }
    // The chain is whole: a full rollback takes back exactly what stayed,
    // newest first.
    size_t before = g_tags_undone.size();
    if (cur()->active) TX_OK(rollback_trans());
    std::vector<int> last(g_tags_undone.begin() + (long)before, g_tags_undone.end());
    std::vector<int> want(m.live.rbegin(), m.live.rend());
    ASSERT_EQ(last, want) << trace;
    g_tags_committing.clear();
    g_tags_committed.clear();
    g_tags_idx.clear();
    TX_OK(commit_trans());
    ASSERT_TRUE(g_tags_committing.empty() && g_tags_committed.empty() && g_tags_idx.empty()) << trace << "rolled back";
  }
  set_undo_handler(UK_OPEN_OBJ, nullptr);
}

TEST(SavepointTest, RowCounts_CommitStatementSavepointAndFullRollback) {
  SpEnv env;
  struct Case {
    const char *name;
    void (*run)(Store *);
    int32_t rows, dels;
  };
  const Case cases[] = {
      {"commit", [](Store *s) { rows(s, 5, 2); }, 3, 2},
      {"failed insert of 4",
       [](Store *s) {
         rows(s, 1, 0);
         end_command();
         begin_command(false);
         rows(s, 4, 0);
         rollback_cmd((unsigned)cur()->cmd_no);
       },
       1, 4},
      {"rollback to savepoint",
       [](Store *s) {
         rows(s, 2, 0);
         create_savepoint("p");
         rows(s, 6, 1);
         end_command();
         rows(s, 3, 0);
         rollback_trans_to("p");
       },
       2, 0},
      {"full rollback",
       [](Store *s) {
         rows(s, 2, 1);
         create_savepoint("p");
         rows(s, 3, 0);
         rollback_trans();
       },
       0, 5},
  };
  for (const Case &c : cases) {
    TmpStore st;
    st.s.row_num = 10;
    uint64_t start = xlog_put_pos;
    TX_OK(begin_command(false));
    uint64_t tid = cur()->tid;
    TX_OK(c.run(&st.s));
    TX_OK(commit_trans());
    EXPECT_EQ(st.s.row_num, 10 + c.rows) << c.name;
    EXPECT_EQ(st.s.del_num, c.dels) << c.name;
    // At commit, one kind-77 record per store with the count after it.
    flush_redo_log(0);
    int n77 = 0;
    uint64_t pos = start;
    while (pos < xlog_put_pos) {
      uint8_t *b = read_x(1, pos);
      if (!b) break;
      if (xkind(b) != XK_ROW_NUM) continue;
      ++n77;
      EXPECT_EQ(xrd64(b, XRN_TID), tid);
      EXPECT_EQ(xrd32(b, XRN_STORE), st.s.store_no);
      EXPECT_EQ((int32_t)xrd32(b, XRN_ROWS), 10 + c.rows);
      EXPECT_EQ((int32_t)xrd32(b, XRN_CHANGE), c.rows);
    }
    bool rolled_back = std::string(c.name) == "full rollback";
    EXPECT_EQ(n77, rolled_back ? 0 : 1) << c.name;
  }
}

// A copy's applier counts rows into the record of a transaction whose own
// thread goes on working in it (the copy on the root's node): both take
// the record's memory at once, and every count reaches its store.
TEST(SavepointTest, RowCounts_FromASecondThreadBoundToTheRecord) {
  SpEnv env;
  constexpr int STORES = 40, ROUNDS = 300;
  std::deque<TmpStore> mine, copies;
  for (int i = 0; i < STORES; ++i) {
    mine.emplace_back(TMP_STORE_BASE + 100 + (uint32_t)i);
    copies.emplace_back(TMP_STORE_BASE + 200 + (uint32_t)i);
  }
  TX_OK(begin_command(false));
  TransCtl *t = cur();
  auto count = [t](Store *s) {
    RowNumDelta *d = trans_row_delta(t, s);
    MutexLock g(trans_op_mutex(t));
    ++d->cmd_ins;
  };
  std::thread applier([&] {
    for (int r = 0; r < ROUNDS; ++r)
      for (TmpStore &c : copies) count(&c.s);
  });
  for (int r = 0; r < ROUNDS; ++r) {
    on_trans_abort([](void *, bool) {}, nullptr);
    for (TmpStore &m : mine) count(&m.s);
  }
  applier.join();
  TX_OK(end_command());
  TX_OK(commit_trans());
  for (int i = 0; i < STORES; ++i) {
    EXPECT_EQ(mine[(size_t)i].s.row_num, ROUNDS) << "own store " << i;
    EXPECT_EQ(copies[(size_t)i].s.row_num, ROUNDS) << "copy " << i;
  }
}

TEST(SavepointTest, XVector3_GrowsZeroedAcrossDirectoryGrowth) {
  SpEnv env;
  XVector3<int32_t> v{};
  v.mem = &cur()->mem;
  EXPECT_EQ(v.get(5), 0);
  v[3] = 7;
  EXPECT_EQ(v.cap, 256);
  v[70000] = 9;  // past one directory of 256 pages
  EXPECT_EQ(v[3], 7);
  EXPECT_EQ(v[70000], 9);
  EXPECT_EQ(v[69999], 0);
  EXPECT_EQ(v.get(1 << 20), 0) << "reads do not grow";
  XVector3<char *> names{};
  names.mem = &cur()->mem;
  EXPECT_EQ(names[300], nullptr);
}
