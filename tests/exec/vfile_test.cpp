// Spill files over temporary stores: records across unit and chunk ends
// both ways, seeking, the framings' end and damage rules, the cleanup
// list, a cancelled statement stopping a spill loop. Chunks are 1 MiB
// here: four 256 KiB units.
#include <gtest/gtest.h>

#include "exec/vfile.h"
#include "runtime/held_res.h"
#include "storage/block/lbuff.h"
#include "storage/sto_thd.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "types/zm_var.h"
#include "storage/storage_env.h"
#include "tests/exec/setup_trans.h"

namespace {

class VFileTest : public ::testing::Test {
 protected:
  StorageEnv env_;
  SetupTrans trans_;
  void SetUp() override {
    trans_.take();
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 8, 64));
    ZM_OK(init_stores());
    init_lbuff_mgr(8);
    init_tmp_store_mgr();
  }
  void TearDown() override {
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
    set_thd_body(THD_LBUFF_MAINT, nullptr);
    trans_.give();
  }
  // A row image of `len` bytes whose bytes tell their record and place.
  static std::vector<uint8_t> image(int rec, int len) {
    std::vector<uint8_t> v((size_t)len);
    for (int i = 0; i < len; ++i) v[(size_t)i] = (uint8_t)(rec * 31 + i);
    return v;
  }
  static std::vector<uint8_t> cell_bytes(const ZMVar &v) {
    return std::vector<uint8_t>((const uint8_t *)var_ptr(&v), (const uint8_t *)var_ptr(&v) + var_len(&v));
  }
  // Writes a double-length record of raw bytes (the row writers take images).
  static int64_t put(VFile *f, const std::vector<uint8_t> &img, bool twice) {
    int64_t at = f->pos;
    uint16_t l = (uint16_t)img.size();
    vf_write(f, &l, 2);
    vf_write(f, img.data(), (int64_t)img.size());
    if (twice) vf_write(f, &l, 2);
    return at;
  }
};

TEST_F(VFileTest, Records_AcrossUnitsAndChunks_BothWays) {
  VFile *f = nullptr;
  ZM_OK(f = create_vfile(true));
  // Records of 60,000 bytes: many straddle a unit end, some a chunk end.
  const int n = 40, len = 60000;
  std::vector<int64_t> at;
  ZM_OK(for (int i = 0; i < n; ++i) at.push_back(put(f, image(i, len), true)));
  EXPECT_EQ(f->length, (int64_t)n * (len + 4));
  EXPECT_GT(f->capacity, f->length);
  ZMVar v{};
  vf_seek(f, 0, 0);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(vf_read_row(f, &v), 1) << i;
    ASSERT_EQ(cell_bytes(v), image(i, len)) << i;
  }
  EXPECT_EQ(vf_read_row(f, &v), 0);  // the end
  for (int i = n - 1; i >= 0; --i) {
    ASSERT_EQ(vf_back_read_row(f, &v), 1) << i;
    ASSERT_EQ(cell_bytes(v), image(i, len)) << i;
    ASSERT_EQ(f->pos, at[(size_t)i]);
  }
  EXPECT_EQ(f->pos, 0);
  EXPECT_EQ(vf_back_read_row(f, &v), 0);
  // Skipping by positions.
  EXPECT_EQ(vf_skip_row(f, at[3], 1), at[4]);
  EXPECT_EQ(vf_skip_row(f, at[4], -1), at[3]);
  EXPECT_EQ(vf_skip_row(f, 0, -1), -1);
  EXPECT_EQ(vf_skip_row(f, f->length, 1), -1);
  vf_release_buff(f);
  var_release(&v);
  delete_vfile(f);
}

TEST_F(VFileTest, SingleLength_PreadAndCellBuffer) {
  VFile *f = create_vfile(true);
  std::vector<int64_t> at;
  for (int len : {8, 9, 30, 5}) at.push_back(put(f, image(len, len), false));
  ZMVar v{};
  ASSERT_EQ(vf_pread_row(f, at[0], &v), 1);
  EXPECT_FALSE(v.len & VF_OUT_OF_LINE);  // 8 bytes in the data word
  EXPECT_EQ(cell_bytes(v), image(8, 8));
  ASSERT_EQ(vf_read_row1(f, &v), 1);
  EXPECT_TRUE(v.len & VF_OUT_OF_LINE);
  EXPECT_EQ(var_cap(&v), 9u);  // exactly L at first
  ASSERT_EQ(vf_read_row1(f, &v), 1);
  EXPECT_EQ(var_cap(&v), 60u);  // grown to twice L
  EXPECT_EQ(cell_bytes(v), image(30, 30));
  EXPECT_EQ(vf_skip_row1(f, at[1], 1), at[2]);
  ASSERT_EQ(vf_pread_row(f, at[3], &v), 1);
  EXPECT_EQ(cell_bytes(v), image(5, 5));
  ZMVar before = v;
  EXPECT_EQ(vf_read_row1(f, &v), 0);  // the end leaves the cell alone
  EXPECT_EQ(v.len, before.len);
  var_release(&v);
  vf_release_buff(f);
  delete_vfile(f);
}

