// Free-chunk bitmaps: the format of a new space with its redo records,
// growth, whole-byte scanning, growth before allocation and falling over
// to the next space, round robin, freeing (also of a free chunk), the
// recount after a crash, and replay of the five record kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage/redo_if.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/chunk_int.h"
#include "storage_env.h"

namespace {


class Chunks : public ::testing::Test {
 protected:
  StorageEnv env_;
  void SetUp() override {
    redo_log().clear();
    set_redo_if(RedoIf{[](void *body, uint16_t len) -> uint64_t {
                         redo_log().emplace_back((uint8_t *)body, (uint8_t *)body + len);
                         return redo_log().size();
                       },
                       nullptr});
  }
  void TearDown() override { set_redo_if(RedoIf{nullptr, nullptr}); }

  // (units, free units) of bitmap block j as stored in the block.
  std::pair<int, int> blk_counts(Tablespace *ts, int j) {
    Buffer *b = lock_space_buff(ts->number, (uint32_t)j, 1, 0);
    std::pair<int, int> r{bmp_units(b->data), bmp_free(b->data)};
    unlock_buff(b, 1, false);
    return r;
  }
  int kinds(uint16_t kind) {
    int n = 0;
    for (auto &r : redo_log()) n += redo_kind(r.data()) == kind;
    return n;
  }
};

int32_t i32(const std::vector<uint8_t> &r, int off) {
  int32_t v;
  memcpy(&v, r.data() + off, 4);
  return v;
}

}  // namespace

TEST_F(Chunks, NewSpace_FormatAndFirstAllocation) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 32));   // 32 chunks of 1 MiB
  EXPECT_EQ(ts->total_chunks, 32);
  EXPECT_EQ(blk_counts(ts, 0), std::make_pair(32, 31));
  EXPECT_EQ(blk_counts(ts, 1), std::make_pair(0, 0));
  EXPECT_EQ(blk_counts(ts, 127), std::make_pair(0, 0));
  EXPECT_EQ(free_chunks(ts), 31);
  EXPECT_EQ(kinds(0), 128) << "one XInitBmpBlk per block of chunk 0";
  EXPECT_EQ(kinds(1), 1) << "chunk 0 marked in use";
  int sp = ts->number;
  EXPECT_EQ(alloc_chunk(0, &sp), 1);
  EXPECT_EQ(sp, ts->number);
  // A temporary space logs nothing.
  redo_log().clear();
  ZM_OK(make_space("T", "/TEMP/T.DBF", SPACE_TEMP, 8));
  EXPECT_EQ(kinds(0) + kinds(1), 0);
}

TEST_F(Chunks, Growth_ExtendsUnitsWithOneRecord) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 32, -1, 8));
  int sp = ts->number;
  alloc_chunk(0, &sp);
  redo_log().clear();
  {
    MutexLock lk(ts->mutex);
    ASSERT_TRUE(append_data_space(ts));
  }
  EXPECT_EQ(ts->total_chunks, 40);
  EXPECT_EQ(blk_counts(ts, 0), std::make_pair(40, 38));
  ASSERT_EQ(kinds(3), 1);
  for (auto &r : redo_log())
    if (redo_kind(r.data()) == 3) {
      EXPECT_EQ(i32(r, 20), 0) << "bitmap block";
      EXPECT_EQ(i32(r, 24), 40);
      EXPECT_EQ(i32(r, 28), 38);
    }
}

// Only whole bytes are searched: with 37 units the last 5 chunks are never
// handed out.
TEST_F(Chunks, Scan_WholeBytesOnly) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 40, 40, 8));
  int sp = ts->number;
  std::vector<int> got;
  for (int i = 0; i < 31; ++i) got.push_back(alloc_chunk(0, &sp));
  EXPECT_EQ(got.front(), 1);
  EXPECT_EQ(got.back(), 31);
  Buffer *b = lock_space_buff(ts->number, 0, 2, 0);
  bmp_set_units(b->data, 37);
  bmp_set_free(b->data, 5);
  unlock_buff(b, 1, true);
  {
    MutexLock lk(ts->mutex);
    ts->bitmap_counts[0] = {37, 5};
    ts->free_chunks = 5;
  }
  sp = ts->number;
  EXPECT_EQ(alloc_chunk(0, &sp), 0) << "chunks 32-36 lie in a partial byte";
  EXPECT_EQ(free_chunks(ts), 5);
}

