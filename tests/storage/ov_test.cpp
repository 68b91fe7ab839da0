// Overflow pieces of long rows: head stores bound to tablespaces, chains
// written and read back equal, the 80-byte rule of the current block,
// rewriting shorter and longer, a rewrite that fails, deleting, blocks
// returning to the free list (with and without ov_reuse), a tablespace
// filling up (error 47), recovery of blocks and pieces from their redo
// records, rolling back over a chain a crash cut, and piece versions in
// the data store's own blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/setup.h"
#include "runtime/held_res.h"
#include "storage/heap/ov_int.h"
#include "storage/heap/row_image.h"
#include "storage/heap/ov_store.h"
#include "storage/log/xrec.h"
#include "storage/redo_if.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "tests/storage/storage_env.h"

bool do_redo_item(const uint8_t *rec);

namespace {

std::mutex redo_log_mu;  // writers register from several threads

// Bytes of a row continuation with the 8 spare bytes the writers need.
struct Payload {
  std::vector<char> buf;
  int len;
  explicit Payload(int n, int seed = 1) : buf((size_t)n + 8), len(n) {
    for (int i = 0; i < n; ++i) buf[i] = (char)(i * 7 + seed + i / 251);
    memcpy(buf.data() + n, "SPARE!!!", 8);
  }
  char *data() { return buf.data(); }
  std::string str() const { return std::string(buf.data(), (size_t)len); }
};

class Overflow : public ::testing::Test {
 protected:
  StorageEnv env_;
  Tablespace *data_ = nullptr;
  Store *sto_ = nullptr;
  void SetUp() override {
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(data_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 32, -1, 8));
    redo_log().clear();
    set_redo_if(RedoIf{[](void *body, uint16_t len) -> uint64_t {
                         std::lock_guard<std::mutex> g(redo_log_mu);
                         redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
                         return redo_log().size();
                       },
                       nullptr});
    ZM_OK(init_stores());
    ZM_OK(init_ov_mgr());
    ZM_OK(sto_ = create_store(100, 0, STO_MAJOR, 0, 0, 0, data_->number));
  }
  void TearDown() override {
    set_redo_if(RedoIf{nullptr, nullptr});
    set_free_ov_blks_fn(nullptr);
    ov_reuse = false;
  }
  int kinds(uint16_t kind) {
    int n = 0;
    for (auto &r : redo_log()) n += redo_kind(r.data()) == kind;
    return n;
  }
  std::string read(Store *s, int64_t pos, int len) {
    std::string out((size_t)len, '\0');
    int got = 0;
    try {
      got = copy_ov_data(s, pos, out.data(), len);
    } catch (ZMEx &e) {
      ADD_FAILURE() << "copy_ov_data: error " << e.no;
    }
    out.resize((size_t)got);
    return out;
  }
  int64_t insert(Store *s, Payload &p) {
    int64_t pos = 0;
    try {
      pos = insert_ov(s, p.data(), p.len);
    } catch (ZMEx &e) {
      ADD_FAILURE() << "insert_ov: error " << e.no;
    }
    EXPECT_EQ(std::string(p.data() + p.len, 8), "SPARE!!!");
    return pos;
  }
  // Free size of the data store's current overflow block, set to `f`
  // (returns the old one).
  int set_current_free(Store *s, int f) {
    Store *bs = get_store(s->ov_sto_no);
    BuffHandle b(lock_ov_blk(bs, s->ov_blk_no, 2), 1, true);
    int old = blk_free_size(b.blk());
    set_blk_free_size(b.blk(), (uint16_t)f);
    return old;
  }
};

