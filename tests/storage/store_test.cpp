// Local stores: record placement in the system space, a new database's
// free list, creation (numbers, chunks, the kept chunk of a reused record,
// a new batch when the list is empty), chains, emptying, encryption,
// loading back, copy states and counters, and replay of the store records.
#include <gtest/gtest.h>

#include "storage/redo_if.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"
#include "storage_env.h"

namespace {


class Stores : public ::testing::Test {
 protected:
  StorageEnv env_;
  Tablespace *sys_ = nullptr, *d1_ = nullptr, *d2_ = nullptr;
  void SetUp() override {
    set_space_num(258);
    ZM_OK(sys_ = make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(d1_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 32, -1, 8));
    ZM_OK(d2_ = make_space("DATA2", "/DATA/DATA2.DBF", SPACE_DATA, 32, -1, 8));
    redo_log().clear();
    set_redo_if(RedoIf{[](void *body, uint16_t len) -> uint64_t {
                         redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
                         return redo_log().size();
                       },
                       nullptr});
    ZM_OK(init_stores());
  }
  void TearDown() override { set_redo_if(RedoIf{nullptr, nullptr}); }

  int kinds(uint16_t kind) {
    int n = 0;
    for (auto &r : redo_log()) n += redo_kind(r.data()) == kind;
    return n;
  }
  // The 80 bytes of a record as its block holds them on disk.
  Store on_disk(uint32_t no) {
    flush_all_buffs();
    int R = store_recs_per_blk();
    int fd = -1;
    int64_t pos = get_blk_fpos(sys_->number, (int)(no / (uint32_t)R), &fd);
    Store s;
    EXPECT_EQ(pread(fd, &s, 80, pos + 12 + (no % (uint32_t)R) * 80), 80);
    return s;
  }
  // Puts a record back on the free list (a drop would).
  void make_free(Store *s) {
    set_state_bits(s, STO_FREE);
    Store *head = store_rec(2);
    s->next_no = head->next_no;
    head->next_no = s->store_no;
    ++free_store_num;
  }
};

}  // namespace

// A creation's records are left to the write-back: the creating thread
// neither waits for the log nor writes their block through (replaying the
// creation record installs them), while a save with write-through does
// both; the write-back puts the new records on disk.
TEST_F(Stores, Create_RecordsLeftToTheWriteBack) {
  static thread_local bool counting = false;
  static int waits = 0;
  auto keep = [](void *body, uint16_t len) -> uint64_t {
    redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
    return redo_log().size();
  };
  set_redo_if(RedoIf{keep,
                     [](uint64_t) -> uint64_t {
                       if (counting) ++waits;
                       return 0;
                     },
                     [](uint64_t) {
                       if (counting) ++waits;
                       return true;
                     }});
  counting = true;
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, d1_->number));
  const int after_create = waits;
  ZM_OK(save_store_ctl(s, true, true));
  const int after_save = waits;
  counting = false;
  EXPECT_EQ(after_create, 0) << "the creation waited for the log on its thread";
  EXPECT_GT(after_save, 0) << "a write-through save waits for its redo";
  EXPECT_EQ(kinds(11), 1);
  EXPECT_EQ(on_disk(s->store_no).chunk_no, s->chunk_no);
  EXPECT_EQ(on_disk(2).next_no, store_rec(2)->next_no) << "the free list's head";
}

TEST_F(Stores, Placement_102RecordsPerBlock) {
  EXPECT_EQ(store_recs_per_blk(), 102);
  EXPECT_EQ(on_disk(101).store_no, 101u);
  EXPECT_EQ(on_disk(102).store_no, 102u);
  flush_all_buffs();
  int fd = -1;
  int64_t b0 = get_blk_fpos(sys_->number, 0, &fd);
  int64_t b1 = get_blk_fpos(sys_->number, 1, &fd);
  uint32_t no = 0;
  ASSERT_EQ(pread(fd, &no, 4, b0 + 12 + 101 * 80), 4);
  EXPECT_EQ(no, 101u) << "store 101: last record of block 0";
  ASSERT_EQ(pread(fd, &no, 4, b1 + 12), 4);
  EXPECT_EQ(no, 102u) << "store 102: first record of block 1, byte 12";
}