TEST_F(Chunks, EightFree_GrowFirstThenNextSpaceThenNothing) {
  Tablespace *a = nullptr, *b = nullptr;
  ZM_OK(a = make_space("A", "/DATA/A.DBF", SPACE_DATA, 16, -1, 8));
  ZM_OK(b = make_space("B", "/DATA/B.DBF", SPACE_DATA, 16, 16, 8));
  // A has 8 free chunks: it grows before it is scanned.
  int sp = a->number;
  for (int i = 0; i < 7; ++i) alloc_chunk(0, &sp);
  EXPECT_EQ(free_chunks(a), 8);
  sp = a->number;
  EXPECT_EQ(alloc_chunk(0, &sp), 8);
  EXPECT_EQ(a->total_chunks, 24);
  // B cannot grow: with 8 free an automatic choice moves on to A.
  sp = b->number;
  for (int i = 0; i < 7; ++i) alloc_chunk(0, &sp);
  EXPECT_EQ(free_chunks(b), 8);
  {
    MutexLock lk(data_cata_lock);
    data_alloc_no = 0;   // the next automatic choice is B (position 1)
  }
  sp = 0;
  int c = alloc_chunk(0, &sp);
  EXPECT_GT(c, 0);
  EXPECT_EQ(sp, a->number);
  EXPECT_EQ(free_chunks(b), 8);
  // Neither can serve: 0, and B keeps its 8 free chunks.
  a->files->max_size = a->files->size.load();
  while (free_chunks(a) > 8) {
    sp = a->number;
    alloc_chunk(0, &sp);
  }
  sp = 0;
  EXPECT_EQ(alloc_chunk(0, &sp), 0);
  EXPECT_EQ(free_chunks(b), 8);
}

TEST_F(Chunks, RoundRobin_AcrossDataSpaces) {
  Tablespace *s[3];
  for (int i = 0; i < 3; ++i) {
    std::string n = "R" + std::to_string(i), p = "/DATA/" + n + ".DBF";
    ZM_OK(s[i] = make_space(n.c_str(), p.c_str(), SPACE_DATA, 32));
  }
  int want[] = {1, 2, 0, 1, 2};
  for (int k = 0; k < 5; ++k) {
    int sp = 0;
    ASSERT_GT(alloc_chunk(0, &sp), 0);
    EXPECT_EQ(sp, s[want[k]]->number) << "allocation " << k;
  }
}

TEST_F(Chunks, Free_ChunkAddressAndDoubleFree) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 32));
  // Chunk 70,000: bitmap block 1, byte 8,750 - 8,172 = 578 of its bits.
  Buffer *b = lock_space_buff(ts->number, 1, 2, 0);
  blk_bytes(b->data)[BMP_BITS_OFF + 578] = 0x01;
  unlock_buff(b, 1, true);
  redo_log().clear();
  free_chunk(ts->number, 70000);
  b = lock_space_buff(ts->number, 1, 1, 0);
  EXPECT_EQ(blk_bytes(b->data)[BMP_BITS_OFF + 578], 0);
  EXPECT_EQ(bmp_free(b->data), 1);
  unlock_buff(b, 1, false);
  ASSERT_EQ(kinds(2), 1);
  EXPECT_EQ(i32(redo_log()[0], 20), 70000);
  EXPECT_EQ(i32(redo_log()[0], 28), 8750) << "byte index";

  // Freeing a free chunk counts nothing (and is traced).
  int sp = ts->number;
  int c = alloc_chunk(0, &sp);
  free_chunk(ts->number, c);
  int before = free_chunks(ts), blk0 = blk_counts(ts, 0).second;
  redo_log().clear();
  free_chunk(ts->number, c);
  EXPECT_EQ(free_chunks(ts), before);
  EXPECT_EQ(blk_counts(ts, 0).second, blk0);
  EXPECT_TRUE(redo_log().empty());
  close_err_mgr();
  EXPECT_NE(read_file("ZMLOG/TRACE.LOG").find("already free"), std::string::npos);
  init_err_mgr();
}

