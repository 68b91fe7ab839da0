// Temporary stores: numbering from 0xC0000000 with a new group after
// 65,536 records, last-in first-out reuse with the kept chunk (returned
// when another space is asked for), a record given back when no chunk can
// be had, chains, dropping (the temporary-file pool's blocks too) and
// encryption -- none of it ever logged nor written as a store record.
#include <gtest/gtest.h>

#include "storage/block/lbuff.h"
#include "storage/redo_if.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "storage_env.h"

namespace {


class TmpStores : public ::testing::Test {
 protected:
  StorageEnv env_;
  Tablespace *sys_ = nullptr, *t1_ = nullptr, *t2_ = nullptr;
  void SetUp() override {
    set_space_num(258);
    ZM_OK(sys_ = make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(t1_ = make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 16, 16));
    ZM_OK(t2_ = make_space("TEMP2", "/TEMP/TEMP2.DBF", SPACE_TEMP, 16, 16));
    ZM_OK(init_stores());
    init_lbuff_mgr(4);
    init_tmp_store_mgr();
    redo_log().clear();
    set_redo_if(RedoIf{[](void *body, uint16_t len) -> uint64_t {
                         redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
                         return redo_log().size();
                       },
                       nullptr});
  }
  void TearDown() override {
    set_redo_if(RedoIf{nullptr, nullptr});
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
    set_thd_body(THD_LBUFF_MAINT, nullptr);
  }

  Store *make(int type, int space) {
    Store *s = nullptr;
    [&] { ZM_OK(s = create_store(0, type, STO_MAJOR, 0, 0, 0, space)); }();
    return s;
  }
};

}  // namespace

TEST_F(TmpStores, Numbers_FromBaseNewGroupAfter65536) {
  EXPECT_EQ(get_store(0xC0050000u), nullptr) << "group 5 does not exist";
  Store *first = make(1, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->store_no, 0xC0000000u);
  EXPECT_EQ(first->space_id, 0);
  EXPECT_EQ(get_store(first->store_no), nullptr) << "no space yet: not found";
  EXPECT_EQ(store_state(first), STO_MAJOR);
  EXPECT_TRUE(store_is_temp(first));
  for (int i = 1; i < 65536; ++i) ASSERT_NE(make(1, 0), nullptr);
  EXPECT_EQ(tmp_store_grp_num(), 1);
  Store *next = make(1, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->store_no, 0xC0010000u) << "the 65537th record starts group 1";
  EXPECT_EQ(tmp_store_grp_num(), 2);
  next->space_id = t1_->number;   // its creator sets a space (overflow stores do)
  EXPECT_EQ(get_store(0xC0010000u), next);
  EXPECT_EQ(get_store(0xC0010001u), nullptr);
}

// The free list is last in, first out; a reused record keeps its chunk in
// the space asked for, returns it when another space is asked for, and a
// record already free is not dropped twice.
TEST_F(TmpStores, Lifo_KeptChunkReusedOrReturned) {
  Store *a = make(1, t1_->number), *b = make(1, t1_->number);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->store_no, 0xC0000000u);
  EXPECT_EQ(b->store_no, 0xC0000001u);
  EXPECT_EQ(get_store(b->store_no), b);
  int32_t chunk_a = a->chunk_no, chunk_b = b->chunk_no;
  EXPECT_NE(chunk_a, chunk_b);
  int32_t free1 = free_chunks(t1_);

  drop_tmp_store(a->store_no);
  drop_tmp_store(b->store_no);
  drop_tmp_store(b->store_no);   // already free: nothing
  EXPECT_EQ(store_state(b), STO_FREE);
  EXPECT_EQ(b->space_id, t1_->number) << "a free record keeps its chunk";
  Store *c = make(1, t1_->number);
  Store *d = make(1, -1);
  Store *e = make(1, 0);
  ASSERT_TRUE(c && d && e);
  EXPECT_EQ(c->store_no, b->store_no) << "last dropped, first reused";
  EXPECT_EQ(c->chunk_no, chunk_b);
  EXPECT_EQ(d->store_no, a->store_no);
  EXPECT_EQ(d->chunk_no, chunk_a) << "any temporary space: the kept chunk";
  EXPECT_EQ(e->store_no, 0xC0000002u) << "a record is handed out once";
  EXPECT_EQ(free_chunks(t1_), free1) << "no chunk taken for the reused records";

  // Asking for the other space returns the kept chunk to its bitmap.
  drop_tmp_store(c->store_no);
  Store *f = make(1, t2_->number);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->store_no, c->store_no);
  EXPECT_EQ(f->space_id, t2_->number);
  EXPECT_EQ(free_chunks(t1_), free1 + 1);
}

// No chunk left: error 47, and the record goes back to the front of the
// free list.
TEST_F(TmpStores, NoChunk_Error47_RecordBack) {
  // A space of 8 chunks that cannot grow: chunk 0 is its bitmap.
  Tablespace *small = nullptr;
  ZM_OK(small = make_space("TEMP3", "/TEMP/TEMP3.DBF", SPACE_TEMP, 8, 8));
  int err = 0;
  uint32_t n = 0;
  for (; !err && n < 16; ++n) err = ZM_ERR(create_store(0, 1, STO_MAJOR, 0, 0, 0, small->number));
  EXPECT_EQ(err, ERR_DISK_SPACE);
  Store *s = make(1, t1_->number);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->store_no, 0xC0000000u + n - 1) << "the record was given back";
  EXPECT_EQ(s->space_id, t1_->number);
}

