// A command's snapshot of its own transaction's work: what the scans of a
// command read of heap and index-organised rows their transaction
// inserted, updated and deleted in that command, in earlier commands and
// in later ones (a cursor's older snapshot), and that everything own is
// seen without a snapshot; the insert record that places own inserts by
// command.
#include <gtest/gtest.h>

#include <climits>

#include "storage/heap/heap_read.h"
#include "storage/heap/row_bi.h"
#include "storage/txn/own_ins.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/txn/trans_visible.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/iot_env.h"
#include "tests/storage/txn_env.h"

using namespace heap_test;

namespace {

// Real transactions over the heap fixture; the test thread's own record
// writes and reads.
class SnapEnv {
 public:
  SnapEnv() {
    undo_delay_free = 600000;  // put back by the undo fixture
    clear_never_visible();
  }
  ~SnapEnv() { undo_maint_pass(LLONG_MAX / 4); }
  iot_test::IotEnv iot;
  HeapEnv &heap = iot.heap;

 private:
  HeapTxSystem tx_;
};

// The test thread's transaction, its commands begun and ended here.
struct Tx {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  Tx() {
    init_trans(t, false);
    t->iso_level = 1;
  }
  ~Tx() {
    if (t->cmd_open) end_command();
    destroy_undo_log(t->undo_log);
    clean_trans(t);
  }
  void command() {
    if (t->cmd_open) end_command();
    begin_command(false);
  }
};

std::string field0(const uint8_t *row, uint32_t len) {
  const uint8_t *d = nullptr;
  int n = 0;
  if (len < (uint32_t)ROW_HEAD_LEN + 2 || !srow_field(row + ROW_HEAD_LEN, 0, &d, &n)) return "<null>";
  return std::string((const char *)d, (size_t)n);
}

// The version a scan of the current command reads (the heap scans' rule,
// exec/scan/heap_row.cpp): its first column, "" when it reads none.
std::string scan_read(Store *s, int64_t p) {
  Buffer *b = lock_store_buff(s, pos_blk(p), 1);
  int len = 0;
  const uint8_t *row = blk_get_tup(b->data, pos_slot(p), &len);
  std::vector<uint8_t> cur(row, row + len);
  const RowAt at = heap_row_at(s->store_no, pos_blk(p), pos_slot(p));
  bool del = cur[ROW_HEAD_LEN] & ROW_DELETED;
  if (is_visible_version(writer_of(cur), undo_of(cur), at)) {
    unlock_buff(b, 1, false);
    return del ? "" : field0(cur.data(), (uint32_t)cur.size());
  }
  if (undo_of(cur) == UNDO_NONE) {
    unlock_buff(b, 1, false);
    return "";
  }
  ZMVar v{};
  int r = copy_bi_row(s, b, pos_slot(p), &v, at);
  unlock_buff(b, 1, false);
  std::string out;
  if (r == 1 && !var_is_null(&v) && !(((const uint8_t *)var_ptr(&v))[ROW_HEAD_LEN] & ROW_DELETED))
    out = field0((const uint8_t *)var_ptr(&v), var_len(&v));
  var_release(&v);
  EXPECT_GE(r, 0);
  return out;
}

void update(Store *s, int64_t p, const std::string &v, int flags) {
  Rec r({null_col()});
  r.change(0, Col{v});
  ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, flags), 0);
}

}  // namespace

// Each case runs commands 1 .. read_cmd of one transaction over one row
// and reads it in the last: the reading command's own changes are rolled
// back, those of earlier commands are seen; once the command has ended
// (no snapshot) the row is read as the transaction left it.
TEST(CmdSnapTest, HeapRowsAsTheCommandFoundThem) {
  SnapEnv env;
  struct Step {
    int cmd;
    char op;  // i insert, u in-place update, r whole-image replace, d delete
    const char *val;
  };
  struct Case {
    const char *id;
    std::vector<Step> steps;
    int read_cmd;
    const char *want;    // "" none
    const char *latest;  // after the command ended
  } cases[] = {
      {"inserted by an earlier command", {{1, 'i', "a"}}, 2, "a", "a"},
      {"inserted by the reading command", {{2, 'i', "a"}}, 2, "", "a"},
      {"updated in place by the reading command", {{1, 'i', "a"}, {2, 'u', "b"}}, 2, "a", "b"},
      {"replaced by the reading command", {{1, 'i', "a"}, {2, 'r', "bb"}}, 2, "a", "bb"},
      {"deleted by the reading command", {{1, 'i', "a"}, {2, 'd', ""}}, 2, "a", ""},
      {"changed twice by the reading command", {{1, 'i', "a"}, {2, 'u', "b"}, {2, 'r', "cc"}}, 2, "a", "cc"},
      {"an earlier command's change under its own", {{1, 'i', "a"}, {2, 'u', "b"}, {3, 'u', "c"}}, 3, "b", "c"},
      {"inserted and changed by the reading command", {{2, 'i', "a"}, {2, 'u', "b"}}, 2, "", "b"},
      {"deleted by an earlier command", {{1, 'i', "a"}, {2, 'd', ""}}, 3, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Store *s = env.heap.new_store();
    Tx tx;
    int64_t p = -1;
    for (int cmd = 1; cmd <= c.read_cmd; ++cmd) {
      tx.command();
      ASSERT_EQ(tx.t->cmd_no, cmd);
      for (const Step &st : c.steps) {
        if (st.cmd != cmd) continue;
        if (st.op == 'i') p = put(s, {Col{st.val}});
        if (st.op == 'u') update(s, p, st.val, HF_PARTIAL);
        if (st.op == 'r') update(s, p, st.val, 0);
        if (st.op == 'd') {
          ASSERT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), 0), 0);
        }
      }
    }
    EXPECT_EQ(scan_read(s, p), c.want);
    end_command();
    EXPECT_EQ(scan_read(s, p), c.latest) << "without a snapshot";
  }
}

