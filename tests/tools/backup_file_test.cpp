// The container of named entries: sizes of the fixed entries, write units
// and frames, the keystream schedule, entry walks and deletes, reads inside
// frames, and the rule that a writer never leaves a half-written file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/err_of.h"
#include "common/test_dir.h"
#include "server/small_fs.h"
#include "tests/tools/raw_dump.h"
#include "tools/backup/simple_backup_file.h"

namespace {

using FilePtr = std::unique_ptr<SimpleBackupFile>;

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = (uint32_t)seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Runs of one byte keep it compressible; the noise keeps it honest.
    s[i] = (char)((i / 7) % 5 == 0 ? (x >> 16) : 'a' + (i % 3));
  }
  return s;
}

class BackupFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  ThdScope thd;
  std::string path = dir / "f.dmp";

  FilePtr create() {
    FilePtr f(create_simple_backup_os(path.c_str()));
    EXPECT_TRUE(f);
    return f;
  }
  FilePtr open() {
    FilePtr f(open_simple_backup_os(path.c_str()));
    EXPECT_TRUE(f);
    return f;
  }
  // Reads the whole data part of the current entry, `chunk` bytes a call.
  static std::string read_all(BackupFile *f, int chunk) {
    std::string out;
    std::vector<char> buf((size_t)chunk);
    for (int n; (n = f->read_file(buf.data(), chunk)) > 0;) out.append(buf.data(), (size_t)n);
    return out;
  }
};

