// The power-cut file layer (tests/common/power_cut.h) on folder entries:
// files made, linked, renamed or removed and folders made through
// `file_ops` are undone by a cut unless their folder was synced since; and the storage base's own creations and
// replacements (new data files, the control file, DBLWRT.SYS) are still
// there, whole, after a cut that follows them. A first start's creation
// syncs its files only at its end: a cut before leaves what the next
// attempt removes and makes anew, a cut after finds everything whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/power_cut.h"
#include "storage/block/dblwrt.h"
#include "storage/file/db_create.h"
#include "storage/file/file_check.h"
#include "storage/file/space_tab.h"
#include "tests/storage/storage_env.h"

namespace {

// Writes `text` as the whole file `path` through `file_ops`, synced.
void pc_put_synced(const char *path, const std::string &text, int flags = O_CREAT | O_TRUNC) {
  int fd = file_ops.open(path, O_RDWR | flags, 0660);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(file_write_full(fd, text.data(), text.size(), 0));
  ASSERT_EQ(file_sync(fd), 0);
  close(fd);
}

// Names in a folder that start with `prefix`.
int pc_names_with(const char *dir, const char *prefix) {
  int n = 0;
  DIR *d = opendir(dir);
  if (!d) return -1;
  while (dirent *e = readdir(d)) n += strncmp(e->d_name, prefix, strlen(prefix)) == 0;
  closedir(d);
  return n;
}

// Content of a file, "<folder>" or "<missing>".
std::string pc_content(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return "<missing>";
  return S_ISDIR(st.st_mode) ? "<folder>" : read_file(path);
}

}  // namespace