// Chunk 0 (the bitmap), a negative chunk, a chunk past the bitmap's reach
// and a chunk of a space without a bitmap: freeing changes no bit, counter
// or block.
TEST_F(Chunks, Free_ChunksWithoutABitChangeNothing) {
  Tablespace *ts = nullptr, *sys = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 32));
  ZM_OK(sys = make_space("L", "/CATA/L.SYS", SPACE_LSYS, 8));
  int per = bmp_units_per_blk(), bpc = blks_per_chunk();
  int beyond = bpc * per;   // its byte would be byte 0 of block bpc
  auto byte_at = [](Tablespace *t, int blk, int off) {
    Buffer *b = lock_space_buff(t->number, (uint32_t)blk, 1, 0);
    int v = blk_bytes(b->data)[off];
    unlock_buff(b, 1, false);
    return v;
  };
  auto set_byte = [](Tablespace *t, int blk, int off, uint8_t v) {
    Buffer *b = lock_space_buff(t->number, (uint32_t)blk, 2, 0);
    blk_bytes(b->data)[off] = v;
    unlock_buff(b, 1, true);
  };
  set_byte(ts, bpc, BMP_BITS_OFF, 0xFF);    // first data block of chunk 1
  set_byte(sys, 0, BMP_BITS_OFF, 0xFF);     // a store control block
  struct Case {
    const char *id;
    Tablespace *ts;
    int chunk;
    int blk, off, byte;   // a byte that must stay
  } cases[] = {
      {"chunk 0", ts, 0, 0, BMP_BITS_OFF, 0x01},
      {"negative chunk", ts, -8, 0, BMP_BITS_OFF - 1, 0x00},
      {"past the bitmap", ts, beyond, bpc, BMP_BITS_OFF, 0xFF},
      {"space without a bitmap", sys, 1, 0, BMP_BITS_OFF, 0xFF},
  };
  for (const Case &c : cases) {
    redo_log().clear();
    int free0 = free_chunks(ts);
    free_chunk(c.ts->number, c.chunk);
    EXPECT_EQ(byte_at(c.ts, c.blk, c.off), c.byte) << c.id;
    EXPECT_EQ(free_chunks(ts), free0) << c.id;
    EXPECT_EQ(blk_counts(ts, 0), std::make_pair(32, 31)) << c.id;
    EXPECT_TRUE(redo_log().empty()) << c.id;
  }
  EXPECT_EQ(sys->bitmap_counts, nullptr);
}

TEST_F(Chunks, CheckAllSpaces_RepairsCountersAfterCrash) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 32));
  int sp = ts->number;
  alloc_chunk(0, &sp);
  alloc_chunk(0, &sp);
  Buffer *b = lock_space_buff(ts->number, 0, 2, 0);
  bmp_set_free(b->data, 25);
  bmp_set_units(b->data, 30);
  unlock_buff(b, 1, true);
  check_all_spaces();
  EXPECT_EQ(blk_counts(ts, 0), std::make_pair(32, 29));
  EXPECT_EQ(free_chunks(ts), 29);
  close_err_mgr();
  std::string t = read_file("ZMLOG/TRACE.LOG");
  init_err_mgr();
  EXPECT_NE(t.find("Bitmap block 0 unitnumber 30 error,must be 32."), std::string::npos) << t;
  EXPECT_NE(t.find("Bitmap block 0 free unitnumber 25 error,must be 29."), std::string::npos);
}

