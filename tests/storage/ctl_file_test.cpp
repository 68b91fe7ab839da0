// The control file "ZAMO.CTL": the header made on an empty catalog
// directory, the chunk size an existing database keeps, the tablespace
// section written and read back byte for byte (negated numbers, no global
// system spaces, a shorter section cutting the file), and LAST_T.
#include <gtest/gtest.h>

#include <unistd.h>

#include "storage_env.h"

namespace {

const char *CTL = "XHOME/CATA/ZAMO.CTL";

template <typename T>
T at(const std::string &s, size_t off) {
  T v;
  memcpy(&v, s.data() + off, sizeof v);
  return v;
}

void text(std::string &out, const std::string &t) {
  out.push_back('S');
  int32_t n = (int32_t)t.size();
  out.append((const char *)&n, 4);
  out += t;
}
template <typename T>
void num(std::string &out, T v) {
  out.append((const char *)&v, sizeof v);
}

// A fresh control file: closed, removed and loaded again.
bool fresh_ctl() {
  close_ctl();
  unlink(CTL);
  return load_ctl();
}

}  // namespace

TEST(CtlFile, Create_HeaderOnEmptyCatalog) {
  StorageEnv env;
  EXPECT_FALSE(fresh_ctl()) << "a new database";
  std::string h = read_file(CTL);
  ASSERT_EQ(h.size(), 128u);
  EXPECT_EQ(at<int32_t>(h, 0), 12000001);
  EXPECT_EQ(std::string(h.data() + 4), "ZaMo SQL Server 11.0.0");
  EXPECT_EQ(at<int64_t>(h, 32), 1) << "TRANS_ID";
  EXPECT_EQ(at<int32_t>(h, 68), 0) << "CHUNK_SIZE on disk until the first save";
  EXPECT_EQ(at<int32_t>(h, 76), 0) << "OPEN_STATE";
  EXPECT_EQ(at<int64_t>(h, 96), at<int64_t>(h, 104)) << "FIRST_T = LAST_T";
  EXPECT_GT(at<int64_t>(h, 96), 1600000000);
  EXPECT_EQ(g_ctl_var.chunk_size, (int32_t)g_chunk_size) << "configured size taken";
  struct stat st;
  ASSERT_EQ(stat(CTL, &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
}

TEST(CtlFile, ChunkSize_ExistingDatabaseKeepsIt) {
  StorageEnv env;
  g_chunk_size = 8 * MB;
  fresh_ctl();
  g_ctl_var.open_state = 1;
  save_ctl();
  close_ctl();
  g_chunk_size = 16 * MB;    // settings changed before the restart
  EXPECT_TRUE(load_ctl());
  EXPECT_EQ(g_chunk_size, 8 * MB);
  EXPECT_EQ(at<int32_t>(read_file(CTL), 68), 8 * MB);
}

TEST(CtlFile, LastT_NeverMovesBackwards) {
  StorageEnv env;
  fresh_ctl();
  int64_t future = (int64_t)time(nullptr) + 100000;
  g_ctl_var.last_t = future;   // the clock was set back since
  save_ctl();
  EXPECT_EQ(at<int64_t>(read_file(CTL), 104), future);
  g_ctl_var.trans_id = 77;
  g_ctl_var.next_rec_id = 1234567890123;
  save_ctl();
  close_ctl();
  load_ctl();
  EXPECT_EQ(g_ctl_var.trans_id, 77);
  EXPECT_EQ(g_ctl_var.next_rec_id, 1234567890123);
}

TEST(CtlFile, Section_BytesAndReadBack) {
  StorageEnv env;
  fresh_ctl();
  Tablespace *g = nullptr, *d = nullptr, *u = nullptr;
  ZM_OK(g = make_space("GSYS1", "/CATA/GSYS1.SYS", SPACE_GSYS, 8));
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8, 16, 8));
  ZM_OK(u = make_space("UNDO1", "/UNDO/UNDO1.DBF", SPACE_UNDO, 8));
  (void)g;
  d->media_error = 1;
  save_ctl_all();
  std::string want;
  text(want, "<TABLESPACES>");
  for (Tablespace *ts : {d, u}) {
    text(want, "<TABLESPACE>");
    num<int32_t>(want, ts == d ? -(int32_t)ts->number : ts->number);
    num<int32_t>(want, (int32_t)ts->kind);
    text(want, ts->name);
    text(want, "<FILE>");
    text(want, ts->files->path);
    num<int64_t>(want, 8 * MB);
    num<int64_t>(want, ts == d ? 16 * MB : -1);
    num<int64_t>(want, 8 * MB);
    text(want, "</FILE>");
    text(want, "</TABLESPACE>");
  }
  text(want, "</TABLESPACES>");
  std::string file = read_file(CTL);
  EXPECT_EQ(file.substr(128), want) << "global system spaces are not listed";

  ctl_seek_space_info();
  int32_t number, kind;
  char *name;
  DataFile *files;
  ASSERT_TRUE(load_space_info(&number, &kind, &name, &files));
  EXPECT_EQ(number, -(int32_t)d->number) << "media-error mark kept";
  EXPECT_EQ(kind, SPACE_DATA);
  EXPECT_STREQ(name, "DATA1");
  ASSERT_NE(files, nullptr);
  EXPECT_STREQ(files->path, "/DATA/DATA1.DBF");
  EXPECT_EQ(files->max_size, 16 * MB);
  EXPECT_EQ(files->next, nullptr);
  close_data_file(files);
  ASSERT_TRUE(load_space_info(&number, &kind, &name, &files));
  EXPECT_EQ(number, (int32_t)u->number);
  close_data_file(files);
  EXPECT_FALSE(load_space_info(&number, &kind, &name, &files)) << "section ended";
  d->media_error = 0;

  // One space fewer: nothing of the old section stays behind.
  all_spaces[u->number] = nullptr;
  save_ctl_all();
  all_spaces[u->number] = u;
  std::string shorter = read_file(CTL);
  EXPECT_LT(shorter.size(), file.size());
  const std::string end = std::string("S\x0e\0\0\0</TABLESPACES>", 19);
  EXPECT_EQ(shorter.substr(shorter.size() - end.size()), end);

  // Mend: a save cut between writing the shorter section and shortening
  // the file leaves the old entries behind the end mark; they are not
  // read back as spaces.
  write_file(CTL, shorter + file.substr(shorter.size()));
  ctl_seek_space_info();
  ASSERT_TRUE(load_space_info(&number, &kind, &name, &files));
  EXPECT_STREQ(name, "DATA1");
  close_data_file(files);
  EXPECT_FALSE(load_space_info(&number, &kind, &name, &files)) << "read past the end mark";
}

