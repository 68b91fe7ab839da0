#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/err.h"
#include "modi_env.h"
#include "storage/file/file_io.h"

namespace {

using ModiFileTest = ModiDirTest;

std::vector<ModiData *> read_all(ModiReader &r) {
  std::vector<ModiData *> v;
  while (ModiData *d = r.read_item(false)) v.push_back(d);
  return v;
}

void free_all(std::vector<ModiData *> &v) {
  for (ModiData *d : v) mc_free(mc_owner(d), d);
  v.clear();
}

TEST_F(ModiFileTest, PathsAreUpperHexUnderTheRoot) {
  EXPECT_EQ(modi_data_path(0x1a, 3, 0x2b), dir_ + "/DB0000001A/DB_00000003_0000002B.DMF");
  EXPECT_EQ(modi_meta_path(0x1a, 0xabc), dir_ + "/DB0000001A/META/DB_ABC.meta");
  EXPECT_EQ(modi_data_path(0, 5, 1), dir_ + "/ZM_00000005_00000001.DMF");
  EXPECT_EQ(modi_meta_path(0, 5), dir_ + "/META/ZM_005.meta");
  EXPECT_EQ(modi_db_data_path(1, 2, 3), "/MODI/DB00000001/DB_00000002_00000003.DMF");
}

// Items are appended whole, each with its file number and own offset; a
// zero-length item is a bare header; skip items are stepped over.
TEST_F(ModiFileTest, WriteThenReadBack) {
  {
    ModiLog log(1, 2, 0);
    ASSERT_FALSE(log.failed());
    std::vector<uint8_t> data(10, 0xAB);
    ModiHead a = head(MODI_INSERT, 100, 1, 10), z = head(MODI_DELETE, 101, 1, 0), s = head(MODI_SKIP, 102, 1, 5),
             b = head(MODI_UPDATE, 103, 1, 3);
    ASSERT_TRUE(log.write_item(&a, data.data()));
    ASSERT_TRUE(log.write_item(&z, nullptr));
    ASSERT_TRUE(log.write_item(&s, data.data()));
    ASSERT_TRUE(log.write_item(&b, data.data()));
    EXPECT_EQ(z.offset, 70);
    EXPECT_EQ(s.offset, 130);
    EXPECT_EQ(log.length(), 60 + 10 + 60 + 60 + 5 + 60 + 3);
  }
  ModiReader r(1, 2, 0, 0);
  ASSERT_GE(r.fd(), 0);
  std::vector<ModiData *> v = read_all(r);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]->head.tid, 100u);
  EXPECT_EQ(v[0]->head.data_len, 10);
  EXPECT_EQ(v[0]->data()[9], 0xAB);
  EXPECT_EQ(v[1]->head.offset, 70);
  EXPECT_EQ(v[1]->head.data_len, 0);
  EXPECT_EQ(v[2]->head.tid, 103u);
  EXPECT_EQ(v[2]->head.offset, 195);
  free_all(v);
  // Reopening continues after what the file holds.
  ModiLog again(1, 2, 0);
  EXPECT_EQ(again.length(), 258);
}

// An item that carries the file to or past the piece length stays whole;
// the end item follows it and the next item opens the next file at 0.
TEST_F(ModiFileTest, PieceCutAtLength) {
  modi_pice_len.store(200);
  std::vector<uint8_t> data(100, 1);
  {
    ModiLog log(3, 0, 0);
    ModiHead a = head(MODI_INSERT, 1, 3, 100), b = head(MODI_INSERT, 2, 3, 100), c = head(MODI_INSERT, 3, 3, 10);
    ASSERT_TRUE(log.write_item(&a, data.data()));
    ASSERT_TRUE(log.write_item(&b, data.data()));  // 320 >= 200: cut after it
    EXPECT_EQ(log.file_no(), 1);
    ASSERT_TRUE(log.write_item(&c, data.data()));
    EXPECT_EQ(c.file_no, 1);
    EXPECT_EQ(c.offset, 0);
  }
  EXPECT_EQ(get_mlog_file_len(3, 0, 0), 160 + 160 + 60);
  int fd = open(modi_data_path(3, 0, 0).c_str(), O_RDONLY);
  ModiHead e;
  ASSERT_EQ(pread(fd, &e, sizeof e, 320), 60);
  close(fd);
  ModiHead zero_end{};
  zero_end.kind = MODI_END;
  EXPECT_EQ(memcmp(&e, &zero_end, sizeof e), 0);
  ModiReader r(3, 0, 0, 0);
  std::vector<ModiData *> v = read_all(r);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2]->head.file_no, 1);
  EXPECT_EQ(r.file_no(), 1);
  free_all(v);
}

