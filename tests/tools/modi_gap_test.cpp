// A copy that joined beside its peer lacks the files the peer wrote while
// it was away: which files a chain lacks, when a description found may
// have changed inside them, and how a kept last file of such a copy is
// ended or removed so that its reader neither waits for ever nor skips
// what the peer wrote on in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/err.h"
#include "modi_env.h"
#include "tools/modi/modi_join.h"

namespace {

using ModiGapTest = ModiDirTest;

TEST_F(ModiGapTest, HolesOfAChain) {
  struct Case {
    std::vector<int> files;
    int from;
    std::vector<ModiHole> holes;
  } cases[] = {
      {{}, 0, {}},
      {{0, 1, 2}, 0, {}},
      {{0, 1, 3, 6}, 0, {{2, 3}, {4, 6}}},
      {{0, 1, 3, 6}, 4, {{2, 3}, {4, 6}}},   // a gap below the bound counts as well
      {{0, 1, 3, 6}, 7, {{2, 3}, {4, 6}}},
      {{4, 6}, 4, {{5, 6}}},                 // files below the bound removed: no hole there
      {{6}, 4, {{4, 6}}},
      {{5}, 0, {{0, 5}}},             // the only older file removed, none made since
      {{2, 3}, 2, {}},                // files below the chain's lowest number
      {{0, 0x7FFFFFFE}, 0, {{1, 0x7FFFFFFE}}},
  };
  for (const Case &c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/DB00000003");
    for (int f : c.files) std::ofstream(modi_data_path(3, 1, f)) << "x";
    // Another partition's and the shared chain's files do not fill holes.
    std::ofstream(modi_data_path(3, 2, 4)) << "x";
    std::ofstream(modi_data_path(0, 1, 2)) << "x";
    const std::vector<ModiHole> got = modi_chain_holes(3, 1, c.from);
    EXPECT_TRUE(got == c.holes) << "files " << testing::PrintToString(c.files) << " from " << c.from;
  }
}

TEST_F(ModiGapTest, DescriptionInDoubtAcrossAHole) {
  const std::vector<ModiHole> holes = {{3, 5}};
  struct Case {
    int desc_file;   // -1: no description found
    int item_file;
    bool doubt;
  } cases[] = {
      {1, 2, false},   // both before the hole
      {1, 5, true},    // an ALTER may lie in files 3 and 4
      {3, 5, true},    // found in a removed last file, which went on at the peer
      {5, 6, false},   // written after the hole
      {5, 5, false},
      {-1, 2, false},  // missing for another reason: the usual rule
      {-1, 5, true},   // perhaps written inside the hole
  };
  for (const Case &c : cases) {
    ModiTable t{};
    t.file_no = c.desc_file;
    ModiHead h{};
    h.file_no = c.item_file;
    EXPECT_EQ(modi_desc_in_doubt(holes, c.desc_file < 0 ? nullptr : &t, h), c.doubt)
        << "description in " << c.desc_file << ", item in " << c.item_file;
  }
  ModiHead h{};
  h.file_no = 9;
  EXPECT_FALSE(modi_desc_in_doubt({}, nullptr, h));
}

// The kept last file 0 of the joiner holds two items and no end item; the
// chain went on in file 1. Matching the peer's final length (its copy plus
// the switch's end item) it gets that end item, a torn tail cut first, and
// a reader from the start reads on into file 1; otherwise the peer wrote on
// in it and it is removed, so a reader refuses (39) rather than skip.
TEST_F(ModiGapTest, KeptLastFileEndedOrRemoved) {
  struct Case {
    const char *name;
    int torn;         // bytes of a torn item after the whole ones
    int peer_extra;   // the peer's final length beyond the whole items
    bool ended;
  } cases[] = {
      {"the peer's copy", 0, MODI_HEAD_SIZE, true},
      {"the peer's copy, a torn tail here", 17, MODI_HEAD_SIZE, true},
      {"the peer wrote on", 0, MODI_HEAD_SIZE + 70, false},
      {"the peer's chain did not switch", 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::vector<uint8_t> data(10, 7);
    int64_t whole;
    {
      ModiLog log(2, 0, 0);
      for (uint64_t tid : {1, 2}) {
        ModiHead a = head(MODI_INSERT, tid, 2, 10);
        ASSERT_TRUE(log.write_item(&a, data.data()));
      }
      whole = log.length();
    }
    if (c.torn) {
      int fd = open(modi_data_path(2, 0, 0).c_str(), O_WRONLY | O_APPEND);
      std::vector<uint8_t> junk((size_t)c.torn, 0x55);
      ASSERT_EQ(write(fd, junk.data(), junk.size()), (ssize_t)junk.size());
      close(fd);
    }
    {
      ModiLog next(2, 0, 1);
      ModiHead b = head(MODI_INSERT, 3, 2, 10);
      ASSERT_TRUE(next.write_item(&b, data.data()));
    }
    if (!c.torn) {
      // Before: the reader ends at file 0's end though file 1 goes on (at
      // a torn tail it would wait for the rest of the header).
      ModiReader r(2, 0, 0, 0);
      int n = 0;
      while (ModiData *m = r.read_item(false)) {
        ++n;
        mc_free(mc_owner(m), m);
      }
      EXPECT_EQ(r.file_no(), 0);
      EXPECT_EQ(n, 2);
    }
    EXPECT_EQ(modi_end_kept_file(2, 0, 0, whole, whole + c.peer_extra), c.ended);
    if (!c.ended) {
      EXPECT_FALSE(std::filesystem::exists(modi_data_path(2, 0, 0)));
      continue;
    }
    EXPECT_EQ(get_mlog_file_len(2, 0, 0), whole + MODI_HEAD_SIZE);
    ModiReader r(2, 0, 0, 0);
    std::vector<uint64_t> tids;
    while (ModiData *m = r.read_item(false)) {
      tids.push_back(m->head.tid);
      mc_free(mc_owner(m), m);
    }
    EXPECT_EQ(tids, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(r.file_no(), 1);
  }
}

// A reader at the end item before a removed file refuses (39) rather than
// step over to the chain's later files, which hold an item.
TEST_F(ModiGapTest, ReaderRefusesAtAHole) {
  {
    ModiLog log(4, 0, 0);
    ModiHead a = head(MODI_INSERT, 1, 4, 0);
    ASSERT_TRUE(log.write_item(&a, nullptr));
    int32_t db, fno;
    log.end_segment(&db, &fno);
    log.end_segment(&db, &fno);
    ModiHead b = head(MODI_INSERT, 2, 4, 0);
    ASSERT_TRUE(log.write_item(&b, nullptr));
  }
  std::filesystem::remove(modi_data_path(4, 0, 1));
  ModiReader r(4, 0, 0, 0);
  ModiData *m = r.read_item(false);
  ASSERT_NE(m, nullptr);
  mc_free(mc_owner(m), m);
  try {
    r.read_item(false);
    ADD_FAILURE() << "read past the hole";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, ERR_OPEN_FILE);
  }
}

}  // namespace

// A joiner keeps its chain's files and goes on in new ones, so its kept
// files never pass the crash check of a reopened chain: items of a
// transaction its recovery rolled back (tid 3, across files 1 and 2) must
// still become skip items there, in the newest file and the older ones the
// walk back reaches, with the file's length and torn tail left for the
// ending against the peer's copy.
TEST_F(ModiGapTest, KeptFilesPassTheCrashCheck) {
  modi_pice_len.store(150);
  std::vector<uint8_t> data(40, 7);
  {
    ModiLog log(4, 0, 0);
    for (uint64_t tid : {1, 2, 3, 3, 3}) {
      ModiHead h = head(MODI_INSERT, tid, 4, 40);
      ASSERT_TRUE(log.write_item(&h, data.data()));
    }
  }
  // Files: 0 = tid 1, 2; 1 = tid 3, 3; 2 = tid 3, then a torn item.
  ASSERT_EQ(get_log_last_finfo(4, 0).file_no, 2);
  const int64_t whole = get_mlog_file_len(4, 0, 2);
  int fd = open(modi_data_path(4, 0, 2).c_str(), O_WRONLY | O_APPEND);
  ModiHead torn = head(MODI_INSERT, 4, 4, 40);
  ASSERT_EQ(write(fd, &torn, 30), 30);
  close(fd);
  rolled_back_.insert(3);
  ASSERT_TRUE(modi_check_kept_tail(4, 0, 2));
  EXPECT_EQ(get_mlog_file_len(4, 0, 2), whole + 30);
  {
    ModiLog next(4, 0, 3);
    ModiHead b = head(MODI_INSERT, 5, 4, 40);
    ASSERT_TRUE(next.write_item(&b, data.data()));
  }
  ASSERT_TRUE(modi_end_kept_file(4, 0, 2, whole, whole + MODI_HEAD_SIZE));
  ModiReader r(4, 0, 0, 0);
  std::vector<uint64_t> tids;
  while (ModiData *m = r.read_item(false)) {
    tids.push_back(m->head.tid);
    mc_free(mc_owner(m), m);
  }
  EXPECT_EQ(tids, (std::vector<uint64_t>{1, 2, 5}));
  EXPECT_FALSE(modi_check_kept_tail(4, 0, 9));   // no such file
}
