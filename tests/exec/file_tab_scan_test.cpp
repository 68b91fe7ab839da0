// File tables: rows appended as framed row images at the offsets their
// lengths give, read back by HeapScan with and without a filter, a torn or
// mismatched record ending the table, a missing file an empty table, paths
// outside the data home refused, rows too long for the frame refused, and
// the file lock held from begin to stop.
#include <cstdio>
#include <string>

#include "exec/scan/heap_scan.h"
#include "storage/heap/file_tab.h"
#include "storage/txn/lock.h"
#include "tests/exec/heap_scan_env.h"

namespace {

using namespace heap_scan_test;

class FileTabScanTest : public ::testing::Test {
 protected:
  ScanEnv env;

  int64_t put(const char *path, const std::string &v) {
    Rec r({Col{v}});
    return insert_file_table(path, &r.rec);
  }
  std::multiset<std::string> scan(const char *path, Eval *filter = nullptr) {
    Reader rd(1);
    FileTable ft{path, "FT"};
    auto *s = new (env.plan) HeapScan(env.plan, &ft, col0(env.plan), 1, filter, 1, 1);
    return run_scan(s);
  }
  static void append_bytes(const char *path, const std::string &b) {
    FILE *f = fopen(path, "ab");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
};

TEST_F(FileTabScanTest, RowsAtTheirOffsetsReadBackUntilADamagedRecord) {
  int64_t p0 = put("FT1.TAB", "aa");
  int64_t p1 = put("FT1.TAB", "bb");
  put("FT1.TAB", "ccc");
  Rec r({Col{"aa"}});
  int l1 = srow_len((const uint8_t *)make_srow(curr_mem(), &r.rec));
  EXPECT_EQ(p0, 0);
  EXPECT_EQ(p1, 2 + l1 + 2);
  EXPECT_EQ(scan("FT1.TAB"), (std::multiset<std::string>{"aa", "bb", "ccc"}));
  EXPECT_EQ(scan("FT1.TAB", col0_is(env.plan, "bb")), (std::multiset<std::string>{"bb"}));
  EXPECT_EQ(scan("FT1.TAB", col0_is(env.plan, "zz")), (std::multiset<std::string>{}));
  // A torn last record (its length, half its image) ends the table.
  append_bytes("FT1.TAB", std::string("\x09\x00\x41\x42", 4));
  EXPECT_EQ(scan("FT1.TAB"), (std::multiset<std::string>{"aa", "bb", "ccc"}));
  // A trailing length that differs from the leading one ends it before.
  put("FT2.TAB", "xx");
  append_bytes("FT2.TAB", std::string("\x01\x00\x41\x02\x00", 5));
  put("FT2.TAB", "yy");
  EXPECT_EQ(scan("FT2.TAB"), (std::multiset<std::string>{"xx"}));
  // A file that does not exist is an empty table.
  EXPECT_EQ(scan("NONE.TAB"), (std::multiset<std::string>{}));
}

TEST_F(FileTabScanTest, PathsOutsideTheDataHomeAndLongRowsAreRefused) {
  for (const char *path : {"../FT.TAB", "sub/../../FT.TAB", "/NOMOUNT/FT.TAB", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ZM_ERR(put(path, "a")), 816);
    EXPECT_EQ(ZM_ERR(scan(path)), 816);
  }
  EXPECT_EQ(ZM_ERR(put("FT3.TAB", std::string(70000, 'w'))), ERR_REC_LEN);
  EXPECT_EQ(scan("FT3.TAB"), (std::multiset<std::string>{}));
  // A directory cannot be opened as a table's file.
  EXPECT_EQ(ZM_ERR(put(".", "a")), ERR_OPEN_FILE);
}

TEST_F(FileTabScanTest, FileLockIdAndItsHoldDuringTheScan) {
  EXPECT_EQ(file_tab_lock_id(""), 0x9000000000000000ull);
  EXPECT_EQ(file_tab_lock_id("ab"), 0x9000000000000927ull);
  EXPECT_EQ(file_tab_lock_id("AB"), 0x9000000000000927ull);
  EXPECT_EQ(file_tab_lock_id("./DATA/T1.TAB"), 0x900000000002b7cfull);
  EXPECT_EQ(file_tab_lock_id("zzzzzzzzzz"), 0x90000000fffb3db2ull);  // negative hash
  put("FT4.TAB", "a");
  Reader rd(1);
  FileTable ft{"FT4.TAB", nullptr};
  auto *s = new (env.plan) HeapScan(env.plan, &ft, col0(env.plan), 1, nullptr, 1, 1);
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  uint64_t id = file_tab_lock_id("FT4.TAB");
  s->init(frame);
  ASSERT_TRUE(s->begin(frame));
  EXPECT_TRUE(trans_holds_lock(id));
  EXPECT_TRUE(s->next(frame));
  EXPECT_FALSE(s->next(frame));
  s->stop(frame);
  EXPECT_FALSE(trans_holds_lock(id));
  // A new begin opens the file again and reads it from the start.
  ASSERT_TRUE(s->begin(frame));
  EXPECT_TRUE(s->next(frame));
  s->stop(frame);
  s->clean(frame);
}

}  // namespace