// Chains: the head names its last store; dropping the chain frees every
// store, and they come back last in, first out.
TEST_F(TmpStores, Chain_AppendAndDropAll) {
  Store *h = make(1, t1_->number);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->head_tail_no, h->store_no) << "a lone head names itself";
  EXPECT_TRUE(h->copy_flags & STO_C_HEAD);
  Store *s2 = nullptr, *s3 = nullptr;
  ZM_OK(s2 = append_store(h, t1_->number));
  ZM_OK(s3 = append_store(s2, t1_->number));
  ASSERT_TRUE(s2 && s3);
  EXPECT_EQ(h->head_tail_no, s3->store_no);
  EXPECT_EQ(h->next_no, s2->store_no);
  EXPECT_EQ(s2->next_no, s3->store_no);
  EXPECT_EQ(s3->prev_no, s2->store_no);
  EXPECT_EQ(s3->head_tail_no, h->store_no);
  EXPECT_FALSE(s3->copy_flags & STO_C_HEAD);
  EXPECT_EQ(store_type(s3), 1);
  drop_tmp_stores(h->store_no);
  for (Store *s : {h, s2, s3}) EXPECT_EQ(store_state(s), STO_FREE);
  EXPECT_EQ(make(1, t1_->number)->store_no, s3->store_no);
  EXPECT_EQ(make(1, t1_->number)->store_no, s2->store_no);
  EXPECT_EQ(make(1, t1_->number)->store_no, h->store_no);
}

// A temporary-file store's blocks leave the temporary-file pool when it
// is dropped; a data-type store's blocks leave the shared pool.
TEST_F(TmpStores, Drop_YieldsBlocksOfBothPools) {
  Store *f = make(5, t1_->number);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(store_type(f), 5);
  Buffer *b = lock_space_lbuff(f->space_id, lbuff_blk_no(f, 1), 2, BUFF_NEW);
  ASSERT_NE(b, nullptr);
  unlock_lbuff(b, 1);
  int64_t total, free0, dirty, lru0;
  get_lbuff_info(&total, &free0, &dirty, &lru0);
  EXPECT_EQ(lru0, 1);
  drop_tmp_store(f->store_no);
  int64_t free1, lru1;
  get_lbuff_info(&total, &free1, &dirty, &lru1);
  EXPECT_EQ(lru1, 0);
  EXPECT_EQ(free1, free0 + 1);
  EXPECT_EQ(dirty, 0) << "dropped unwritten";

  Store *d = make(1, t1_->number);
  ASSERT_NE(d, nullptr);
  uint32_t first = (uint32_t)((int64_t)d->chunk_no * blks_per_chunk());
  Buffer *sb = lock_space_buff(d->space_id, first, 1, 0);
  ASSERT_NE(sb, nullptr) << "creation formatted the first block";
  unlock_buff(sb, 1, false);
  // Buffers in use (owned less free): the pool's memory thread may borrow
  // or give back free buffers meanwhile, which moves both counts alike.
  int64_t owned0, fr0, dr, lr;
  get_buffer_info(&owned0, &fr0, &dr, &lr);
  drop_tmp_store(d->store_no);
  int64_t owned1, fr1;
  get_buffer_info(&owned1, &fr1, &dr, &lr);
  EXPECT_EQ(owned1 - fr1, owned0 - fr0 - 1) << "the first block left the shared pool";
}

// Creating, appending, encrypting and dropping temporary stores neither
// logs anything nor writes a store record to the system space.
TEST_F(TmpStores, NeverLoggedNorSaved) {
  flush_all_buffs();
  std::string sys_file = env_.os("XHOME/CATA/LSYS1.SYS");
  std::string before = read_file(sys_file);
  Store *h = make(1, t1_->number);
  Store *f = make(5, t2_->number);
  ASSERT_TRUE(h && f);
  Store *n = nullptr;
  ZM_OK(n = append_store(h, -1));
  ASSERT_NE(n, nullptr);
  h->hot_blk_no = 0;
  ZM_OK(encry_tmp_store(h->store_no, 0));
  EXPECT_EQ(h->encry_id, 0);
  save_store_ctl(h, true, true);
  drop_tmp_stores(h->store_no);
  drop_tmp_store(f->store_no);
  flush_all_buffs();
  EXPECT_TRUE(redo_log().empty()) << redo_log().size() << " records, first kind "
                                  << (redo_log().empty() ? -1 : redo_kind(redo_log()[0].data()));
  EXPECT_EQ(read_file(sys_file), before) << "no record written to the system space";
}

// Changing the encryptor marks every used block (byte 11) and the record.
TEST_F(TmpStores, Encryptor_MarksUsedBlocks) {
  Store *s = make(1, t1_->number);
  ASSERT_NE(s, nullptr);
  s->hot_blk_no = 2;
  ZM_OK(encry_tmp_store(s->store_no, 3));
  EXPECT_EQ(s->encry_id, 3);
  uint32_t first = (uint32_t)((int64_t)s->chunk_no * blks_per_chunk());
  for (uint32_t i = 0; i < 4; ++i) {
    Buffer *b = lock_space_buff(s->space_id, first + i, 1, BUFF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(blk_encryptor(b->data), i <= 2 ? 3 : 0) << i;
    unlock_buff(b, 1, false);
  }
  // Dropped unwritten: no encrypted image is ever written.
  drop_tmp_store(s->store_no);
  EXPECT_TRUE(redo_log().empty());
}