TEST_F(BackupFileTest, FixedEntries_HaveTheirSizes) {
  struct Case {
    const char *id;
    const char *password;
    int compress;
    std::vector<uint64_t> lens;  // header, attribute, marker
  } cases[] = {
      {"plain", nullptr, 0, {48, 35, 25}},
      {"empty password counts as none", "", 1, {48, 35, 25}},
      {"password", "secret", 1, {48, 56, 25}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    FilePtr f = create();
    backup_write_header(f.get());
    backup_write_file_attr(f.get(), c.password, c.compress);
    f->entry_begin("$USER_TABLES");
    EXPECT_EQ(f->entry_end(), 25);
    f->close_file();
    std::vector<rawdump::Entry> es = rawdump::entries(read_file(path));
    ASSERT_EQ(es.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(es[i].len, c.lens[i]) << i;
    EXPECT_EQ(es[0].name, "ZaMo Dump File");
    EXPECT_EQ(es[0].data, std::string("S\x10\0\0\0Zamo Dump 11.0.0", 21));
    EXPECT_EQ(es[1].name, "ZaMo Dump Attr");
    EXPECT_EQ(es[2].data, "");
  }
}

TEST_F(BackupFileTest, WriteUnits_SplitAtHalfTheBuffer) {
  // 40,000 bytes fill the buffer; the next piece either goes into the
  // emptied buffer (with the 10 bytes after it: two frames in all) or is a
  // frame of its own (three).
  struct Case {
    int piece;
    std::vector<int> frames;
  } cases[] = {
      {32768, {40000, 32778}},
      {32769, {40000, 32769, 10}},
      {200000, {40000, 200000, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.piece);
    std::string a = pattern(40000, 1), b = pattern((size_t)c.piece, 2), t = pattern(10, 3);
    FilePtr f = create();
    f->set_compress_mode(1);
    f->entry_begin("T");
    f->write_file(a.data(), (int)a.size());
    f->write_file(b.data(), (int)b.size());
    f->write_file(t.data(), (int)t.size());
    f->entry_end();
    f->close_file();
    std::vector<std::string> fr = rawdump::frames(rawdump::entries(read_file(path))[0].data);
    ASSERT_EQ(fr.size(), c.frames.size());
    for (size_t i = 0; i < fr.size(); ++i) EXPECT_EQ((int)fr[i].size(), c.frames[i]) << i;
    std::string all;
    for (const std::string &s : fr) all += s;
    EXPECT_EQ(all, a + b + t);
  }
}

TEST_F(BackupFileTest, Modes_RoundTripInAnyReadSize) {
  std::string small = pattern(1000, 4), big = pattern(150000, 5);
  for (int compress : {0, 1})
    for (const char *pw : {(const char *)nullptr, "pass-word"}) {
      SCOPED_TRACE(std::to_string(compress) + (pw ? " enciphered" : " plain"));
      FilePtr f = create();
      backup_write_header(f.get());
      backup_write_file_attr(f.get(), pw, compress);
      for (const char *name : {"A.ONE", "A.TWO"}) {
        f->entry_begin(name);
        for (int i = 0; i < 80; ++i) f->write_file(small.data(), (int)small.size());
        f->write_file(big.data(), (int)big.size());
        bf_write_str(f.get(), name);
        f->entry_end();
      }
      f->close_file();
      std::string want;
      for (int i = 0; i < 80; ++i) want += small;
      want += big;
      for (int chunk : {1, 10, 4096, 65536, 1 << 20}) {
        SCOPED_TRACE(chunk);
        FilePtr r = open();
        ASSERT_STREQ(r->first_entry(), "ZaMo Dump File");
        ASSERT_STREQ(r->next_entry(), "ZaMo Dump Attr");
        if (pw) r->set_encrypt_mode(1, pw, (int)strlen(pw));
        r->set_compress_mode(compress);
        ASSERT_TRUE(r->to_entry("a.two"));
        std::string got = read_all(r.get(), chunk);
        ASSERT_EQ(got.size(), want.size() + 10);
        EXPECT_EQ(got.substr(0, want.size()), want);
        EXPECT_EQ(got.substr(want.size()), std::string("S\x05\0\0\0A.TWO", 10));
      }
    }
}

TEST_F(BackupFileTest, Keystream_RestartsPerEntryAndRenewsEveryTenBlocks) {
  std::string zeros(7000, '\0');
  std::string key40 = "0123456789abcdef0123456789abcdefEXTRAKEY";
  FilePtr f = create();
  f->set_encrypt_mode(1, key40.data(), (int)key40.size());
  for (const char *name : {"X", "Y"}) {
    f->entry_begin(name);
    f->write_file(zeros.data(), (int)zeros.size());
    f->entry_end();
  }
  f->close_file();
  std::vector<rawdump::Entry> es = rawdump::entries(read_file(path));
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].data, es[1].data);
  // Deciphering with the first 32 key bytes gives the zeros back: only
  // they key the stream, and the block schedule is the one of raw_dump.h.
  EXPECT_EQ(rawdump::decipher(es[0].data, key40.substr(0, 32)), zeros);
  EXPECT_NE(es[0].data.substr(0, 340), es[0].data.substr(3400, 340));
  EXPECT_EQ(es[0].data.substr(0, 340), es[0].data.substr(340, 340));
}

TEST_F(BackupFileTest, CompressedRead_ContinuesInsideAFrame) {
  std::string data = pattern(65536, 6);
  FilePtr f = create();
  f->set_compress_mode(1);
  f->set_encrypt_mode(1, "key!", 4);
  f->entry_begin("F");
  f->write_file(data.data(), (int)data.size());
  f->entry_end();
  f->entry_begin("G");
  f->write_file("tail", 4);
  f->entry_end();
  f->close_file();
  ASSERT_EQ(rawdump::frames(rawdump::decipher(rawdump::entries(read_file(path))[0].data, "key!"))
                .size(),
            1u);
  FilePtr r = open();
  r->set_compress_mode(1);
  r->set_encrypt_mode(1, "key!", 4);
  ASSERT_TRUE(r->to_entry("F"));
  char buf[10];
  ASSERT_EQ(r->read_file(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
  ASSERT_EQ(r->read_file(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(10, 10));
  EXPECT_EQ(read_all(r.get(), 7000), data.substr(20));
  // The next entry starts with an empty frame store and a fresh keystream.
  ASSERT_STREQ(r->next_entry(), "G");
  EXPECT_EQ(read_all(r.get(), 100), "tail");
}

TEST_F(BackupFileTest, Walk_FoldsOnlyAsciiLettersAndStopsAtAnUnendedEntry) {
  FilePtr f = create();
  for (const char *name : {"ZaMo Dump Attr", "$USER_TABLES", "s1.t_\xc3\xa9"}) {
    f->entry_begin(name);
    f->entry_end();
  }
  f->entry_begin("NEVER.ENDED");
  f->write_file("xyz", 3);
  f->flush();
  f->close_file();
  struct Case {
    const char *name;
    bool found;
  } cases[] = {
      {"zamo dump attr", true}, {"$user_tables", true}, {"S1.T_\xc3\xa9", true},
      {"s1.t_\xc3\x89", false}, {"$USER_TABLE", false}, {"NEVER.ENDED", false},
  };
  FilePtr r = open();
  for (const Case &c : cases) EXPECT_EQ(r->to_entry(c.name), c.found) << c.name;
  std::vector<std::string> walked;
  for (const char *n = r->first_entry(); n; n = r->next_entry()) walked.push_back(n);
  EXPECT_EQ(walked, (std::vector<std::string>{"ZaMo Dump Attr", "$USER_TABLES", "s1.t_\xc3\xa9"}));
  EXPECT_FALSE(r->to_entry_end());  // on the unended entry
}

TEST_F(BackupFileTest, DeleteEntry_MovesLaterEntriesUp) {
  std::string big = pattern(100000, 7);
  struct Case {
    const char *gone;
    std::vector<std::string> left;
  } cases[] = {
      {"A", {"B", "C"}},
      {"b", {"A", "C"}},
      {"C", {"A", "B"}},
      {"NONE", {"A", "B", "C"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gone);
    {
      FilePtr f = create();
      for (const char *name : {"A", "B", "C"}) {
        f->entry_begin(name);
        f->write_file(big.data(), (int)big.size());
        f->write_file(name, 1);
        f->entry_end();
      }
      f->close_file();
    }
    std::string before = read_file(path);
    {
      FilePtr f = open();
      EXPECT_TRUE(f->delete_entry(c.gone));
      f->close_file();
    }
    std::string after = read_file(path);
    std::vector<rawdump::Entry> es = rawdump::entries(after);
    std::vector<std::string> names;
    for (const rawdump::Entry &e : es) {
      names.push_back(e.name);
      EXPECT_EQ(e.data, big + e.name);
    }
    EXPECT_EQ(names, c.left);
    size_t one = 8 + 1 + 4 + 1 + big.size() + 1;
    EXPECT_EQ(after.size(), before.size() - (c.left.size() == 3 ? 0 : one));
  }
}

TEST_F(BackupFileTest, Writer_LeavesTheOldFileOrTheNewOneWhole) {
  write_file(path, "old contents");
  {
    // An error before close: the path keeps the old file, no copy stays.
    FilePtr f = create();
    backup_write_header(f.get());
  }
  EXPECT_EQ(read_file(path), "old contents");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  {
    FilePtr f = create();
    backup_write_header(f.get());
    f->close_file();
  }
  std::string dump = read_file(path);
  EXPECT_EQ(dump.size(), 48u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  {
    // Appending and deleting change a copy; dropped without a close.
    FilePtr f = open();
    f->entry_begin("MORE");
    f->entry_end();
    EXPECT_TRUE(f->delete_entry("ZaMo Dump File"));
  }
  EXPECT_EQ(read_file(path), dump);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A reader that changes nothing leaves the file as it was, no copy made.
  {
    FilePtr f = open();
    EXPECT_STREQ(f->first_entry(), "ZaMo Dump File");
    f->close_file();
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(read_file(path), dump);
}

// A full disk: the write that fails raises 47, the path keeps its old
// file and the copy is dropped, so the space comes back.
TEST_F(BackupFileTest, DiskFull_RaisesAndKeepsTheOldFile) {
  std::string small = dir / "small";
  std::filesystem::create_directories(small);
  SmallFs fs(small, 1);
  if (!fs.ok()) GTEST_SKIP() << "no tmpfs mount (needs root)";
  std::string p = small + "/d.dmp";
  write_file(p, "old dump");
  std::string big = pattern(3 << 20, 8);
  {
    FilePtr f(create_simple_backup_os(p.c_str()));
    ASSERT_TRUE(f);
    f->entry_begin("BIG");
    EXPECT_EQ(err_of([&] {
                f->write_file(big.data(), (int)big.size());
                f->entry_end();
                f->close_file();
              }),
              ERR_DISK_SPACE);
  }
  EXPECT_EQ(read_file(p), "old dump");
  EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
  // With the copy gone there is room again.
  FilePtr g(create_simple_backup_os(p.c_str()));
  ASSERT_TRUE(g);
  backup_write_header(g.get());
  g->close_file();
  EXPECT_EQ(read_file(p).size(), 48u);
}

TEST_F(BackupFileTest, Reads_BackwardsRawAndBadBytesRefused) {
  {
    FilePtr f = create();
    f->entry_begin("R");
    f->write_file("0123456789", 10);
    f->entry_end();
    f->close_file();
  }
  FilePtr r = open();
  ASSERT_STREQ(r->first_entry(), "R");
  char buf[16];
  ASSERT_EQ(r->read_file(buf, 6), 6);
  ASSERT_EQ(r->read_file(buf, -2), 2);
  EXPECT_EQ(std::string(buf, 2), "45");
  ASSERT_EQ(r->read_file(buf, -9), 4);  // only back to the data's start
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(r->read_file(buf, -1), 0);
  EXPECT_EQ(r->read_file(buf, 16), 10);
  r.reset();

  // A record that is not a string, a string cut short, a frame that
  // claims more than its entry: each a format error.
  struct Case {
    const char *id;
    std::string data;
    int compress;
  } cases[] = {
      {"not S", std::string("X\1\0\0\0a", 6), 0},
      {"cut string", std::string("S\x09\0\0\0ab", 7), 0},
      {"negative length", std::string("S\xff\xff\xff\xff", 5), 0},
      {"frame past entry", std::string("\x40\0\0\0\x40\0\0\0abc", 11), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    {
      FilePtr f = create();
      f->entry_begin("E");
      f->write_file(c.data.data(), (int)c.data.size());
      f->entry_end();
      f->close_file();
    }
    FilePtr g = open();
    g->set_compress_mode(c.compress);
    ASSERT_TRUE(g->to_entry("E"));
    EXPECT_EQ(err_of([&] { mc_free(curr_mem(), bf_read_str(g.get())); }), ERR_DATA_FORMAT);
  }
}

}  // namespace