TEST_F(VFileTest, Seek_ClampsAndWriteToChunkEnd) {
  VFile *f = create_vfile(true);
  std::vector<uint8_t> fill((size_t)g_chunk_size, 7);
  vf_write(f, fill.data(), (int64_t)fill.size());  // exactly one chunk
  EXPECT_EQ(f->length, g_chunk_size);
  EXPECT_EQ(f->capacity, 2 * g_chunk_size);  // the next chunk came first
  uint8_t b = 9;
  vf_write(f, &b, 1);  // offset 0 of the second chunk
  EXPECT_EQ(vf_seek(f, 5, 2), f->length);
  EXPECT_EQ(vf_seek(f, -10, 0), 0);
  EXPECT_EQ(vf_seek(f, g_chunk_size, 1), g_chunk_size);
  EXPECT_EQ(vf_seek(f, 3, 7), g_chunk_size);  // unknown whence
  uint8_t got = 0;
  EXPECT_EQ(vf_read(f, &got, 4), 1);  // only what is there
  EXPECT_EQ(got, 9);
  EXPECT_EQ(vf_read(f, &got, 1), 0);
  vf_seek(f, g_chunk_size - 1, 0);
  EXPECT_EQ(vf_read(f, &got, 1), 1);
  EXPECT_EQ(got, 7);
  vf_release_buff(f);
  delete_vfile(f);
}

// A cancelled statement's spill stops at the next unit it takes, writing
// or reading (error 1 at level 4, the code taken); the file can still be
// deleted.
TEST_F(VFileTest, Cancelled_StopsAtTheNextUnit) {
  std::atomic<int32_t> &code = sto_thd(curr_thd)->cancel_code;
  VFile *f = create_vfile(true);
  std::vector<uint8_t> part(100000, 3);
  ZM_OK(vf_write(f, part.data(), (int64_t)part.size()));
  code = CANCEL_KILLED;
  ZM_OK(vf_write(f, part.data(), (int64_t)part.size()));  // still in the unit it holds
  EXPECT_EQ(ZM_ERR(vf_write(f, part.data(), (int64_t)part.size())), ERR_ABORT);
  EXPECT_EQ(code.load(), 0);
  vf_seek(f, 0, 0);
  vf_release_buff(f);
  code = CANCEL_KILLED;
  uint8_t b[16];
  EXPECT_EQ(ZM_ERR(vf_read(f, b, sizeof b)), ERR_ABORT);
  EXPECT_EQ(code.load(), 0);
  ZM_OK(vf_read(f, b, sizeof b));
  EXPECT_EQ(b[0], 3);
  vf_release_buff(f);
  delete_vfile(f);
}

// A length that disagrees or runs past the end is damage, not the end.
TEST_F(VFileTest, DamagedFraming_Raises) {
  VFile *f = create_vfile(true);
  uint16_t l = 10, other = 11;
  uint8_t body[10] = {};
  vf_write(f, &l, 2);
  vf_write(f, body, 10);
  vf_write(f, &other, 2);
  ZMVar v{};
  vf_seek(f, 0, 0);
  EXPECT_EQ(ZM_ERR(vf_read_row(f, &v)), ERR_TUP_DATA);
  EXPECT_EQ(ZM_ERR(vf_back_read_row(f, &v)), ERR_TUP_DATA);
  uint16_t big = 500;
  vf_seek(f, 0, 2);
  int64_t at = f->pos;
  vf_write(f, &big, 2);
  EXPECT_EQ(ZM_ERR(vf_pread_row(f, at, &v)), ERR_TUP_DATA);
  uint16_t zero = 0;
  vf_seek(f, at, 0);
  vf_write(f, &zero, 2);
  EXPECT_EQ(vf_pread_row(f, at, &v), 0);  // a 0 length: no record follows
  var_release(&v);
  vf_release_buff(f);
  delete_vfile(f);
}

// A file its owner forgot goes once when the request's list is run; one
// deleted by its owner is not on the list any more.
TEST_F(VFileTest, CleanupList_DeletesOnce) {
  VFile *kept = create_vfile(true);
  VFile *forgotten = create_vfile(true);
  uint32_t no = forgotten->store_no;
  uint8_t b = 1;
  vf_write(forgotten, &b, 1);
  vf_release_buff(forgotten);
  delete_vfile(kept);
  ASSERT_EQ(store_state(get_store(no)), STO_MAJOR);
  run_held_res(curr_thd);
  EXPECT_EQ(store_state(get_store(no)), STO_FREE);
  EXPECT_EQ(curr_thd->res_list.next, &curr_thd->res_list);
  // The free list is last in, first out: the next file takes the record
  // back, which a second drop of the same record would have broken.
  VFile *again = create_vfile(true);
  EXPECT_EQ(again->store_no, no);
  delete_vfile(again);
}

}  // namespace