// Mend: a control-file save that does not reach the disk (write, size
// change or sync) raises error 47; nothing is reported as saved.
TEST(CtlFile, FailedSave_Raises) {
  StorageEnv env;
  fresh_ctl();
  struct Case {
    const char *id;
    FileOps ops;
  } cases[] = {
      {"write", [] {
         FileOps o = sys_file_ops;
         o.pwrite = [](int, const void *, size_t, off_t) -> ssize_t { errno = ENOSPC; return -1; };
         return o;
       }()},
      {"sync", [] {
         FileOps o = sys_file_ops;
         o.fdatasync = [](int) { errno = EIO; return -1; };
         return o;
       }()},
      {"size change", [] {
         FileOps o = sys_file_ops;
         o.ftruncate = [](int, off_t) { errno = EIO; return -1; };
         return o;
       }()},
  };
  for (const Case &c : cases) {
    file_ops = c.ops;
    EXPECT_EQ(ZM_ERR(save_ctl_all()), ERR_DISK_SPACE) << c.id;
    if (std::string(c.id) != "size change") {
      EXPECT_EQ(ZM_ERR(save_ctl()), ERR_DISK_SPACE) << c.id;
    }
    file_ops = sys_file_ops;
  }
  EXPECT_EQ(ZM_ERR(save_ctl_all()), 0);
  EXPECT_EQ(ZM_ERR(save_ctl()), 0);
}

// Mend: a save of the tablespace list cut part way (a kill between pages,
// here a write failing after half its bytes) leaves the whole old file:
// the list is written aside and renamed into place.
TEST(CtlFile, CutSectionSave_LeavesTheOldFile) {
  StorageEnv env;
  fresh_ctl();
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8, 16, 8));
  ZM_OK(make_space("UNDO1", "/UNDO/UNDO1.DBF", SPACE_UNDO, 8));
  const std::string before = read_file(CTL);
  static int calls;
  calls = 0;
  FileOps cut = sys_file_ops;
  cut.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    // A header alone goes through: it lies in one page.
    if (n <= 128) return sys_file_ops.pwrite(fd, buf, n, off);
    if (++calls == 1) return sys_file_ops.pwrite(fd, buf, n / 2, off);
    errno = EIO;
    return -1;
  };
  d->media_error = 1;   // the list changes
  file_ops = cut;
  EXPECT_EQ(ZM_ERR(save_ctl_all()), ERR_DISK_SPACE);
  file_ops = sys_file_ops;
  d->media_error = 0;
  EXPECT_EQ(read_file(CTL), before) << "the old file, whole";
  EXPECT_NE(access("XHOME/CATA/ZAMO.CTL.TMP", F_OK), 0) << "no file left aside";
  // Saves go on into the file in place.
  g_ctl_var.next_rec_id = 4242;
  ZM_OK(save_ctl_all());
  ZM_OK(save_ctl());
  EXPECT_EQ(at<int64_t>(read_file(CTL), 88), 4242);
  EXPECT_EQ(read_file(CTL).substr(128), before.substr(128));
}