TEST_F(Overflow, HeadStoresBoundToTablespaces) {
  for (uint32_t i = 0; i < 32; ++i) {
    Store *h = get_store(OV_FIRST_HEAD + i);
    ASSERT_NE(h, nullptr) << i;
    EXPECT_EQ(h->space_id, i == 0 ? data_->number : OV_UNBOUND) << i;
  }
  EXPECT_EQ(ov_head_store(data_->number), get_store(3));
  Tablespace *d2 = nullptr;
  ZM_OK(d2 = make_space("DATA2", "/DATA/DATA2.DBF", SPACE_DATA, 12, 12, 1));
  ZM_OK(init_ov_mgr4new_space(d2));
  EXPECT_EQ(ov_head_store(d2->number), get_store(4));
  ZM_OK(init_ov_mgr4new_space(d2));  // bound once only
  EXPECT_EQ(get_store(5)->space_id, OV_UNBOUND);
  // A later start keeps the bindings.
  ZM_OK(init_ov_mgr());
  EXPECT_EQ(ov_head_store(data_->number), get_store(3));
  EXPECT_EQ(ov_head_store(d2->number), get_store(4));
}

TEST_F(Overflow, ChainsReadBackEqual) {
  int room = g_blk_size - SLOT_HEAD_SIZE;  // free size of an empty block
  struct Case {
    const char *what;
    int len;
    int pieces;  // kind-23 records written
  };
  Case cases[] = {
      {"one byte", 1, 1},
      {"a few hundred bytes", 300, 1},
      {"several blocks", 3 * room, 4},
      {"long row", 40000, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Payload p(c.len, c.len);
    int before = kinds(23);
    int64_t pos = insert(sto_, p);
    ASSERT_NE(pos, 0);
    EXPECT_NE(ov_pos_store(pos), 0u);
    if (c.pieces) {
      EXPECT_EQ(kinds(23) - before, c.pieces);
    }
    EXPECT_EQ(read(sto_, pos, c.len), p.str());
    // Asking for more than the chain holds gives the short count.
    EXPECT_EQ((int)read(sto_, pos, c.len + 100).size(), c.len);
    EXPECT_EQ(read(sto_, pos, c.len / 2), p.str().substr(0, (size_t)c.len / 2));
  }
  // Nothing to write: no piece, a position all the same.
  Payload none(0);
  int before = kinds(23);
  EXPECT_NE(insert(sto_, none), 0);
  EXPECT_EQ(kinds(23), before);
  EXPECT_EQ(copy_ov_data(sto_, 0, nullptr, 10), 0);
}

TEST_F(Overflow, CurrentBlockNeedsEightyBytes) {
  Payload first(100);
  insert(sto_, first);
  uint32_t cur_sto = sto_->ov_sto_no;
  int16_t cur_blk = sto_->ov_blk_no;
  int real = set_current_free(sto_, 80);
  int64_t pos = 0;
  Buffer *b = nullptr;
  ZM_OK(b = alloc_ov(sto_, nullptr, pos));
  EXPECT_EQ(pos, ov_pos(cur_sto, cur_blk, 1));
  unlock_buff(b, 1, false);

  set_current_free(sto_, 79);
  ZM_OK(b = alloc_ov(sto_, nullptr, pos));
  EXPECT_NE(ov_pos_blk(pos), cur_blk);
  EXPECT_EQ(ov_pos_slot(pos), 0);
  EXPECT_EQ(sto_->ov_blk_no, ov_pos_blk(pos));
  // The new block is linked in front of the store's list.
  EXPECT_EQ(ov_next_store(b->data), cur_sto);
  EXPECT_EQ(blk_next(b->data), cur_blk);
  unlock_buff(b, 1, true);
  sto_->ov_blk_no = cur_blk;
  set_current_free(sto_, real);

  // A piece of exactly F - 12 bytes ends the chain in the block it starts.
  int f = real;
  Payload exact(f - 12);
  int before = kinds(23);
  int64_t p2 = insert(sto_, exact);
  EXPECT_EQ(kinds(23) - before, 1);
  EXPECT_EQ(ov_pos_blk(p2), cur_blk);
  EXPECT_EQ(read(sto_, p2, exact.len), exact.str());
}

TEST_F(Overflow, RewriteShorterAndLonger) {
  Payload orig(20000, 3);
  int64_t pos = insert(sto_, orig);
  struct Case {
    const char *what;
    int len;
  };
  Case cases[] = {{"shorter", 9000}, {"same", 20000}, {"longer", 33000}, {"tiny", 5}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Payload p(c.len, c.len);
    Store *bs = get_store(ov_pos_store(pos));
    Buffer *first = nullptr;
    ZM_OK(first = lock_ov_blk(bs, ov_pos_blk(pos), 2));
    ZM_OK(replace_ov(sto_, nullptr, first, pos, p.data(), p.len, false));
    EXPECT_EQ(std::string(p.data() + p.len, 8), "SPARE!!!");
    EXPECT_EQ(read(sto_, pos, c.len), p.str());
  }
  EXPECT_GT(kinds(27), 0);
}

// A rewrite whose redo cannot be registered fails with the chain as it
// was and every block it took released (the next piece's block stayed
// latched).
TEST_F(Overflow, RewriteFailing_ReleasesEveryBlock) {
  Payload orig(20000, 3);
  int64_t pos = insert(sto_, orig);
  Store *bs = get_store(ov_pos_store(pos));
  Buffer *first = nullptr;
  ZM_OK(first = lock_ov_blk(bs, ov_pos_blk(pos), 2));
  int latches = curr_thd->latch_num;
  set_redo_if(RedoIf{[](void *, uint16_t) -> uint64_t {
                       zm_raise(ERROR, 23);
                       return 0;
                     },
                     nullptr});
  Payload p(20000, 5);
  int err = ZM_ERR(replace_ov(sto_, nullptr, first, pos, p.data(), p.len, false));
  set_redo_if(RedoIf{nullptr, nullptr});
  EXPECT_EQ(err, 23);
  EXPECT_EQ(curr_thd->latch_num, latches - 1);
  FreeRsTo(curr_thd, latches - 1);  // as a catcher would: a leak must not hang what follows
  EXPECT_EQ(std::string(p.data() + p.len, 8), "SPARE!!!");
  EXPECT_EQ(read(sto_, pos, orig.len), orig.str());
}

TEST_F(Overflow, DeleteAndReturnBlocks) {
  Payload p(30000);
  int64_t pos = insert(sto_, p);
  int blocks_before = kinds(31);
  ZM_OK(delete_ov(sto_, pos));
  EXPECT_EQ(kinds(32), 4);
  EXPECT_EQ(read(sto_, pos, 100), "");

  // ov_reuse off: the free list stays as it is.
  Store *head = get_store(3);
  uint32_t fs = head->ov_sto_no;
  int16_t fb = head->ov_blk_no;
  ZM_OK(free_ov_blks(sto_->ov_sto_no, sto_->ov_blk_no));
  EXPECT_EQ(head->ov_sto_no, fs);
  EXPECT_EQ(head->ov_blk_no, fb);

  // ov_reuse on: every block of the store's list goes back, newest first
  // on the list, and a new store takes them again without a new chunk.
  ov_reuse = true;
  uint32_t cur_sto = sto_->ov_sto_no;
  int16_t cur_blk = sto_->ov_blk_no;
  ZM_OK(free_ov_blks(cur_sto, cur_blk));
  EXPECT_EQ(kinds(33), kinds(31));
  Store *other = nullptr;
  ZM_OK(other = create_store(101, 0, STO_MAJOR, 0, 0, 0, data_->number));
  int inits = kinds(30);
  Payload q(30000, 9);
  int64_t qpos = insert(other, q);
  EXPECT_EQ(kinds(30), inits);
  EXPECT_GT(kinds(31), blocks_before);
  EXPECT_EQ(read(other, qpos, q.len), q.str());
  // The walk pushes the store's list newest first, so its oldest block,
  // where the chain began, heads the free list and is taken first.
  EXPECT_EQ(qpos, ov_pos(cur_sto, ov_pos_blk(pos), 0));
}

// A tablespace that cannot grow: chunks run out and the insert fails with
// 47, leaving the caller's bytes as they were.
TEST_F(Overflow, FullTablespaceGivesError47) {
  Tablespace *small = nullptr;
  ZM_OK(small = make_space("DATA2", "/DATA/DATA2.DBF", SPACE_DATA, 12, 12, 1));
  ZM_OK(init_ov_mgr4new_space(small));
  Store *s = nullptr;
  ZM_OK(s = create_store(102, 0, STO_MAJOR, 0, 0, 0, small->number));
  Payload p(60000);
  int err = 0, done = 0;
  for (; done < 400 && !err; ++done) err = ZM_ERR(insert_ov(s, p.data(), p.len));
  EXPECT_EQ(err, 47);
  EXPECT_GT(done, 10);
  EXPECT_EQ(std::string(p.data() + p.len, 8), "SPARE!!!");
  // The stores of other tablespaces are not affected.
  Payload q(5000);
  EXPECT_EQ(read(sto_, insert(sto_, q), q.len), q.str());
}

TEST_F(Overflow, ReplayRebuildsBlocksAndPieces) {
  Payload a(12000, 1), b(700, 2), c(25000, 3);
  int64_t pa = insert(sto_, a), pb = insert(sto_, b), pc = insert(sto_, c);
  Store *bs = get_store(ov_pos_store(pa));
  Payload a2(15000, 4);
  Buffer *first = nullptr;
  ZM_OK(first = lock_ov_blk(bs, ov_pos_blk(pa), 2));
  ZM_OK(replace_ov(sto_, nullptr, first, pa, a2.data(), a2.len, false));
  ZM_OK(delete_ov(sto_, pb));

  // Replaying over the current blocks gives the same chains.
  std::vector<std::vector<uint8_t>> log = redo_log();
  auto replay = [&] {
    for (auto &r : log) {
      uint16_t k = redo_kind(r.data());
      if (k == 23 || k == 27 || (k >= 30 && k <= 33)) {
        EXPECT_TRUE(do_redo_item(r.data())) << k;
      }
    }
  };
  replay();
  EXPECT_EQ(read(sto_, pa, a2.len), a2.str());
  EXPECT_EQ(read(sto_, pc, c.len), c.str());

  // Lost blocks (as after a crash before they were written) and a lost
  // current block of the data store come back from the records.
  for (int i = 0; i < blks_per_chunk(); ++i) {
    BuffHandle k(lock_ov_blk(bs, i, 2, BUFF_NEW), 1, true);
    memset(k.blk(), 0, (size_t)g_blk_size);
  }
  uint32_t cur_sto = sto_->ov_sto_no;
  int16_t cur_blk = sto_->ov_blk_no;
  sto_->ov_sto_no = 0;
  sto_->ov_blk_no = 0;
  replay();
  EXPECT_EQ(sto_->ov_sto_no, cur_sto);
  EXPECT_EQ(sto_->ov_blk_no, cur_blk);
  EXPECT_EQ(read(sto_, pa, a2.len), a2.str());
  EXPECT_EQ(read(sto_, pc, c.len), c.str());
  EXPECT_EQ(read(sto_, pb, b.len), "");
  // And a second replay is idempotent.
  replay();
  EXPECT_EQ(read(sto_, pc, c.len), c.str());
}

// A crash between a piece's link and the piece it names (the link is
// logged first): after the replay the chain ends in a link to its block's
// next slot, and rolling the row back over it rewrites the rest there
// instead of failing with error 23.
TEST_F(Overflow, RollbackOverChainCutByCrash) {
  struct Case {
    const char *what;
    int grow;  // bytes of the rewrite that extends the chain
    bool fresh;  // the cut link names a block taken for it
  };
  Case cases[] = {{"into the current block", 9000, false}, {"into a new block", 40000, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Payload orig(30000, 5), small(3000, 6), big(c.grow, 7);
    int64_t pos = insert(sto_, orig);
    Store *bs = get_store(ov_pos_store(pos));
    auto rewrite = [&](Payload &p) {
      Buffer *first = nullptr;
      ZM_OK(first = lock_ov_blk(bs, ov_pos_blk(pos), 2));
      ZM_OK(replace_ov(sto_, nullptr, first, pos, p.data(), p.len, false));
    };
    // Committed: the chain shrinks to one piece; then the transaction that
    // the crash stops extends it again.
    rewrite(small);
    size_t from = redo_log().size();
    // The blocks are rebuilt from the log below, so the current block can
    // be made to look full here.
    if (c.fresh) set_current_free(sto_, 0);
    rewrite(big);
    std::vector<std::vector<uint8_t>> log = redo_log();
    // The log as the crash left it: up to the link to the first new piece,
    // the last rewrite before the first insert.
    size_t ins = from;
    while (ins < log.size() && redo_kind(log[ins].data()) != 23) ++ins;
    size_t cut = ins;
    while (cut > from && redo_kind(log[cut].data()) != 27) --cut;
    ASSERT_EQ(redo_kind(log[cut].data()), 27);
    log.resize(cut + 1);
    int appends = 0;
    for (size_t i = from; i < log.size(); ++i) appends += redo_kind(log[i].data()) == 31;
    EXPECT_EQ(appends > 0, c.fresh);

    for (int i = 0; i < blks_per_chunk(); ++i) {
      BuffHandle k(lock_ov_blk(bs, i, 2, BUFF_NEW), 1, true);
      memset(k.blk(), 0, (size_t)g_blk_size);
    }
    for (auto &r : log) {
      uint16_t k = redo_kind(r.data());
      if (k == 23 || k == 27 || (k >= 30 && k <= 33)) {
        EXPECT_TRUE(do_redo_item(r.data())) << k;
      }
    }
    EXPECT_EQ(read(sto_, pos, small.len).size(), small.len + 0u);

    // The rollback puts the committed image back, longer than the cut chain.
    rewrite(orig);
    EXPECT_TRUE(read(sto_, pos, orig.len) == orig.str());
    // The next chain takes no slot of it.
    Payload q(20000, 8);
    int64_t qpos = insert(sto_, q);
    EXPECT_TRUE(read(sto_, qpos, q.len) == q.str());
    EXPECT_TRUE(read(sto_, pos, orig.len) == orig.str());
  }
}

// Pieces in a block of the data store itself take their versions from the
// store's counter, as its rows do: a delete advances it too, and replay
// raises it past every piece record, also one the block already holds, so
// that no later change reuses a version the block has (replay would skip
// that change).
TEST_F(Overflow, PieceVersionsInDataStoreBlocksFollowItsCounter) {
  {
    BuffHandle k(lock_ov_blk(sto_, 1, 2, BUFF_NEW), 1, true);
    memset(k.blk(), 0, (size_t)g_blk_size);
    format_ov_blk(k.blk(), 0, 0, -1, 0);
  }
  set_ov_pair(sto_, sto_->store_no, 1);
  Payload p(300);
  int64_t pos = insert(sto_, p);
  ASSERT_EQ(ov_pos_store(pos), sto_->store_no);
  ASSERT_EQ(ov_pos_blk(pos), 1);
  auto blk_ver = [&] {
    BuffHandle k(lock_ov_blk(sto_, 1, 1), 1, true);
    return blk_version(k.blk());
  };
  ZM_OK(delete_ov(sto_, pos));
  EXPECT_EQ(blk_ver(), sto_->lsn);

  // Replay of the insert and the delete after a restart that found the
  // counter as the last checkpoint wrote it.
  std::vector<std::vector<uint8_t>> log;
  for (auto &r : redo_log())
    if (redo_kind(r.data()) == 23 || redo_kind(r.data()) == 32) log.push_back(r);
  ASSERT_EQ(log.size(), 2u);
  uint64_t last = sto_->lsn;
  struct Case {
    const char *what;
    bool block_written;  // the block reached disk after both changes
  };
  for (Case c : {Case{"block older than the records", false}, Case{"block already holds them", true}}) {
    SCOPED_TRACE(c.what);
    {
      BuffHandle k(lock_ov_blk(sto_, 1, 2), 1, true);
      if (!c.block_written) {
        memset(k.blk(), 0, (size_t)g_blk_size);
        format_ov_blk(k.blk(), 0, 0, -1, 0);
      }
    }
    sto_->lsn = 1;
    for (auto &r : log) EXPECT_TRUE(do_redo_item(r.data()));
    EXPECT_EQ(sto_->lsn, last);
    EXPECT_EQ(blk_ver(), last);
  }
}

// SYS_OV_STORES: the 32 heads, each followed by the stores of its chain.
TEST_F(Overflow, SysOvStoresRows) {
  Payload p(20000);
  insert(sto_, p);
  Store *chain = get_store(get_store(3)->head_tail_no);
  ASSERT_NE(chain, nullptr);
  std::vector<SRow *> rows;
  ZM_OK(sys_ov_stores_rows_maker(curr_mem(), rows));
  ASSERT_EQ(rows.size(), 33u);
  auto i4 = [](SRow *r, int col) {
    const uint8_t *d;
    int len;
    EXPECT_TRUE(srow_field(srow_bytes(r), col, &d, &len));
    int32_t x = 0;
    memcpy(&x, d, len < 4 ? len : 4);
    return x;
  };
  EXPECT_EQ(srow_col_num(srow_bytes(rows[0])), 22);
  // Store 3, head of its chain (HEAD_NO 0, TAIL_NO the appended store),
  // bound to the data space; then the appended store; then store 4.
  EXPECT_EQ(i4(rows[0], 1), 3);
  EXPECT_EQ(i4(rows[0], 2), 0);
  EXPECT_EQ(i4(rows[0], 3), (int32_t)chain->store_no);
  EXPECT_EQ(i4(rows[0], 10) & 0xFFFF, data_->number);
  EXPECT_EQ(i4(rows[1], 1), (int32_t)chain->store_no);
  EXPECT_EQ(i4(rows[1], 2), 3);
  EXPECT_EQ(i4(rows[2], 1), 4);
  EXPECT_EQ(i4(rows[32], 1), 34);
}

// Temporary data stores take blocks from the temporary head of their
// tablespace, write no redo, and give their blocks back when dropped.
TEST_F(Overflow, TemporaryStoresUseTemporaryHeads) {
  Tablespace *tmp = nullptr;
  ZM_OK(tmp = make_space("TEMP1", "/TEMP/TEMP1.TMP", SPACE_TEMP, 32, -1, 8));
  ZM_OK(init_tmp_store_mgr());
  ZM_OK(init_ov_mgr());
  Store *head = ov_head_store(tmp->number);
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(store_is_temp(head));
  Store *t = nullptr;
  ZM_OK(t = create_store(0, STO_F_TEMP, STO_MAJOR, 0, 0, 0, tmp->number));
  size_t logged = redo_log().size();
  Payload p(20000, 5);
  int64_t pos = insert(t, p);
  EXPECT_EQ(redo_log().size(), logged);
  EXPECT_EQ(read(t, pos, p.len), p.str());
  EXPECT_GE(ov_pos_store(pos), TMP_STORE_BASE);

  ov_reuse = true;
  uint32_t cur_sto = t->ov_sto_no;
  ZM_OK(drop_tmp_store(t->store_no));
  EXPECT_EQ(head->ov_sto_no, cur_sto);
  EXPECT_EQ(head->ov_blk_no, ov_pos_blk(pos));
  EXPECT_EQ(redo_log().size(), logged);
}

// Writers of one data store at once: each chain reads back as written
// while they share and replace the store's current overflow block.
TEST_F(Overflow, ConcurrentWritersOfOneStore) {
  constexpr int THREADS = 3, CHAINS = 12;
  std::vector<int64_t> pos(THREADS * CHAINS);
  std::vector<int> errs(THREADS);
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t) {
    ts.emplace_back([&, t] {
      StoThdScope thd;
      for (int c = 0; c < CHAINS; ++c) {
        Payload p(300 + (t * CHAINS + c) * 997 % 9000, t * CHAINS + c);
        try {
          pos[t * CHAINS + c] = insert_ov(sto_, p.data(), p.len);
        } catch (ZMEx &e) {
          errs[t] = e.no;
          return;
        }
      }
    });
  }
  for (auto &th : ts) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(errs[t], 0) << t;
  for (int i = 0; i < THREADS * CHAINS; ++i) {
    Payload p(300 + i * 997 % 9000, i);
    EXPECT_EQ(read(sto_, pos[i], p.len), p.str()) << i;
  }
}

}  // namespace