TEST_F(Stores, NewDatabase_FreeListAndFirstStores) {
  EXPECT_EQ(free_store_num, 65533);
  EXPECT_EQ(store_rec(2)->next_no, 3u);
  EXPECT_EQ(store_rec(65535)->next_no, 0u);
  EXPECT_EQ(kinds(13), 65536) << "every record saved with its redo";
  redo_log().clear();
  std::vector<uint32_t> got;
  for (int i = 0; i < 32; ++i) {
    Store *s = nullptr;
    ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
    got.push_back(s->store_no);
  }
  EXPECT_EQ(got.front(), 3u);
  EXPECT_EQ(got.back(), 34u);
  EXPECT_EQ(free_store_num, 65533 - 32);
  EXPECT_EQ(kinds(11), 32);
  Store *s = get_store(3);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->copy_flags & STO_C_HEAD);
  EXPECT_EQ(store_state(s), STO_MAJOR);
  EXPECT_EQ(s->hot_blk_no, -1);
  EXPECT_EQ(s->lsn, 1u);
  EXPECT_GE(s->chunk_no, 1);
  Store d = on_disk(3);
  EXPECT_EQ(d.space_id, s->space_id);
  EXPECT_EQ(d.chunk_no, s->chunk_no);
  // The chunks went round robin over the two data spaces.
  EXPECT_NE(get_store(3)->space_id, get_store(4)->space_id);
}

TEST_F(Stores, SpaceZero_NoChunkNotFound) {
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, 0));
  EXPECT_EQ(s->space_id, 0);
  EXPECT_EQ(get_store(s->store_no), nullptr) << "not live until its creator sets a space";
  s->space_id = d1_->number;
  save_store_ctl(s, true, true);
  EXPECT_EQ(get_store(s->store_no), s);
  EXPECT_EQ(get_store(0x20000), nullptr) << "batch never made";
  static Store tmp = {};
  tmp.store_no = 0xC0000000u;
  set_tmp_store_if(TmpStoreIf{[](uint32_t no) { return no == 0xC0000000u ? &tmp : (Store *)nullptr; }, nullptr,
                              nullptr});
  EXPECT_EQ(get_store(0xC0000000u), &tmp);
  set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
  EXPECT_EQ(ZM_ERR(create_store(0, 1, STO_MAJOR, 0, 0, 0, -1)), ERR_NO_SUPPORT)
      << "no temporary stores without their manager";
}

TEST_F(Stores, KeptChunk_ReturnedOrReused) {
  struct Case {
    const char *id;
    bool ask_other;   // ask for the other data space
    bool reused;
  } cases[] = {{"same space", false, true}, {"any space", false, true}, {"other space", true, false}};
  for (const Case &c : cases) {
    Store *s = nullptr;
    ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, d1_->number));
    int chunk = s->chunk_no;
    int d1_free = free_chunks(d1_);
    make_free(s);
    int ask = c.ask_other ? d2_->number : (std::string(c.id) == "any space" ? -1 : d1_->number);
    Store *t = nullptr;
    ZM_OK(t = create_store(0, 0, STO_MAJOR, 0, 0, 0, ask));
    EXPECT_EQ(t->store_no, s->store_no) << c.id << ": the freed record first";
    if (c.reused) {
      EXPECT_EQ(t->space_id, d1_->number) << c.id;
      EXPECT_EQ(t->chunk_no, chunk) << c.id;
      EXPECT_EQ(free_chunks(d1_), d1_free) << c.id;
    } else {
      EXPECT_EQ(t->space_id, d2_->number) << c.id;
      EXPECT_EQ(free_chunks(d1_), d1_free + 1) << c.id << ": chunk given back";
    }
  }
}