// A growth that takes the only file to its limit leaves no growable
// file: replaying its record finds the growth on disk (it was synced
// before it was logged) instead of failing the roll-forward. A record no
// file can hold still fails.
TEST_F(Chunks, Replay_GrowthToTheFileLimit) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 8, 16, 8));
  redo_log().clear();
  {
    MutexLock lk(ts->mutex);
    ASSERT_TRUE(append_data_space(ts));
  }
  EXPECT_EQ(ts->files->size, 16 * MB);
  EXPECT_FALSE(file_growable(ts->files));
  std::vector<uint8_t> grew;
  for (auto &r : redo_log())
    if (redo_kind(r.data()) == 4) grew = r;
  ASSERT_EQ(grew.size(), 32u);
  EXPECT_TRUE(redo_append_space(grew.data()));
  EXPECT_EQ(ts->files->size, 16 * MB);
  int64_t beyond = 24 * MB;
  memcpy(grew.data() + 24, &beyond, 8);
  EXPECT_FALSE(redo_append_space(grew.data())) << "no file can hold it";
}

TEST_F(Chunks, Replay_VersionRuleAndKinds) {
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D", "/DATA/D.DBF", SPACE_DATA, 32, -1, 8));
  int sp = ts->number;
  alloc_chunk(0, &sp);   // block 0 version 2, byte 0 = 0x03
  auto rec = [&](uint16_t kind, int len, uint64_t ver, std::vector<std::pair<int, int32_t>> f) {
    std::vector<uint8_t> r((size_t)len, 0);
    redo_set_kind(r.data(), kind);
    memcpy(r.data() + 8, &ver, 8);
    for (auto &[off, v] : f) memcpy(r.data() + off, &v, 4);
    return r;
  };
  int32_t s = ts->number;
  // Kind 1 not newer than the block: nothing changes.
  auto old1 = rec(1, 32, 2, {{16, s}, {20, 3}, {24, 0}});
  old1[28] = 0xFF;
  EXPECT_TRUE(redo_alloc_chunk(old1.data()));
  EXPECT_EQ(blk_counts(ts, 0).second, 30);
  auto new1 = rec(1, 32, 3, {{16, s}, {20, 3}, {24, 0}});
  new1[28] = 0xFF;
  EXPECT_TRUE(redo_alloc_chunk(new1.data()));
  Buffer *b = lock_space_buff(ts->number, 0, 1, 0);
  EXPECT_EQ(bmp_free(b->data), 3);
  EXPECT_EQ(blk_bytes(b->data)[BMP_BITS_OFF], 0xFF);
  EXPECT_EQ(blk_version(b->data), 2u) << "the version is left alone";
  unlock_buff(b, 1, false);
  // Kind 2 frees bits of byte 1.
  auto k2 = rec(2, 36, 9, {{16, s}, {20, 8}, {24, 4}, {28, 1}});
  k2[32] = 0x00;
  EXPECT_TRUE(redo_free_chunk(k2.data()));
  // Kind 3 and kind 0.
  auto k3 = rec(3, 32, 9, {{16, s}, {20, 0}, {24, 40}, {28, 11}});
  EXPECT_TRUE(redo_append_chunk(k3.data()));
  EXPECT_EQ(blk_counts(ts, 0), std::make_pair(40, 11));
  {
    MutexLock lk(ts->mutex);
    EXPECT_EQ(ts->bitmap_counts[0].units, 40);
  }
  auto k0 = rec(0, 28, 0, {{16, s}, {20, 5}, {24, 77}});
  EXPECT_TRUE(redo_init_bmp_blk(k0.data()));
  EXPECT_EQ(blk_counts(ts, 5), std::make_pair(77, 77));
  // Kind 4: the growable file is extended to the logged size.
  auto k4 = rec(4, 32, 0, {{16, s}, {20, SPACE_DATA}});
  int64_t size = 40 * MB;
  memcpy(k4.data() + 24, &size, 8);
  EXPECT_TRUE(redo_append_space(k4.data()));
  EXPECT_EQ(ts->files->size, 40 * MB);
  auto k4t = rec(4, 32, 0, {{16, s}, {20, SPACE_TEMP}});
  memcpy(k4t.data() + 24, &size, 8);
  EXPECT_TRUE(redo_append_space(k4t.data())) << "temporary spaces are skipped";
  // A missing space counts as done.
  auto gone = rec(1, 32, 99, {{16, 1000}, {20, 0}, {24, 0}});
  EXPECT_TRUE(redo_alloc_chunk(gone.data()));
}