// Each case starts from "B" holding "old" and an empty folder "sub", all
// durable; then acts through the layer, cuts, and looks at what a restart
// would find.
TEST(PowerCut, FolderEntries_UndoneUnlessTheirFolderWasSynced) {
  struct Case {
    const char *id;
    std::function<void()> act;
    std::vector<std::pair<const char *, const char *>> want;   // path, content
  } cases[] = {
      {"made, folder not synced", [] { pc_put_synced("A", "new"); }, {{"A", "<missing>"}}},
      {"made, folder synced",
       [] {
         pc_put_synced("A", "new");
         ASSERT_EQ(file_sync_dir("."), 0);
       },
       {{"A", "new"}}},
      {"made, another folder synced",
       [] {
         pc_put_synced("A", "new");
         ASSERT_EQ(file_sync_dir("sub"), 0);
       },
       {{"A", "<missing>"}}},
      {"folder synced, then the file's write not synced",
       [] {
         int fd = file_ops.open("A", O_RDWR | O_CREAT, 0660);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(file_sync_dir("."), 0);
         ASSERT_TRUE(file_write_full(fd, "new", 3, 0));
         close(fd);
       },
       {{"A", ""}}},
      {"replaced by a rename, folder not synced",
       [] {
         pc_put_synced("B.TMP", "new");
         ASSERT_EQ(file_ops.rename("B.TMP", "B"), 0);
       },
       {{"B", "old"}, {"B.TMP", "<missing>"}}},
      {"replaced by a rename, folder synced",
       [] {
         pc_put_synced("B.TMP", "new");
         ASSERT_EQ(file_ops.rename("B.TMP", "B"), 0);
         ASSERT_EQ(file_sync_dir("."), 0);
       },
       {{"B", "new"}, {"B.TMP", "<missing>"}}},
      {"renamed twice, folder synced between",
       [] {
         pc_put_synced("B.TMP", "one");
         ASSERT_EQ(file_ops.rename("B.TMP", "B"), 0);
         ASSERT_EQ(file_sync_dir("."), 0);
         pc_put_synced("B.TMP", "two");
         ASSERT_EQ(file_ops.rename("B.TMP", "B"), 0);
       },
       {{"B", "one"}, {"B.TMP", "<missing>"}}},
      {"moved to another folder, only that one synced",
       [] {
         ASSERT_EQ(file_ops.rename("B", "sub/B"), 0);
         ASSERT_EQ(file_sync_dir("sub"), 0);
       },
       {{"B", "old"}, {"sub/B", "<missing>"}}},
      {"moved to another folder, both synced",
       [] {
         ASSERT_EQ(file_ops.rename("B", "sub/B"), 0);
         ASSERT_EQ(file_sync_dir("sub"), 0);
         ASSERT_EQ(file_sync_dir("."), 0);
       },
       {{"B", "<missing>"}, {"sub/B", "old"}}},
      {"removed, folder not synced", [] { ASSERT_EQ(file_ops.unlink("B"), 0); }, {{"B", "old"}}},
      {"removed, another folder synced",
       [] {
         ASSERT_EQ(file_ops.unlink("B"), 0);
         ASSERT_EQ(file_sync_dir("sub"), 0);
       },
       {{"B", "old"}}},
      {"removed, folder synced",
       [] {
         ASSERT_EQ(file_ops.unlink("B"), 0);
         ASSERT_EQ(file_sync_dir("."), 0);
       },
       {{"B", "<missing>"}}},
      {"removed and made anew, folder not synced",
       [] {
         ASSERT_EQ(file_ops.unlink("B"), 0);
         pc_put_synced("B", "new");
       },
       {{"B", "old"}}},
      {"removed, folder synced, made anew",
       [] {
         ASSERT_EQ(file_ops.unlink("B"), 0);
         ASSERT_EQ(file_sync_dir("."), 0);
         pc_put_synced("B", "new");
       },
       {{"B", "<missing>"}}},
      {"linked, folder not synced",
       [] { ASSERT_EQ(file_ops.link("B", "sub/C"), 0); },
       {{"B", "old"}, {"sub/C", "<missing>"}}},
      {"linked, folder synced",
       [] {
         ASSERT_EQ(file_ops.link("B", "sub/C"), 0);
         ASSERT_EQ(file_sync_dir("sub"), 0);
       },
       {{"B", "old"}, {"sub/C", "old"}}},
      {"folder made, only the folder synced",
       [] {
         ASSERT_EQ(file_ops.mkdir("new", 0770), 0);
         pc_put_synced("new/A", "a");
         ASSERT_EQ(file_sync_dir("new"), 0);
       },
       {{"new", "<missing>"}, {"new/A", "<missing>"}}},
      {"folder made, only its parent synced",
       [] {
         ASSERT_EQ(file_ops.mkdir("new", 0770), 0);
         pc_put_synced("new/A", "a");
         ASSERT_EQ(file_sync_dir("."), 0);
       },
       {{"new", "<folder>"}, {"new/A", "<missing>"}}},
      {"folder made, it and its parent synced",
       [] {
         ASSERT_EQ(file_ops.mkdir("new", 0770), 0);
         ASSERT_EQ(file_ops.mkdir("new/deep", 0770), 0);
         pc_put_synced("new/deep/A", "a");
         ASSERT_EQ(file_sync_dir("new/deep"), 0);
         ASSERT_EQ(file_sync_dir("new"), 0);
         ASSERT_EQ(file_sync_dir("."), 0);
       },
       {{"new/deep/A", "a"}}},
      {"folder made in a folder made, the outer one not synced",
       [] {
         ASSERT_EQ(file_ops.mkdir("new", 0770), 0);
         ASSERT_EQ(file_ops.mkdir("new/deep", 0770), 0);
         pc_put_synced("new/deep/A", "a");
         ASSERT_EQ(file_sync_dir("new/deep"), 0);
         ASSERT_EQ(file_sync_dir("new"), 0);
       },
       {{"new", "<missing>"}}},
  };
  uint64_t seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    ASSERT_EQ(mkdir("sub", 0770), 0);
    pc_put_synced("B", "old");
    ASSERT_EQ(file_sync_dir("."), 0);
    power_cut::install();
    c.act();
    power_cut::CutStats cut = power_cut::cut(seed++, false);
    file_ops = sys_file_ops;
    power_cut::forget();
    EXPECT_FALSE(cut.failed);
    for (const auto &[path, want] : c.want) EXPECT_EQ(pc_content(path), want) << path;
    EXPECT_EQ(pc_names_with(".", ".pcut"), 0) << "a replaced file kept aside was left behind";
  }
}

// A truncation on open that no sync followed leaves the old size.
TEST(PowerCut, TruncationOnOpen_UndoneUntilSynced) {
  TempDir dir;
  pc_put_synced("B", "old");
  ASSERT_EQ(file_sync_dir("."), 0);
  power_cut::install();
  int fd = file_ops.open("B", O_RDWR | O_CREAT | O_TRUNC, 0660);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(fsize("B"), 0);
  power_cut::CutStats cut = power_cut::cut(7, false);
  file_ops = sys_file_ops;
  power_cut::forget();
  EXPECT_FALSE(cut.failed);
  EXPECT_EQ(fsize("B"), 3);
}