// No chunk in the space asked for: the record keeps the chunk of its
// earlier life, in memory, on disk and in its space's bitmap, so a later
// creation can still reuse it and nobody else is handed it meanwhile.
TEST_F(Stores, KeptChunk_StaysWhenAskedSpaceIsFull) {
  Tablespace *full = nullptr;
  // Bounded, and too few free chunks to be scanned before it would grow.
  auto_extend_dfile = false;
  ZM_OK(full = make_space("DATA3", "/DATA/DATA3.DBF", SPACE_DATA, 8, 8, 1));
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, d1_->number));
  int chunk = s->chunk_no;
  make_free(s);
  save_store_ctl(s, true, true);
  int d1_free = free_chunks(d1_);
  EXPECT_EQ(ZM_ERR(create_store(0, 0, STO_MAJOR, 0, 0, 0, full->number)), ERR_DISK_SPACE);
  EXPECT_EQ(free_chunks(d1_), d1_free) << "chunk not given back";
  EXPECT_EQ(store_rec(s->store_no)->space_id, d1_->number);
  EXPECT_EQ(store_rec(s->store_no)->chunk_no, chunk);
  EXPECT_EQ(on_disk(s->store_no).chunk_no, chunk);
  Store *t = nullptr;
  ZM_OK(t = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
  EXPECT_EQ(t->store_no, s->store_no);
  EXPECT_EQ(t->chunk_no, chunk) << "reused";
}

TEST_F(Stores, EmptyFreeList_AddsOneBatch) {
  Store *head = store_rec(2);
  head->next_no = 0;   // every record taken
  int before = free_store_num;
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
  EXPECT_EQ(s->store_no, 65536u);
  EXPECT_EQ(store_batch_num, 2);
  EXPECT_EQ(free_store_num, before + 65536 - 1);
  EXPECT_EQ(store_rec(2)->next_no, 65537u);
  EXPECT_GE(sys_->total_chunks, 11) << "the system space grew for 1,285 blocks";
  int chunk = s->chunk_no;
  reload_stores();   // s is gone with the old batches
  ASSERT_NE(get_store(65536), nullptr) << "batch 1 read back from disk";
  EXPECT_EQ(get_store(65536)->chunk_no, chunk);
  EXPECT_EQ(store_rec(65600)->next_no, 65601u);
}

// The memory of a new batch is taken under the batch table's lock; when
// it cannot be had, the error leaves and the lock is free again.
TEST_F(Stores, BatchMemoryFails_TableLockReleased) {
  auto alloc = cata_mem_ctx.alloc;
  cata_mem_ctx.alloc = [](MemCtx *, uint32_t) -> void * { return nullptr; };
  int err = ZM_ERR(ensure_batch(9));
  cata_mem_ctx.alloc = alloc;
  EXPECT_EQ(err, ERR_MEM_ALLOC);
  EXPECT_EQ(store_rec(9u << 16), nullptr) << "no batch published";
  bool free = store_tab_spin.try_lock();
  if (free) store_tab_spin.unlock();
  EXPECT_TRUE(free) << "store_tab_spin left held";
  ZM_OK(ensure_batch(9));
  EXPECT_NE(store_rec(9u << 16), nullptr);
}

TEST_F(Stores, Chain_AppendBehindLastFromMiddle) {
  Store *h = nullptr;
  ZM_OK(h = create_store(9, 0, STO_MAJOR, 0, 0, 0, -1));
  Store *m = nullptr, *l = nullptr;
  ZM_OK(m = append_store(h, -1));
  ZM_OK(l = append_store(m, -1));
  EXPECT_EQ(l->prev_no, m->store_no);
  EXPECT_EQ(l->head_tail_no, h->store_no);
  EXPECT_EQ(h->head_tail_no, l->store_no);
  EXPECT_EQ(m->next_no, l->store_no);
  EXPECT_FALSE(l->copy_flags & STO_C_HEAD);
  EXPECT_EQ(seek_store(h, 3), l) << "stops at the end of the chain";
  EXPECT_EQ(seek_store(l, -1), m);
  EXPECT_EQ(seek_store(h, 0), h);
  EXPECT_EQ(on_disk(h->store_no).head_tail_no, l->store_no);
}

