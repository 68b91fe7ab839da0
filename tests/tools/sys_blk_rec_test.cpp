// Block records of a system backup: the bytes each kind of block costs,
// the image rebuilt from them, and the records a restore refuses before it
// reads a byte of the block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/err_of.h"
#include "common/test_dir.h"
#include "tools/backup/simple_backup_file.h"
#include "tools/backup/sys_blk_rec.h"

namespace {

constexpr int kBlk = 8192;

using Img = std::vector<uint8_t>;

void put16(Img &b, int off, uint16_t v) { memcpy(&b[(size_t)off], &v, 2); }

// A slotted block of `type`: rows packed from 24, the directory at the end,
// a zero gap between; bit 7 of the type byte set (changed since backup).
Img slotted(int type, int rows, int row_len) {
  Img b(kBlk, 0);
  b[10] = (uint8_t)(0x80 | type);
  int used = 24 + rows * row_len;
  for (int i = 24; i < used; ++i) b[(size_t)i] = (uint8_t)(i * 7 + 1);
  for (int i = 0; i < rows; ++i) {
    uint32_t w = (uint32_t)(24 + i * row_len) | ((uint32_t)row_len << 16);
    memcpy(&b[(size_t)(kBlk - 4 * (i + 1))], &w, 4);
  }
  put16(b, 14, (uint16_t)(kBlk - used - 4 * rows));
  put16(b, 16, (uint16_t)rows);
  return b;
}

// An R-tree block: slot_num fixed entries from 24, the rest free.
Img rtree(int entries) {
  Img b(kBlk, 0);
  b[10] = 14;
  int used = 24 + 34 * entries;
  for (int i = 24; i < used; ++i) b[(size_t)i] = (uint8_t)(i + 3);
  put16(b, 14, (uint16_t)(kBlk - used));
  put16(b, 16, (uint16_t)entries);
  return b;
}

class SysBlkRec : public ::testing::Test {
 protected:
  TempDir dir;
  ThdScope thd;
  std::string path = dir / "b.bak";

  // Writes `rec` as an entry's data and reads one block back from it.
  int read_back(const std::string &rec, Img &out) {
    {
      std::unique_ptr<SimpleBackupFile> f(create_simple_backup_os(path.c_str()));
      f->entry_begin("D");
      f->write_file(rec.data(), (int)rec.size());
      f->entry_end();
      f->close_file();
    }
    std::unique_ptr<SimpleBackupFile> f(open_simple_backup_os(path.c_str()));
    f->first_entry();
    out.assign(kBlk, 0xEE);
    return err_of([&] { sys_blk_read(f.get(), out.data(), kBlk); });
  }
};

TEST_F(SysBlkRec, RecordSizesAndRebuiltImages) {
  Img heap = slotted(1, 5, 100);
  Img zero(kBlk, 0);
  zero[10] = 0x80;  // an empty block that changed
  Img ctl(kBlk, 0);  // type 0 without slots that holds bytes (a control block)
  ctl[40] = 9;
  Img lob(kBlk, 0x5A);
  lob[10] = 18;
  Img enc = slotted(2, 3, 50);
  enc[11] = 1;  // an enciphered image: its gap is no zero gap
  struct Case {
    const char *id;
    Img blk;
    int16_t form;
    int len;  // the record after the block number
  } cases[] = {
      {"slotted: head and directory, no gap", heap, (int16_t)(24 + 500), 4 + 24 + 500 + 20},
      {"R-tree: -1 and the used length", rtree(10), -1, 4 + 24 + 340},
      {"empty block: -2 only", zero, -2, 2},
      {"type 0 holding bytes goes whole", ctl, 0, 2 + kBlk},
      {"large-object block goes whole", lob, 0, 2 + kBlk},
      {"enciphered slotted block goes whole", enc, 0, 2 + kBlk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    std::string rec(kBlk + 8, '\0');
    int n = sys_blk_record(c.blk.data(), kBlk, (uint8_t *)rec.data());
    EXPECT_EQ(n, c.len);
    int16_t form;
    memcpy(&form, rec.data(), 2);
    EXPECT_EQ(form, c.form);
    rec.resize((size_t)n);
    Img back;
    ASSERT_EQ(read_back(rec, back), 0);
    Img want = c.blk;
    if (c.form == -2) want.assign(kBlk, 0);
    EXPECT_TRUE(back == want);
  }
}

TEST_F(SysBlkRec, BadRecords_822BeforeTheBlockIsRead) {
  auto rec = [](std::initializer_list<int16_t> words, size_t tail) {
    std::string s;
    for (int16_t w : words) s.append((const char *)&w, 2);
    return s + std::string(tail, 'z');
  };
  struct Case {
    const char *id;
    std::string rec;
  } cases[] = {
      {"unknown form", rec({-3}, 100)},
      {"negative gap", rec({100, -5}, kBlk)},
      {"head and gap past the block", rec({8000, 1000}, kBlk)},
      {"used length past the block", rec({-1, 8200}, kBlk)},
      {"negative used length", rec({-1, -4}, kBlk)},
      {"record cut short", rec({0}, 100)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Img back;
    EXPECT_EQ(read_back(c.rec, back), 822);
    if (std::string(c.id) != "record cut short") {
      EXPECT_EQ(back, Img(kBlk, 0xEE)) << "no byte read into the block";
    }
  }
}

}  // namespace