// A command's own snapshot tells its items from earlier ones by their place
// in the undo log: within the block the log was filling when the command
// began, and in the blocks it took since. Commands of many changes each
// (several undo blocks) read each other's as a kept snapshot, which reads
// the items themselves, does.
TEST(CmdSnapTest, UndoPlaceTellsTheCommandsApart) {
  SnapEnv env;
  Store *s = env.heap.new_store();
  Tx tx;
  const int n = 300;
  std::vector<int64_t> rows;
  auto val = [](char c, int i) { return std::string(1, c) + std::to_string(1000 + i) + std::string(40, c); };
  tx.command();
  for (int i = 0; i < n; ++i) rows.push_back(put(s, {Col{val('a', i)}}));
  tx.command();
  KeptSnap second = keep_cmd_snap();
  for (int i = 0; i < n; ++i) update(s, rows[(size_t)i], val('b', i), HF_PARTIAL);
  ASSERT_GT(tx.t->undo_num.load(), (uint64_t)n);
  auto check = [&](const char *id, auto want) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(scan_read(s, rows[(size_t)i]), want(i)) << id << " row " << i;
  };
  check("the updating command", [&](int i) { return val('a', i); });
  tx.command();
  for (int i = 0; i < n; i += 2) update(s, rows[(size_t)i], val('c', i), HF_PARTIAL);
  check("the third command", [&](int i) { return val('b', i); });
  {
    CmdSnapUse use(second);
    check("the second command's kept snapshot", [&](int i) { return val('a', i); });
  }
  end_command();
  check("no snapshot", [&](int i) { return val(i % 2 ? 'b' : 'c', i); });
  release_kept_snap(second);
}

// A snapshot kept from an earlier command (a cursor's) leaves out what the
// commands since changed, inserts into a block an earlier insert of theirs
// shares too; one kept in an earlier transaction leaves out everything the
// current one did.
TEST(CmdSnapTest, KeptSnapshotsLeaveOutLaterCommands) {
  SnapEnv env;
  Store *s = env.heap.new_store();
  Tx tx;
  tx.command();
  int64_t a = put(s, {Col{"a"}});
  tx.command();
  KeptSnap kept = keep_cmd_snap();
  int64_t b = put(s, {Col{"b"}});
  tx.command();
  int64_t c = put(s, {Col{"c"}});
  update(s, a, "A", HF_PARTIAL);
  ASSERT_EQ(pos_blk(b), pos_blk(c));
  tx.command();
  EXPECT_EQ(scan_read(s, a), "A");
  EXPECT_EQ(scan_read(s, b), "b");
  EXPECT_EQ(scan_read(s, c), "c");
  {
    CmdSnapUse use(kept);
    EXPECT_EQ(scan_read(s, a), "a");
    EXPECT_EQ(scan_read(s, b), "");
    EXPECT_EQ(scan_read(s, c), "");
  }
  EXPECT_EQ(scan_read(s, c), "c") << "the command's own snapshot is back";
  KeptSnap other = kept;
  other.tid = tx.t->tid + 1;
  {
    CmdSnapUse use(other);
    for (int64_t p : {a, b, c}) EXPECT_EQ(scan_read(s, p), "");
  }
  release_kept_snap(kept);
  EXPECT_EQ(tx.t->snap_holds, 0);
}

