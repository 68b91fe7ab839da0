// Reading heap row versions: what readers at each isolation level see of
// rows that writers on other threads insert, update, replace and delete,
// before and after those writers commit; continued rows and overflow tails
// read whole; the bounded reader; damaged rows and chains; an undo chain
// that can no longer be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "storage/heap/heap_read.h"
#include "storage/txn/trans_visible.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/txn_env.h"

using namespace heap_test;
using txn_test::TxWorker;

namespace {

// The heap fixture with real transactions: lock manager, registries,
// pseudo clock and commit-clock log. Ended writers' undo is kept (their
// release is delayed) so that earlier snapshots can still read it.
class ReadEnv {
 public:
  ReadEnv() {
    undo_delay_free = 600000;  // put back by the undo fixture
    clear_never_visible();
  }
  ~ReadEnv() { undo_maint_pass(LLONG_MAX / 4); }
  Store *new_store() { return heap.new_store(); }

  HeapEnv heap;

 private:
  HeapTxSystem tx_;
};

// A value cell that frees its buffer; its bytes, empty for NULL.
struct Cell {
  ZMVar v{};
  ~Cell() { var_release(&v); }
  std::vector<uint8_t> bytes() const {
    if (var_is_null(&v)) return {};
    EXPECT_TRUE(v.len & VF_OUT_OF_LINE);
    const uint8_t *p = (const uint8_t *)var_ptr(&v);
    return std::vector<uint8_t>(p, p + var_len(&v));
  }
};

std::vector<uint8_t> read_vi(Store *s, int64_t p) {
  Cell c;
  copy_vi_row(s, pos_blk(p), pos_slot(p), &c.v);
  return c.bytes();
}
std::vector<uint8_t> read_ai(Store *s, int64_t p) {
  Cell c;
  copy_ai_row(s, pos_blk(p), pos_slot(p), &c.v);
  return c.bytes();
}
// copy_bi_row on a block locked here; its answer and the cell's bytes.
std::pair<int, std::vector<uint8_t>> read_bi(Store *s, int64_t p, uint64_t low = 0, uint64_t high = 0) {
  Buffer *b = lock_store_buff(s, pos_blk(p), 1);
  Cell c;
  int r = high ? copy_bi_row(s, b, pos_slot(p), &c.v, low, high) : copy_bi_row(s, b, pos_slot(p), &c.v);
  unlock_buff(b, 1, false);
  return {r, c.bytes()};
}

std::string read_field(const std::vector<uint8_t> &row, int i) {
  const uint8_t *d = nullptr;
  int len = 0;
  if (row.size() < (size_t)ROW_HEAD_LEN + 2) return "<no row>";
  if (!srow_field(row.data() + ROW_HEAD_LEN, i, &d, &len)) return "NULL";
  return std::string((const char *)d, (size_t)len);
}

// The version's content: the row from its flags byte on (the writer and
// undo fields of a version rebuilt from a partial update or a delete are
// not restored by the undo readers).
std::vector<uint8_t> content(const std::vector<uint8_t> &row) {
  return row.size() < ROW_HEAD_LEN ? row : std::vector<uint8_t>(row.begin() + ROW_HEAD_LEN, row.end());
}

// A writer: a transaction on a thread of its own.
struct Writer {
  TxWorker w;
  uint64_t tid = 0;
  Writer() { begin(); }
  // The record goes back to the pool without undo blocks of this test's
  // buffer pool.
  ~Writer() {
    w.run([this] { destroy_undo_log(w.trans()->undo_log); });
  }
  void begin() {
    tid = w.run([this] {
      init_trans(w.trans(), false);
      return w.trans()->tid;
    });
  }
  template <class F>
  auto run(F f) {
    return w.run(std::move(f));
  }
  void commit() { w.commit(); }
  int64_t insert(Store *s, const std::vector<Col> &cols) {
    return run([&] {
      ROWID id{};
      EXPECT_EQ(insert_heap_row(s, make_row(cols), 0, id, 0), 0);
      return id.pos;
    });
  }
  // Sets the given columns (index, value) of the row.
  void update(Store *s, int64_t p, int ncols, const std::vector<std::pair<int, Col>> &set, int flags) {
    run([&] {
      Rec r(std::vector<Col>((size_t)ncols, null_col()));
      for (auto &c : set) r.change(c.first, c.second);
      EXPECT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, flags), 0);
    });
  }
  void remove(Store *s, int64_t p) {
    run([&] { EXPECT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), 0), 0); });
  }
  std::vector<uint8_t> read(Store *s, int64_t p) {
    return run([&] { return read_vi(s, p); });
  }
};