TEST_F(Stores, ZeroAndEncrypt) {
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
  s->hot_blk_no = 2;
  s->row_num = 5;
  redo_log().clear();
  encry_store(s->store_no, 7);
  EXPECT_EQ(s->encry_id, 7);
  EXPECT_EQ(kinds(83), 3) << "one record per block in use";
  for (int b = 0; b <= 2; ++b) {
    Buffer *buf = lock_store_data_blk(s, b, 0);
    EXPECT_EQ(blk_encryptor(buf->data), 7) << b;
    set_blk_encryptor(buf->data, 0);   // keep the test's blocks plain on disk
    unlock_buff(buf, 1, true);
  }
  s->hot_blk_no = -1;
  redo_log().clear();
  encry_store(s->store_no, 0);
  EXPECT_EQ(kinds(83), 0) << "no block in use: only the record";

  s->hot_blk_no = 4;
  uint64_t lsn = s->lsn;
  zero_store(s->store_no);
  EXPECT_EQ(s->lsn, lsn + 1);
  EXPECT_EQ(s->hot_blk_no, -1);
  EXPECT_EQ(s->row_num, 0);
  EXPECT_EQ(kinds(12), 1);
  uint64_t pos12 = 0;
  for (size_t i = 0; i < redo_log().size(); ++i)
    if (redo_kind(redo_log()[i].data()) == 12) pos12 = i + 1;
  Buffer *first = lock_store_data_blk(s, 0, 0);
  EXPECT_EQ(blk_version(first->data), s->lsn);
  EXPECT_GE(first->redo_pos, pos12) << "the emptied block waits for its redo record";
  unlock_buff(first, 1, false);
}

TEST_F(Stores, Load_ExpectedNumbersDupMaskTempRecords) {
  Store *s = nullptr;
  ZM_OK(s = create_store(5, 0, STO_MAJOR, 0, 0, 0, -1));
  s->dup_mask = 0xF0F0;
  save_store_ctl(s, true, true);
  // A temporary record, numbered and typed as create_store makes them.
  Store tmp = {};
  tmp.store_no = TMP_STORE_BASE + 200;
  tmp.store_flags = STO_F_TEMP | STO_MAJOR << 5;
  tmp.row_num = 99;
  redo_log().clear();
  ZM_OK(save_store_ctl(&tmp, true, true));
  EXPECT_TRUE(redo_log().empty()) << "temporary records are neither logged nor written";
  // Record 50 damaged on disk: loading stops until 50 turns up again.
  Buffer *b = lock_store_blk(50);
  uint32_t bad = 4711;
  memcpy(blk_bytes(b->data) + 12 + 50 * 80, &bad, 4);
  unlock_buff(b, 1, true);
  flush_all_buffs();
  uint32_t sno = s->store_no;
  reload_stores();
  EXPECT_EQ(store_rec(sno)->dup_mask, 0u) << "dup_mask is not on disk";
  EXPECT_EQ(store_rec(49)->store_no, 49u);
  EXPECT_EQ(store_rec(50)->store_no, 0u);
  EXPECT_EQ(store_rec(51)->store_no, 0u);
}