// What the storage base makes or replaces is in place once the call
// returns: a cut right after finds it whole.
TEST(PowerCut, StorageFiles_MadeOrReplacedSurviveACut) {
  StorageEnv env;
  power_cut::install();
  TFile f = {(char *)"/DATA/NEW1.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&f, 1));
  // A file added to a space (ADD FILE, an automatic extension) and a
  // folder made for a space.
  TFile g = {(char *)"/DATA/NEW2.DBF", 8 * MB, 8 * MB, 8 * MB};
  make_space_file(&g);
  ASSERT_TRUE(check_dir(env.os("XHOME/NEWDIR").c_str()));
  open_dblwrt(true);
  ZM_OK(save_ctl_all());
  const std::string ctl = env.os("XHOME/CATA/ZAMO.CTL"), dw = env.os("XHOME/CATA/DBLWRT.SYS");
  const std::string ctl_img = read_file(ctl);
  const int64_t dw_size = fsize(dw);
  power_cut::CutStats cut = power_cut::cut(11, false);
  file_ops = sys_file_ops;
  power_cut::forget();
  close_dblwrt();
  EXPECT_FALSE(cut.failed);
  EXPECT_EQ(fsize(env.os("XHOME/DATA/NEW1.DBF")), 8 * MB) << "a new data file";
  EXPECT_EQ(fsize(env.os("XHOME/DATA/NEW2.DBF")), 8 * MB) << "a file added to a space";
  EXPECT_EQ(pc_content(env.os("XHOME/NEWDIR").c_str()), "<folder>") << "a folder made";
  EXPECT_GT(dw_size, 0);
  EXPECT_EQ(fsize(dw), dw_size) << "the block-write guard's file";
  EXPECT_EQ(read_file(ctl), ctl_img) << "the control file";
  EXPECT_EQ(pc_names_with(env.os("XHOME/CATA").c_str(), "ZAMO.CTL.TMP"), 0);
}

// A first start's creation: cut before its end, the next attempt starts
// over cleanly (nothing it must make is in its way); once its files are
// synced (sync_db_create) and its spaces' blocks flushed with the
// creation over, a cut finds them whole. While it runs, a flush of the
// spaces counts as no full sync: the block-write guard must not take a
// write as durable that only had its write-back started.
TEST(PowerCut, FirstStartCreation_WholeOnlyOnceItEnds) {
  StorageEnv env;
  power_cut::install();
  // begin_db_create's console line; empty when it raised.
  auto begin = [](bool ctl_existed) -> std::string {
    testing::internal::CaptureStdout();
    int err = ZM_ERR(begin_db_create(ctl_existed));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, 0);
    return out;
  };
  const std::string f1 = env.os("XHOME/DATA/NEW1.DBF"), f2 = env.os("XHOME/DATA/NEW2.DBF");
  begin(false);
  struct Creating {
    Creating() { spaces_set_creating(true); }
    ~Creating() { spaces_set_creating(false); }
  } creating;
  TFile f = {(char *)"/DATA/NEW1.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&f, 1));
  power_cut::CutStats cut = power_cut::cut(5, false);
  EXPECT_FALSE(cut.failed);
  EXPECT_NE(begin(true).find("creating the database anew"), std::string::npos);
  EXPECT_EQ(fsize(f1), -1) << "removed, or never on disk";

  TFile again = {(char *)"/DATA/NEW1.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&again, 1));
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("NEW2", "/DATA/NEW2.DBF", SPACE_DATA, 8));
  ASSERT_NE(ts, nullptr);
  std::string blk(8192, 'b');
  const int at = 500;
  ASSERT_TRUE(write_blk(ts->number, at, blk.data(), (int)blk.size()));
  const uint64_t begun = space_full_syncs_begun(), done = space_full_sync_done();
  EXPECT_TRUE(flush_all_spaces());
  EXPECT_EQ(space_full_syncs_begun(), begun) << "no full sync while creating";
  EXPECT_EQ(space_full_sync_done(), done);

  spaces_set_creating(false);
  EXPECT_TRUE(flush_all_spaces());
  EXPECT_EQ(space_full_sync_done(), begun + 1);
  ZM_OK(sync_db_create());
  cut = power_cut::cut(9, false);
  file_ops = sys_file_ops;
  power_cut::forget();
  EXPECT_FALSE(cut.failed);
  EXPECT_EQ(fsize(f1), 8 * MB) << "a file the creation made";
  EXPECT_EQ(fsize(f2), 8 * MB) << "a space's file";
  std::string back(8192, '\0');
  ASSERT_TRUE(read_blk(ts->number, at, back.data(), (int)back.size()));
  EXPECT_EQ(back, blk) << "a block written while creating";
  ZM_OK(end_db_create());
}