// The test thread's transaction as a reader at `iso`, its snapshot taken
// now; no cluster-wide floor, so commit clocks decide.
struct Reader {
  TransCtl *t;
  explicit Reader(int iso) : t(sto_thd(curr_thd)->curr_trans) {
    init_trans(t, true);
    t->iso_level = iso;
    t->check_tid = 0;
  }
  ~Reader() { clean_trans(t); }
  void next_command() { alloc_pesudo_clock(t->cmd_clock, true); }
};

// A row committed by a writer that ended before any reader began.
int64_t committed_row(Store *s, const std::vector<Col> &cols) {
  Writer w0;
  int64_t p = w0.insert(s, cols);
  w0.commit();
  return p;
}

}  // namespace

TEST(HeapRead, UncommittedInsertIsSeenOnlyByItsWriter) {
  ReadEnv env;
  Store *s = env.new_store();
  for (int iso : {1, 2, 3, 4}) {
    SCOPED_TRACE(iso);
    Writer w;
    int64_t p = w.insert(s, {Col{"new"}, Col{"row"}});
    std::vector<uint8_t> cur = read_ai(s, p);
    ASSERT_FALSE(cur.empty());
    EXPECT_EQ(read_field(cur, 0), "new");
    EXPECT_EQ(w.read(s, p), cur) << "the inserter sees its own row";
    {
      Reader r(iso);
      EXPECT_TRUE(read_vi(s, p).empty()) << "uncommitted insert is invisible";
      auto bi = read_bi(s, p);
      EXPECT_EQ(bi.first, 0);
      w.commit();
      if (iso == 1) {
        EXPECT_EQ(read_vi(s, p), cur) << "READ COMMITTED sees every ended writer";
      } else {
        EXPECT_TRUE(read_vi(s, p).empty()) << "committed after the snapshot";
        r.next_command();
        EXPECT_EQ(read_vi(s, p), cur) << "a later snapshot sees it";
      }
    }
  }
  // A slot that holds no row reads as NULL by block number.
  EXPECT_TRUE(read_vi(s, heap_row_pos(s->store_no, 0, 60)).empty());
  EXPECT_TRUE(read_ai(s, heap_row_pos(s->store_no, 0, 60)).empty());
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(HeapRead, UncommittedChangesShowTheVersionBefore) {
  ReadEnv env;
  Store *s = env.new_store();
  struct Case {
    const char *name;
    std::function<void(Writer &, int64_t)> change;
    bool exact;      // the whole image comes back from undo
    bool deletes;
  };
  std::vector<Case> cases = {
      {"partial update", [&](Writer &w, int64_t p) { w.update(s, p, 2, {{0, Col{"ZZ"}}, {1, null_col()}}, HF_PARTIAL); },
       false, false},
      {"replace", [&](Writer &w, int64_t p) { w.update(s, p, 2, {{1, Col{"other"}}}, 0); }, true, false},
      {"replace growing a tail",
       [&](Writer &w, int64_t p) { w.update(s, p, 2, {{0, Col{std::string(9000, 'g')}}}, 0); }, true, false},
      {"delete", [&](Writer &w, int64_t p) { w.remove(s, p); }, false, true},
  };
  for (const Case &c : cases) {
    for (int iso : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(iso));
      int64_t p = committed_row(s, {Col{"old value"}, Col{"kept"}});
      std::vector<uint8_t> before = read_ai(s, p);
      Reader r(iso);
      Writer w;
      c.change(w, p);
      std::vector<uint8_t> after = read_ai(s, p);
      ASSERT_NE(after, before);
      std::vector<uint8_t> seen = read_vi(s, p);
      if (c.exact)
        EXPECT_EQ(seen, before) << "the before image, byte for byte";
      else
        EXPECT_EQ(content(seen), content(before)) << "the before version's flags, columns and data";
      if (!seen.empty()) {
        EXPECT_FALSE(seen[ROW_HEAD_LEN] & ROW_DELETED);
        EXPECT_EQ(read_field(seen, 0), "old value");
      }
      // The writer sees its own change.
      std::vector<uint8_t> own = w.read(s, p);
      if (c.deletes)
        EXPECT_TRUE(own.empty());
      else
        EXPECT_EQ(own, after);
      w.commit();
      std::vector<uint8_t> now = read_vi(s, p);
      if (iso == 1) {
        EXPECT_EQ(now, c.deletes ? std::vector<uint8_t>{} : after) << "READ COMMITTED: the committed state";
      } else {
        EXPECT_EQ(content(now), content(before)) << "the snapshot still sees the old version";
        r.next_command();
        EXPECT_EQ(read_vi(s, p), c.deletes ? std::vector<uint8_t>{} : after) << "a later snapshot";
      }
    }
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(HeapRead, RowInsertedAndChangedByOneUncommittedWriter) {
  ReadEnv env;
  Store *s = env.new_store();
  Writer w;
  int64_t p = w.insert(s, {Col{"first"}, Col{"x"}});
  w.update(s, p, 2, {{0, Col{"again"}}}, HF_PARTIAL);
  w.update(s, p, 2, {{1, Col{std::string(300, 'y')}}}, 0);
  std::vector<uint8_t> cur = read_ai(s, p);
  EXPECT_EQ(w.read(s, p), cur);
  for (int iso : {1, 2, 4}) {
    SCOPED_TRACE(iso);
    Reader r(iso);
    EXPECT_TRUE(read_vi(s, p).empty()) << "no version of it is visible to others";
    EXPECT_EQ(read_bi(s, p).first, 0);
  }
  w.commit();
}

TEST(HeapRead, ContinuedRowsAndTailsReadWhole) {
  ReadEnv env;
  Store *s = env.new_store();
  // A row longer than a block, continued over pieces of the store.
  std::string big(20000, 'q');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = (char)('a' + i % 26);
  int64_t p = committed_row(s, {Col{big}, Col{"end"}});
  std::vector<uint8_t> whole = whole_row(s, pos_blk(p), pos_slot(p));
  ASSERT_TRUE(whole[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_EQ(read_ai(s, p), whole);
  {
    Buffer *b = lock_store_buff(s, pos_blk(p), 1);
    Cell c;
    copy_ai_row(s, b, pos_slot(p), &c.v);
    unlock_buff(b, 1, false);
    EXPECT_EQ(c.bytes(), whole);
    EXPECT_EQ(read_field(c.bytes(), 0), big);
  }
  Reader r(3);
  EXPECT_EQ(read_vi(s, p), whole);

  // Uncommitted replace of the continued row: the snapshot sees the old
  // image whole (taken from undo, not joined from the chain).
  Writer w;
  w.update(s, p, 2, {{1, Col{"END"}}}, HF_PARTIAL);
  EXPECT_EQ(read_field(read_ai(s, p), 1), "END");
  EXPECT_EQ(read_vi(s, p), whole);
  // Shrunk below its first piece: read from the first piece alone.
  w.update(s, p, 2, {{0, Col{"short"}}}, 0);
  std::vector<uint8_t> small = read_ai(s, p);
  EXPECT_TRUE(small[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_LT(small.size(), slot_bytes(s, pos_blk(p), pos_slot(p)).size() - 8);
  EXPECT_EQ(read_field(small, 0), "short");
  EXPECT_EQ(w.read(s, p), small);
  EXPECT_EQ(read_vi(s, p), whole);
  // Deleted by the uncommitted writer: still the snapshot's version.
  w.remove(s, p);
  EXPECT_EQ(read_vi(s, p), whole);
  w.commit();
  EXPECT_EQ(read_vi(s, p), whole) << "the snapshot's version";
  r.next_command();
  EXPECT_TRUE(read_vi(s, p).empty());

  // A row that outgrows its full block: its tail goes to an overflow chain.
  int64_t q = committed_row(s, {Col{std::string(300, 'a')}, Col{"x"}});
  Writer f;
  while (true) {
    int64_t x = f.insert(s, {Col{std::string(1000, 'f')}});
    if (pos_blk(x) != pos_blk(q)) break;
  }
  f.commit();
  r.next_command();
  Writer g;
  std::string tail(4000, 't');
  tail[3999] = '!';
  g.update(s, q, 2, {{0, Col{tail}}}, 0);
  std::vector<uint8_t> grown = whole_row(s, pos_blk(q), pos_slot(q));
  ASSERT_TRUE(slot_bytes(s, pos_blk(q), pos_slot(q))[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_EQ(read_ai(s, q), grown);
  EXPECT_EQ(read_field(read_ai(s, q), 0), tail);
  EXPECT_EQ(read_field(read_vi(s, q), 0), std::string(300, 'a')) << "uncommitted: the old version";
  g.commit();
  r.next_command();
  EXPECT_EQ(read_vi(s, q), grown);
  // An uncommitted delete of the continued row: its image joined whole,
  // without the delete mark.
  Writer d;
  d.remove(s, q);
  EXPECT_TRUE(read_ai(s, q)[ROW_HEAD_LEN] & ROW_DELETED);
  EXPECT_EQ(content(read_vi(s, q)), content(grown));
  EXPECT_TRUE(d.read(s, q).empty());
  d.commit();
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(HeapRead, BoundedReaderPicksTheVersionOfAWriterRange) {
  ReadEnv env;
  Store *s = env.new_store();
  Writer w1;
  int64_t p = w1.insert(s, {Col{"v1"}});
  w1.commit();
  std::vector<uint8_t> v1 = read_ai(s, p);
  Writer w2;
  w2.update(s, p, 1, {{0, Col{"v2"}}}, 0);
  w2.commit();
  std::vector<uint8_t> v2 = read_ai(s, p);
  Writer w3;
  w3.update(s, p, 1, {{0, Col{"v3"}}}, HF_PARTIAL);
  w3.commit();
  ASSERT_LT(w1.tid, w2.tid);
  ASSERT_LT(w2.tid, w3.tid);
  struct Case {
    uint64_t low, high;
    int want;
    std::string value;
  } cases[] = {
      {w1.tid, w2.tid, 1, "v1"},
      {w2.tid, w3.tid, 1, "v2"},
      {w1.tid, w3.tid, 1, "v2"},
      {1, w1.tid, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    auto got = read_bi(s, p, c.low, c.high);
    EXPECT_EQ(got.first, c.want);
    if (c.want == 1) {
      EXPECT_EQ(read_field(got.second, 0), c.value);
    }
  }
  EXPECT_EQ(content(read_bi(s, p, w2.tid, w3.tid).second), content(v2));
  EXPECT_EQ(content(read_bi(s, p, w1.tid, w2.tid).second), content(v1));
}

TEST(HeapRead, DamagedRowsRaiseWithTheBlockReleased) {
  ReadEnv env;
  Store *s = env.new_store();
  int64_t plain = committed_row(s, {Col{"abcdef"}, Col{"gh"}});
  int64_t cont = committed_row(s, {Col{std::string(15000, 'c')}});
  ASSERT_EQ(pos_blk(cont), pos_blk(plain));
  Reader r(1);
  auto raise_of = [&](int64_t p, bool bi) {
    Buffer *b = lock_store_buff(s, pos_blk(p), 1);
    int depth = curr_thd->latch_num;
    Cell c;
    int no = ZM_ERR(bi ? (void)copy_bi_row(s, b, pos_slot(p), &c.v) : copy_ai_row(s, b, pos_slot(p), &c.v));
    EXPECT_EQ(curr_thd->latch_num, depth - 1) << "the buffer is released by the failed call";
    if (!no) unlock_buff(b, 1, false);
    return no;
  };
  // No row in the slot: 20.
  int64_t none = heap_row_pos(s->store_no, pos_blk(plain), 70);
  EXPECT_EQ(raise_of(none, false), 20);
  EXPECT_EQ(raise_of(none, true), 20);

  // Damage the plain row's data length beyond its slot: 928 and "Row Error".
  auto patch = [&](int64_t p, const std::function<void(uint8_t *, int)> &f) {
    Buffer *b = lock_store_buff(s, pos_blk(p), 2);
    int len = 0;
    uint8_t *row = (uint8_t *)blk_get_tup(b->data, pos_slot(p), &len);
    f(row, len);
    unlock_buff(b, 1, true);
  };
  std::vector<uint8_t> good = slot_bytes(s, pos_blk(plain), pos_slot(plain));
  int off0 = ROW_HEAD_LEN + 2 + 1;  // two columns: one null byte, then entry 0
  patch(plain, [&](uint8_t *row, int len) { row[off0] = (uint8_t)(len + 40); });
  EXPECT_EQ(raise_of(plain, false), 928);
  EXPECT_EQ(raise_of(plain, true), 928);
  EXPECT_EQ(ZM_ERR(read_vi(s, plain)), 928);
  EXPECT_NE(txn_test::trace_log().find("Row Error"), std::string::npos);
  patch(plain, [&](uint8_t *row, int) { row[off0] = good[off0]; });
  EXPECT_EQ(read_field(read_ai(s, plain), 0), "abcdef");

  // Cut the continued row's chain: 23 and "OV Error".
  patch(cont, [&](uint8_t *row, int len) {
    int64_t bogus = heap_row_pos(0, pos_blk(cont), 90);
    memcpy(row + len - 8, &bogus, 8);
  });
  EXPECT_EQ(raise_of(cont, false), 23);
  EXPECT_EQ(ZM_ERR(read_ai(s, cont)), 23);
  EXPECT_NE(txn_test::trace_log().find("OV Error"), std::string::npos);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(HeapRead, UnreadableChainNeverGivesAnotherWritersState) {
  ReadEnv env;
  Store *s = env.new_store();
  int64_t p = committed_row(s, {Col{"committed"}});
  // An active writer whose row names no readable older version.
  Writer w;
  w.update(s, p, 1, {{0, Col{"dirty"}}}, HF_PARTIAL);
  Buffer *b = lock_store_buff(s, pos_blk(p), 2);
  int len = 0;
  uint8_t *row = (uint8_t *)blk_get_tup(b->data, pos_slot(p), &len);
  int64_t saved;
  memcpy(&saved, row, 8);
  int64_t gone = UNDO_NO_OLDER;
  memcpy(row, &gone, 8);
  unlock_buff(b, 1, true);
  for (int iso : {1, 3}) {
    SCOPED_TRACE(iso);
    Reader r(iso);
    EXPECT_EQ(read_bi(s, p).first, -1);
    int level = 0, no = 0;
    try {
      read_vi(s, p);
    } catch (ZMEx &e) {
      level = e.level;
      no = e.no;
    }
    EXPECT_EQ(no, 565);
    EXPECT_EQ(level, (int)ERROR);
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
  b = lock_store_buff(s, pos_blk(p), 2);
  row = (uint8_t *)blk_get_tup(b->data, pos_slot(p), &len);
  memcpy(row, &saved, 8);
  unlock_buff(b, 1, true);

  // A snapshot older than a committed change whose undo has been freed and
  // reused: 565, never the newer image.
  {
    Reader r(3);
    EXPECT_EQ(read_field(read_vi(s, p), 0), "committed");
    w.commit();
    EXPECT_EQ(undo_maint_pass(LLONG_MAX / 4) > 0, true) << "the ended writer's undo freed";
    // Another transaction's undo takes the freed blocks.
    Store *other = env.new_store();
    Writer x;
    x.run([&] {
      for (int i = 0; i < 800; ++i) {
        ROWID id{};
        ASSERT_EQ(insert_heap_row(other, make_row({Col{"z"}}), 0, id, 0), 0);
      }
    });
    EXPECT_EQ(read_bi(s, p).first, -1);
    EXPECT_EQ(ZM_ERR(read_vi(s, p)), 565);
    x.commit();
  }
}