TEST_F(Stores, StatesMirrorsAndCounters) {
  Store *a = nullptr, *b = nullptr;
  ZM_OK(a = create_store(10, 0, STO_MAJOR, 0, 0, 0, -1));
  ZM_OK(b = create_store(11, 0, STO_MIRROR, 0, 0, 0, -1));
  EXPECT_EQ(get_store_num(), 2);
  EXPECT_EQ(get_major_num(), 1);
  set_store_state(b->store_no, STO_MAJOR);
  EXPECT_EQ(get_major_num(), 2);
  set_store_state(a->store_no, STO_DROPPED);
  EXPECT_EQ(get_store_num(), 1);
  EXPECT_EQ(get_major_num(), 1);
  // Copies on nodes 1 (this node, mirror), 2 (major) and 3 (mirror).
  uint16_t nodes[3] = {1, 2, 3};
  uint32_t stores[3] = {b->store_no, 70, 80};
  int states = STO_MIRROR | STO_MAJOR << 2 | STO_MIRROR << 4;
  set_store_mirror(b->store_no, states, nodes, stores, 0xFF);
  EXPECT_EQ(store_state(b), STO_MIRROR);
  EXPECT_EQ(b->dup_mask, 0u) << "a mirror sends nothing";
  EXPECT_EQ(b->mirror_nid1, 2);
  EXPECT_EQ(b->mirror_sto1, 70u);
  EXPECT_EQ(b->mirror_nid2, 3);
  EXPECT_EQ(b->copy_flags & 0x0F, 2 | 2 << 2) << "a major copy is recorded as 2";
  EXPECT_EQ(get_major_num(), 0);
  set_store_mirror(b->store_no, STO_MAJOR | STO_MIRROR << 2, nodes, stores, 0x6);
  EXPECT_EQ(b->dup_mask, 0x6u);
  EXPECT_TRUE(remove_dup_mask(b->store_no, 2));
  EXPECT_EQ(b->dup_mask, 0x4u);
  EXPECT_FALSE(remove_dup_mask(99999, 0));
  statistics_store_num();
  EXPECT_EQ(droped_store_num, 1);
  EXPECT_EQ(free_store_num, 65533 - 2);
  EXPECT_TRUE(b->copy_flags & STO_C_UNCONFIRMED);
}

TEST_F(Stores, FlushCountersAndReplay) {
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
  s->row_num = 12;
  s->del_num = 3;
  s->lsn = 40;
  s->store_flags |= STO_F_CHANGED;
  redo_log().clear();
  flush_store_ctls(true);
  EXPECT_EQ(kinds(16), 1);
  EXPECT_EQ(on_disk(s->store_no).row_num, 12);
  EXPECT_FALSE(s->store_flags & STO_F_CHANGED);
  auto lsn_rec = redo_log()[0];

  // Replay puts logged images back into memory and onto disk.
  uint32_t no = s->store_no;
  s->row_num = 0;
  s->lsn = 1;
  EXPECT_EQ(redo_store_lsn(lsn_rec.data()), 1);
  EXPECT_EQ(s->row_num, 12);
  EXPECT_EQ(s->lsn, 40u);
  Store img = *s;
  img.hot_blk_no = 9;
  std::vector<uint8_t> k13(96, 0);
  redo_set_kind(k13.data(), 13);
  memcpy(k13.data() + 16, &img, 80);
  EXPECT_EQ(redo_store_info1(k13.data()), 1);
  EXPECT_EQ(store_rec(no)->hot_blk_no, 9);
  EXPECT_EQ(on_disk(no).hot_blk_no, 9);
  // An image copied before a change's version was taken, logged after
  // that change's record: the record goes in, the counter stays.
  s->lsn = 55;
  img.hot_blk_no = 10;
  memcpy(k13.data() + 16, &img, 80);
  EXPECT_EQ(redo_store_info1(k13.data()), 1);
  EXPECT_EQ(s->hot_blk_no, 10);
  EXPECT_EQ(s->lsn, 55u) << "replay never lowers the counter";
  EXPECT_EQ(on_disk(no).lsn, 55u);
  // Another store in the slot (another chunk) takes the image's counter.
  s->lsn = 70;
  s->chunk_no = img.chunk_no + 1;
  EXPECT_EQ(redo_store_info1(k13.data()), 1);
  EXPECT_EQ(s->lsn, 40u);
  // Kind 13 for a store of an absent batch makes the batch.
  Store far = {};
  far.store_no = 65536 + 5;   // its block is inside the system space
  memcpy(k13.data() + 16, &far, 80);
  EXPECT_EQ(redo_store_info1(k13.data()), 1);
  EXPECT_NE(store_rec(far.store_no), nullptr);
  EXPECT_EQ(store_batch_num, 2);
  // Kind 12 on an absent batch answers 0.
  std::vector<uint8_t> k12(20, 0);
  redo_set_kind(k12.data(), 12);
  uint32_t none = 9 * 65536;
  memcpy(k12.data() + 16, &none, 4);
  EXPECT_EQ(redo_zero_store(k12.data()), 0);
  // Kind 18: a whole block image.
  std::vector<uint8_t> image(8192, 0x5C);
  s->hot_blk_no = 0;
  uint64_t pos = xlog_reg_copy_blk(no, 1, (const Block *)image.data());
  EXPECT_GT(pos, 0u);
  auto k18 = redo_log().back();
  EXPECT_EQ(k18.size(), 8192u + 28);
  EXPECT_EQ(redo_copy_blk(k18.data()), 1);
  Buffer *b = lock_store_data_blk(s, 1, 0);
  EXPECT_EQ(blk_bytes(b->data)[4000], 0x5C);
  unlock_buff(b, 1, false);
}