// A segment switch's end item names its file and its own offset.
TEST_F(ModiFileTest, EndSegmentCarriesPosition) {
  ModiLog log(4, 1, 2);
  std::vector<uint8_t> data(5, 0);
  ModiHead a = head(MODI_INSERT, 1, 4, 5);
  ASSERT_TRUE(log.write_item(&a, data.data()));
  int32_t db = 0, fno = 0;
  log.end_segment(&db, &fno);
  EXPECT_EQ(db, 4);
  EXPECT_EQ(fno, 3);
  int fd = open(modi_data_path(4, 1, 2).c_str(), O_RDONLY);
  ModiHead e;
  ASSERT_EQ(pread(fd, &e, sizeof e, 65), 60);
  close(fd);
  EXPECT_EQ(e.kind, MODI_END);
  EXPECT_EQ(e.file_no, 2);
  EXPECT_EQ(e.offset, 65);
}

// A kind-17 item of the chain's database ends the chain.
TEST_F(ModiFileTest, DropDatabaseClosesChain) {
  ModiLog log(5, 0, 0);
  ModiHead d = head(MODI_DDL_DROP_DB, 9, 5, 0), a = head(MODI_INSERT, 10, 5, 0);
  ASSERT_TRUE(log.write_item(&d, nullptr));
  EXPECT_TRUE(log.closed());
  EXPECT_FALSE(log.write_item(&a, nullptr));
  EXPECT_EQ(get_mlog_file_len(5, 0, 0), 120);
}

// Kind-8/9 items go to the META file too; reopening the chain replays
// them under the chain's own partition, and a lookup takes the
// description in force at the item's position.
TEST_F(ModiFileTest, MetaReplayRebuildsDescriptions) {
  std::vector<uint8_t> d1 = stmt_data("load meta", 6, 2, 50, "S.T", {"A", "B"});
  std::vector<uint8_t> d2 = stmt_data("ALTER TABLE T ADD C INT", 6, 2, 50, "S.T", {"A", "B", "C"});
  std::vector<uint8_t> d3 = stmt_data("CREATE SCHEMA X", 6, 0, 0, "", {}, false);
  int64_t off1, off2;
  {
    ModiLog log(6, 4, 0);
    ModiHead h1 = head(MODI_DDL_NEW, 1, 6, (int32_t)d1.size()), h2 = head(MODI_DDL_ALTER, 2, 6, (int32_t)d2.size()),
             h3 = head(MODI_DDL_NEW, 3, 6, (int32_t)d3.size());
    h1.parti = h2.parti = 9;  // as sent: partition 0 or another
    ASSERT_TRUE(log.write_item(&h1, d1.data()));
    ASSERT_TRUE(log.write_item(&h3, d3.data()));
    ASSERT_TRUE(log.write_item(&h2, d2.data()));
    off1 = h1.offset;
    off2 = h2.offset;
  }
  clear_ddl_modi_cache();
  ModiLog log(6, 4, 0);
  ModiHead q{};
  q.db = 6;
  q.obj = 50;
  q.parti = 4;
  q.offset = off1 + 10;
  const ModiTable *t = cache_get_ddl_modi_log(&q);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cols.size(), 2u);
  EXPECT_EQ(t->name, "S.T");
  q.offset = off2 + 1;
  t = cache_get_ddl_modi_log(&q);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cols.size(), 3u);
  q.offset = off1 - 1;
  EXPECT_EQ(cache_get_ddl_modi_log(&q), nullptr);
  q.offset = off2 + 1;
  q.parti = 9;
  EXPECT_EQ(cache_get_ddl_modi_log(&q), nullptr);
}

// Opening a chain after a crash: a torn last item is cut off, and items
// of transactions recovery rolled back become skip items, in the newest
// file and in the older ones the walk back reaches.
TEST_F(ModiFileTest, ReopenMarksRolledBackAndCutsTornTail) {
  modi_pice_len.store(150);
  std::vector<uint8_t> data(40, 7);
  {
    ModiLog log(7, 0, 0);
    for (uint64_t tid : {1, 2, 3, 3, 3}) {
      ModiHead h = head(MODI_INSERT, tid, 7, 40);
      ASSERT_TRUE(log.write_item(&h, data.data()));
    }
  }
  // Files: 0 = tid 1, 2 (cut at 200); 1 = tid 3, 3 (cut); 2 = tid 3.
  ASSERT_EQ(get_log_last_finfo(7, 0).file_no, 2);
  int fd = open(modi_data_path(7, 0, 2).c_str(), O_WRONLY | O_APPEND);
  ModiHead torn = head(MODI_INSERT, 4, 7, 40);
  ASSERT_EQ(write(fd, &torn, 30), 30);
  close(fd);
  rolled_back_.insert(3);
  {
    ModiLog log(7, 0, 2);
    EXPECT_FALSE(log.failed());
    EXPECT_EQ(log.length(), 100);
  }
  ModiReader r(7, 0, 0, 0);
  std::vector<ModiData *> v = read_all(r);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]->head.tid, 1u);
  EXPECT_EQ(v[1]->head.tid, 2u);
  free_all(v);
}