// A damaged tablespace list is told apart from a whole one, with the byte
// where it stops matching: the start ends there instead of running without
// the spaces listed after the break.
TEST(CtlFile, DamagedSection_BreakReportedWhereItStarts) {
  StorageEnv env;
  fresh_ctl();
  std::string head = read_file(CTL).substr(0, 128);
  std::string entry;
  text(entry, "<TABLESPACE>");
  num<int32_t>(entry, 3);
  num<int32_t>(entry, (int32_t)SPACE_DATA);
  text(entry, "DATA1");
  text(entry, "<FILE>");
  text(entry, "/DATA/DATA1.DBF");
  num<int64_t>(entry, 8 * MB);
  num<int64_t>(entry, -1);
  num<int64_t>(entry, 8 * MB);
  text(entry, "</FILE>");
  text(entry, "</TABLESPACE>");
  std::string open, close;
  text(open, "<TABLESPACES>");
  text(close, "</TABLESPACES>");
  const std::string whole = open + entry + close;
  std::string bad_len = whole;
  bad_len[open.size() + 4] = '\x7f';   // the first entry's mark claims 2 GiB
  std::string renamed = whole;
  renamed.replace(renamed.find("</FILE>"), 7, "<FILX>>");
  struct Case {
    const char *id;
    std::string section;
    int64_t from, to;   // the break lies in [from, to]; -1, -1 for none
  } cases[] = {
      {"whole", whole, -1, -1},
      {"old bytes behind the end mark", whole + entry, -1, -1},
      {"cut inside the file path", whole.substr(0, open.size() + 40), 128, 128 + (int64_t)open.size() + 40},
      {"an item renamed", renamed, 128, 128 + (int64_t)renamed.find("<FILX>") + 7},
      {"an impossible text length", bad_len, 128, 128 + (int64_t)open.size() + 5},
      {"no end mark", open + entry, 128 + (int64_t)(open.size() + entry.size()),
       128 + (int64_t)(open.size() + entry.size())},
  };
  for (const Case &c : cases) {
    write_file(CTL, head + c.section);
    ctl_seek_space_info();
    int32_t number, kind;
    char *name;
    DataFile *files;
    for (int i = 0; i < 4 && load_space_info(&number, &kind, &name, &files); ++i) close_data_file(files);
    int64_t at = ctl_space_info_broken_at();
    if (c.from < 0) {
      EXPECT_EQ(at, -1) << c.id;
    } else {
      EXPECT_GE(at, c.from) << c.id;
      EXPECT_LE(at, c.to) << c.id;
    }
  }
}

TEST(CtlFile, HeadFault_OnlyImpossibleFieldsRefused) {
  struct Case {
    int32_t chunk, state;
    int64_t tid, xpos;
    int32_t xfn;
    bool refused;
  } cases[] = {
      {0, 0, 1, 0, 0, false},                   // as made
      {16 * 1048576, 3, 123456, 1 << 30, 7, false},
      {64 * 1048576, 1, 1, 0, 0, false},
      {1048576 + 1, 1, 1, 0, 0, true},          // chunks are whole MiB
      {128 * 1048576, 1, 1, 0, 0, true},
      {-1048576, 1, 1, 0, 0, true},
      {0, 2, 1, 0, 0, true},                    // states 0, 1, 3 only
      {0, 1, 0, 0, 0, true},                    // transaction ids start at 1
      {0, 1, 1, -5, 0, true},
      {0, 1, 1, 0, -1, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ctl_head_fault(c.chunk, c.state, c.tid, c.xpos, c.xfn) != nullptr, c.refused)
        << c.chunk << " " << c.state << " " << c.tid << " " << c.xpos << " " << c.xfn;
}