// A control block written through at release carries a valid checksum:
// with checksums on it must read back (it would fail with a stale one).
TEST(StoresCrc, WriteThrough_ReadsBackWithChecksumsOn) {
  StorageOpts o;
  o.crc = true;
  StorageEnv env(o);
  Tablespace *sys = nullptr;
  set_space_num(258);
  ZM_OK(sys = make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
  ZM_OK(make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 32, -1, 8));
  ZM_OK(init_stores());
  Store *s = nullptr;
  ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
  ZM_OK(save_store_ctl(s, false, true));
  uint32_t blk = s->store_no / (uint32_t)store_recs_per_blk();
  // Only the image written through at release is on disk.
  clr_buff_dirty((uint32_t)sys->number, blk);
  yield_buff((uint32_t)sys->number, blk);
  Buffer *r = lock_space_buff((uint32_t)sys->number, blk, 1, 0);
  ASSERT_NE(r, nullptr);
  Store back;
  memcpy(&back, blk_bytes(r->data) + 12 + (s->store_no % 102) * 80, 80);
  EXPECT_EQ(back.chunk_no, s->chunk_no);
  unlock_buff(r, 1, false);
}

TEST_F(Stores, Replay_CreationChainAndEncryptor) {
  Store *h = nullptr, *n = nullptr;
  ZM_OK(h = create_store(0, 0, STO_MAJOR, 0, 0, 0, -1));
  ZM_OK(n = append_store(h, -1));
  h->hot_blk_no = 0;
  std::vector<uint8_t> cre, chain;
  for (auto &r : redo_log()) {
    if (redo_kind(r.data()) == 11) cre = r;
    if (redo_kind(r.data()) == 15) chain = r;
  }
  ASSERT_EQ(cre.size(), 176u);
  ASSERT_EQ(chain.size(), 256u);
  // Dirty the new store's first block, then replay its creation.
  Buffer *b = lock_store_data_blk(n, 0, 0);
  blk_bytes(b->data)[500] = 9;
  unlock_buff(b, 1, true);
  uint32_t nno = n->store_no;
  n->head_tail_no = 12345;
  EXPECT_EQ(redo_cre_store(cre.data()), 1);
  EXPECT_EQ(store_rec(nno)->head_tail_no, h->store_no) << "image as created";
  b = lock_store_data_blk(n, 0, 0);
  EXPECT_EQ(blk_bytes(b->data)[500], 0) << "first block zeroed again";
  unlock_buff(b, 1, false);
  EXPECT_EQ(redo_store_info3(chain.data()), 1);
  EXPECT_EQ(store_rec(nno)->head_tail_no, h->store_no);
  EXPECT_EQ(h->head_tail_no, nno);
  h->hot_blk_no = 0;
  // Kind 83 sets the block's encryptor; past hot_blk_no it answers 0.
  std::vector<uint8_t> k83(28, 0);
  redo_set_kind(k83.data(), 83);
  uint32_t hno = h->store_no;
  int32_t id = 4;
  memcpy(k83.data() + 16, &hno, 4);
  memcpy(k83.data() + 24, &id, 4);
  EXPECT_EQ(redo_encry_blk(k83.data()), 1);
  b = lock_store_data_blk(h, 0, 0);
  EXPECT_EQ(blk_encryptor(b->data), 4);
  set_blk_encryptor(b->data, 0);
  unlock_buff(b, 1, true);
  int16_t far = 5;
  memcpy(k83.data() + 20, &far, 2);
  EXPECT_EQ(redo_encry_blk(k83.data()), 0);
}