// Index-organised rows: an insert is placed by its record id, a change by
// its undo item's command.
TEST(CmdSnapTest, IndexOrganisedRowsAsTheCommandFoundThem) {
  SnapEnv env;
  Store *s = env.iot.new_store();
  Tx tx;
  tx.command();
  ROWID a = env.iot.put_ok(s, iot_test::iot_key(1), "a");
  tx.command();
  ROWID b = env.iot.put_ok(s, iot_test::iot_key(2), "b");
  {
    Rec r({null_col(), null_col()});
    r.change(1, Col{"a2"});
    ASSERT_EQ(update_iot_row(s, iot_rowid_blk(a.pos), iot_rowid_slot(a.pos), (uint64_t)a.rec_id, &r.rec, 0), 0);
  }
  auto read = [&](const ROWID &id) {
    iot_test::IotCell c;
    copy_ai_brow(s, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &c.v);
    iot_snap_image(&c.v);
    return c.bytes().empty() ? std::string() : iot_test::col_of(c.bytes().data(), 1);
  };
  EXPECT_EQ(read(a), "a");
  EXPECT_EQ(read(b), "");
  end_command();
  EXPECT_EQ(read(a), "a2");
  EXPECT_EQ(read(b), "b");
}

namespace {

// Command `cmd` of t inserted the row at (sto, blk, slot).
void note_as(TransCtl *t, int32_t cmd, uint32_t sto, int16_t blk, int16_t slot) {
  t->cmd_no = cmd;
  note_own_insert(t, sto, blk, slot);
}

// Commands 2 and 4 insert into block 0 of store 5 (slots 3, 7 and 9), and
// command 4 into its block 1 (slot 0).
void note_two_commands(TransCtl *t) {
  note_as(t, 2, 5, 0, 3);
  note_as(t, 2, 5, 0, 7);
  note_as(t, 4, 5, 0, 9);
  note_as(t, 4, 5, 1, 0);
}

}  // namespace

// The insert record: the inserting command of a slot is the last whose
// first slot in the block is at or below it; the table grows past its
// first size; dropped, it knows nothing.
TEST(CmdSnapTest, InsertRecordPlacesSlotsByCommand) {
  SnapEnv env;
  Tx tx;
  TransCtl *t = tx.t;
  auto note = [&](int32_t cmd, uint32_t sto, int16_t blk, int16_t slot) { note_as(t, cmd, sto, blk, slot); };
  note_two_commands(t);
  for (int16_t blk = 2; blk < 300; ++blk) note(6, 5, blk, 1);
  struct Case {
    uint32_t sto;
    int16_t blk, slot;
    int32_t cmd;
  } cases[] = {{5, 0, 2, 0}, {5, 0, 3, 2}, {5, 0, 8, 2}, {5, 0, 9, 4}, {5, 0, 40, 4},
               {5, 1, 0, 4}, {6, 0, 3, 0}, {5, 299, 0, 0}, {5, 299, 1, 6}, {5, 300, 1, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(own_insert_cmd(t, c.sto, c.blk, c.slot), c.cmd) << c.sto << " " << c.blk << " " << c.slot;
  drop_own_inserts(t);
  EXPECT_EQ(own_insert_cmd(t, 5, 0, 9), 0);
  t->cmd_no = 0;
}

// Aged, the record answers 0 for the earlier commands' slots and places
// the later commands' as before. A mark taken for a reader answers 0 for
// every slot inserted up to then and the later command for a slot above a
// block's highest or in a block not noted, whatever is inserted after it.
TEST(CmdSnapTest, MarkTellsInsertsSoFarFromLaterOnes) {
  SnapEnv env;
  Tx tx;
  TransCtl *t = tx.t;
  auto note = [&](int32_t cmd, uint32_t sto, int16_t blk, int16_t slot) { note_as(t, cmd, sto, blk, slot); };
  note_two_commands(t);
  t->cmd_no = 5;
  age_own_inserts(t);
  note(6, 5, 0, 10);
  note(6, 5, 0, 11);
  TransCtl *reader = take_trans_ctl(my_node_id);
  OwnInserts *mark = mark_own_inserts(t, &reader->mem, 8);
  {
    MutexLock g(trans_op_mutex(reader));
    reader->own_ins = mark;
  }
  note(8, 5, 0, 12);
  note(8, 5, 2, 0);
  note(9, 5, 1, 1);
  struct Case {
    uint32_t sto;
    int16_t blk, slot;
    int32_t in_record, in_mark;
  } cases[] = {{5, 0, 3, 0, 0}, {5, 0, 9, 0, 0},  {5, 0, 10, 6, 0}, {5, 0, 11, 6, 0}, {5, 0, 12, 8, 8},
               {5, 1, 0, 0, 0}, {5, 1, 1, 9, 8},  {5, 2, 0, 8, 8},  {6, 0, 3, 0, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.sto) + " " + std::to_string(c.blk) + " " + std::to_string(c.slot));
    EXPECT_EQ(own_insert_cmd(t, c.sto, c.blk, c.slot), c.in_record);
    EXPECT_EQ(own_insert_cmd(reader, c.sto, c.blk, c.slot), c.in_mark);
  }
  {
    MutexLock g(trans_op_mutex(reader));
    reader->own_ins = mark_own_inserts(nullptr, &reader->mem, 8);
  }
  EXPECT_EQ(own_insert_cmd(reader, 5, 0, 0), 8) << "nothing inserted before: every insert is later";
  give_trans_ctl(reader);
  t->cmd_no = 0;
}