// A failed write is reported and stops the chain.
TEST_F(ModiFileTest, WriteFailureStopsChain) {
  ModiLog log(8, 0, 0);
  std::vector<uint8_t> data(4, 0);
  ModiHead a = head(MODI_INSERT, 1, 8, 4);
  file_ops.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  bool ok = log.write_item(&a, data.data());
  file_ops.pwrite = sys_file_ops.pwrite;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.failed());
  EXPECT_FALSE(log.write_item(&a, data.data()));
}

// The newest file of a chain: other partitions' names, other chains and
// names shorter than the pattern do not count.
TEST_F(ModiFileTest, LastFileInfo) {
  EXPECT_EQ(get_log_last_finfo(9, 1).file_no, -1);
  std::filesystem::create_directories(dir_ + "/DB00000009");
  auto touch = [&](const std::string &name, int n) {
    std::ofstream(dir_ + "/DB00000009/" + name) << std::string((size_t)n, 'x');
  };
  touch("DB_00000001_00000003.DMF", 7);
  touch("DB_00000001_0000000A.DMF", 11);
  touch("DB_00000002_000000FF.DMF", 1);
  touch("B_00000001_000000FF.DM", 1);
  ModiFileInfo fi = get_log_last_finfo(9, 1);
  EXPECT_EQ(fi.file_no, 10);
  EXPECT_EQ(fi.len, 11);
  std::ofstream(dir_ + "/ZM_00000001_00000004.DMF") << "abc";
  EXPECT_EQ(get_log_last_finfo(0, 1).file_no, 4);
  EXPECT_EQ(get_log_last_finfo(0, 1).len, 3);
}

// Reader errors: an item not where its header says (1177), a missing
// next file after an end item (39).
TEST_F(ModiFileTest, ReaderErrors) {
  {
    ModiLog log(10, 0, 0);
    ModiHead a = head(MODI_INSERT, 1, 10, 0);
    ASSERT_TRUE(log.write_item(&a, nullptr));
  }
  int fd = open(modi_data_path(10, 0, 0).c_str(), O_RDWR);
  int64_t bad = 5;
  ASSERT_EQ(pwrite(fd, &bad, 8, 40), 8);
  close(fd);
  {
    ModiReader r(10, 0, 0, 0);
    try {
      r.read_item(false);
      ADD_FAILURE() << "no error";
    } catch (ZMEx &e) {
      EXPECT_EQ(e.no, 1177);
    }
  }
  {
    ModiLog log(11, 0, 0);
    int32_t db, fno;
    log.end_segment(&db, &fno);
  }
  std::filesystem::remove(modi_data_path(11, 0, 1));
  ModiReader r(11, 0, 0, 0);
  try {
    r.read_item(false);
    ADD_FAILURE() << "no error";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, ERR_OPEN_FILE);
  }
}

}  // namespace

// A LOB receipt whose pipe breaks after the first piece leaves no torn
// item behind: the chain's length is back where the item began, and the
// next item is read there.
TEST_F(ModiFileTest, BrokenLobReceiptIsCutOff) {
  ModiLog log(1, 3, 0);
  std::vector<uint8_t> data(8, 0x5A);
  ModiHead a = head(MODI_INSERT, 11, 1, (int32_t)data.size());
  ASSERT_TRUE(log.write_item(&a, data.data()));
  const int64_t before = log.length();
  ModiHead l = head(MODI_INSERT, 12, 1, 0);
  int pieces = 0;
  EXPECT_THROW(log.write_lob(&l, MODI_LOB_PIECE * 3, [&](uint8_t *b, size_t n) {
    if (++pieces == 2) throw ZMEx{ERROR, 1125};
    memset(b, 1, n);
  }), ZMEx);
  EXPECT_EQ(log.length(), before);
  EXPECT_FALSE(log.failed());
  ModiHead c = head(MODI_DELETE, 13, 1, (int32_t)data.size());
  ASSERT_TRUE(log.write_item(&c, data.data()));
  EXPECT_EQ(c.offset, before);
  ModiReader r(1, 3, 0, 0);
  std::vector<uint64_t> tids;
  while (ModiData *d = r.read_item(false)) {
    tids.push_back(d->head.tid);
    mc_free(mc_owner(d), d);
  }
  EXPECT_EQ(tids, (std::vector<uint64_t>{11, 13}));
}
