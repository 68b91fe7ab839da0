// Path map: loading mount.ini, translation both ways (case rules, the
// prefix boundary, ".." refused), find_path_map, add_mount, get_dirs path
// normalisation and listings, and the archive file name.
//
// Each test loads its own mount file from a temporary directory; loading
// replaces the whole map, so tests do not see each other's mounts.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"

namespace {

std::string str(const char *s) { return s ? s : "<null>"; }

class PathMap : public ::testing::Test {
 protected:
  TempDir tmp_{false};
  std::string dir_ = tmp_.path(), bin_, mount_;

  void SetUp() override {
    if (!g_mem->alloc) init_mem_mgr();
    bin_ = dir_ + "/bin";
    mount_ = dir_ + "/SETUP/mount.ini";
    mkdir(bin_.c_str(), 0770);
    mkdir((dir_ + "/SETUP").c_str(), 0770);
  }

  void TearDown() override {
    // Leave an empty map behind for whatever runs next.
    write_file(mount_, "");
    load_mount_info(bin_.c_str());
  }

  void load(const std::string &text) {
    write_file(mount_, text);
    load_mount_info(bin_.c_str());
  }
};

}  // namespace

TEST(PathMapDeathTest, AddMount_BeforeLoadHasNoEffect) {
  // A fresh process, so that no earlier test has loaded a mount file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!g_mem->alloc) init_mem_mgr();
        add_mount("/X", "/tmp/x");
        _exit(find_path_map("/X") == nullptr && db_path_to_os_path("/X/a") == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(PathMap, Translate_BothWays) {
  load("/DATA /disk1/data\r\n/REDO\t/disk2/redo\n  /BACKUP   ./XHOME/BACKUP");
  struct Case {
    const char *in;
    const char *want;  // null: untranslatable
  } to_os[] = {
      {"/DATA/X.DBF", "/disk1/data/X.DBF"},
      {"/data/x", "/disk1/data/x"},  // the prefix ignores case
      {"/DATA", "/disk1/data"},
      {"/DATA/", "/disk1/data/"},
      {"/DATAX/y", nullptr},  // the prefix must end at "/" or the end
      {"/DAT", nullptr},
      {"/REDO/a/b", "/disk2/redo/a/b"},
      {"/BACKUP/f", "./XHOME/BACKUP/f"},
      {"/NONE/x", nullptr},
      {"DATA/x", nullptr},
      {"", nullptr},
      // ".." must not leave the mount.
      {"/DATA/../etc/passwd", nullptr},
      {"/DATA/..", nullptr},
      {"/DATA/a/../b", nullptr},
      {"/DATA/a/..", nullptr},
      {"/DATA//..//x", nullptr},
      // Only a whole ".." component counts.
      {"/DATA/..x/y", "/disk1/data/..x/y"},
      {"/DATA/x../y", "/disk1/data/x../y"},
      {"/DATA/./x", "/disk1/data/./x"},
  };
  for (const Case &c : to_os)
    EXPECT_EQ(str(db_path_to_os_path(c.in)), str(c.want)) << "db " << c.in;

  Case to_db[] = {
      {"/disk1/data/X.DBF", "/DATA/X.DBF"},
      {"/disk1/data", "/DATA"},
      {"/DISK1/Data/x", "/DATA/x"},
      {"/disk1/data\\x", "/DATA\\x"},
      {"/disk1/datax", nullptr},
      {"/disk2/redo/r1.log", "/REDO/r1.log"},
      {"./XHOME/BACKUP/f", "/BACKUP/f"},
      {"/other/f", nullptr},
  };
  for (const Case &c : to_db)
    EXPECT_EQ(str(os_path_to_db_path(c.in)), str(c.want)) << "os " << c.in;
}

TEST_F(PathMap, FindPathMap_ExactCaseAndStoredString) {
  load("/DATA /disk1/data /A /x1 /A /x2");
  const char *p = find_path_map("/DATA");
  EXPECT_EQ(str(p), "/disk1/data");
  EXPECT_EQ(find_path_map("/DATA"), p);  // the stored string, not a copy
  EXPECT_EQ(find_path_map("/data"), nullptr);
  EXPECT_EQ(find_path_map("/DAT"), nullptr);
  EXPECT_EQ(find_path_map("/DATA/"), nullptr);
  // The first of two entries of one name wins, here and in translation.
  EXPECT_EQ(str(find_path_map("/A")), "/x1");
  EXPECT_EQ(str(db_path_to_os_path("/A/f")), "/x1/f");
}

TEST_F(PathMap, Load_OddTokensReloadAndMissingFile) {
  load("/DATA /d1\r\n/REDO");
  EXPECT_EQ(str(find_path_map("/DATA")), "/d1");
  EXPECT_EQ(find_path_map("/REDO"), nullptr);
  DirList *all = get_dirs("/");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->count, 1);
  EXPECT_EQ(all->first->flag, 1);

  // Loading again replaces the map.
  load("/TEMP /t");
  EXPECT_EQ(find_path_map("/DATA"), nullptr);
  EXPECT_EQ(str(find_path_map("/TEMP")), "/t");

  // A missing mount file is created empty.
  unlink(mount_.c_str());
  load_mount_info(bin_.c_str());
  struct stat st;
  ASSERT_EQ(stat(mount_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(PathMap, AddMount_AppendsToListAndFile) {
  load("/DATA /d1");
  add_mount("/ARCH", "/disk3/arch");
  EXPECT_EQ(str(find_path_map("/ARCH")), "/disk3/arch");
  EXPECT_EQ(read_file(mount_), "/DATA /d1\r\n/ARCH      /disk3/arch");
  DirList *all = get_dirs("/");
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->count, 2);
  EXPECT_EQ(str(all->first->name), "/DATA");
  EXPECT_EQ(all->first->flag, 1);
  EXPECT_EQ(str(all->first->next->name), "/ARCH");
  EXPECT_EQ(all->first->next->flag, 0);

  // The next start sees the same map.
  load_mount_info(bin_.c_str());
  EXPECT_EQ(str(find_path_map("/ARCH")), "/disk3/arch");
  all = get_dirs("/");
  ASSERT_EQ(all->count, 2);
  EXPECT_EQ(all->first->next->flag, 1);

  // A pair the file could not read back as two tokens (a blank would shift
  // every later pair, a long token would be cut) is kept in memory only.
  const std::string saved = read_file(mount_);
  const std::string long_path = "/" + std::string(300, 'p');
  struct Case {
    const char *id;
    std::string name, path;
  } cases[] = {
      {"blank in path", "/BACKUP", "/my disk/b"},
      {"tab in name", "/B\tX", "/b"},
      {"line feed in path", "/BK", "/b\n/DATA /evil"},
      {"path too long", "/LONG", long_path},
      {"empty path", "/EMPTY", ""},
  };
  for (const Case &c : cases) {
    add_mount(c.name.c_str(), c.path.c_str());
    EXPECT_EQ(str(find_path_map(c.name.c_str())), c.path) << c.id;
    EXPECT_EQ(read_file(mount_), saved) << c.id;
  }
  load_mount_info(bin_.c_str());
  EXPECT_EQ(str(find_path_map("/DATA")), "/d1");
  EXPECT_EQ(str(find_path_map("/ARCH")), "/disk3/arch");

  // A mount file that cannot be opened keeps the mapping in memory only.
  unlink(mount_.c_str());
  add_mount("/MODI", "/m");
  EXPECT_EQ(str(find_path_map("/MODI")), "/m");
  EXPECT_NE(access(mount_.c_str(), F_OK), 0);
}

TEST_F(PathMap, GetDirs_NormalisationAndListing) {
  std::string data = dir_ + "/os/data";
  std::filesystem::create_directories(data + "/sub");
  write_file(data + "/a.dbf", "x");
  std::filesystem::create_directories(dir_ + "/os/redo");
  load("/DATA " + data + "\n/REDO " + dir_ + "/os/redo\n");

  enum Want { NUL, MOUNTS, DATA, SUB };
  struct Case {
    const char *path;
    Want want;
  } cases[] = {
      {"/", MOUNTS},          {"/.", MOUNTS},        {"/DATA/..", MOUNTS},
      {"/DATA/../", MOUNTS},  {"/..", NUL},          {"/../", NUL},
      {"DATA", NUL},          {"", NUL},             {"/DATA", DATA},
      {"/data", DATA},        {"/DATA/", DATA},      {"/DATA/.", DATA},
      {"/DATA/./", DATA},     {"/DATA/sub/..", DATA}, {"/DATA/sub", SUB},
      {"/DATA/sub/", SUB},    {"/NOPE", NUL},        {"/DATA/missing", NUL},
      {"/DATA/a.dbf", NUL},   {"/DATA/../REDO", NUL},
  };
  for (const Case &c : cases) {
    DirList *l = get_dirs(c.path);
    if (c.want == NUL) {
      EXPECT_EQ(l, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(l, nullptr) << c.path;
    std::map<std::string, std::pair<std::string, int>> items;
    int n = 0;
    for (DirItem *it = l->first; it && n < l->count; it = it->next, n++)
      items[str(it->os_path)] = {str(it->name), it->flag};
    EXPECT_EQ(n, l->count) << c.path;
    std::map<std::string, std::pair<std::string, int>> want;
    if (c.want == MOUNTS) {
      want[data] = {"/DATA", 1};
      want[dir_ + "/os/redo"] = {"/REDO", 1};
    } else if (c.want == DATA) {
      want[data + "/a.dbf"] = {"/DATA/a.dbf", 0};
      want[data + "/sub"] = {"/DATA/sub", 1};
    }
    EXPECT_EQ(items, want) << c.path;
  }
}

TEST_F(PathMap, BuildArchPath_NameAndUnmapped) {
  int saved = my_node_id;
  my_node_id = 3;
  load("/arch /disk3/arch");
  EXPECT_EQ(str(build_arch_path(1, 42)), "/disk3/arch/REDO_M1_N003_00042.ARH");
  EXPECT_EQ(str(build_arch_path(2, 123456)), "/disk3/arch/REDO_M2_N003_123456.ARH");

  load("/DATA /d1");
  try {
    build_arch_path(1, 1);
    ADD_FAILURE() << "no error without /ARCH";
  } catch (const ZMEx1 &e) {
    EXPECT_EQ(e.no, ERR_PATH);
    EXPECT_EQ(e.level, ERROR);
  }
  my_node_id = saved;
}

// The root listing used to hand out the live mount list: a later add_mount
// grew it under the caller, and a reload freed it.
TEST_F(PathMap, GetDirs_RootListingIsACopy) {
  load("/DATA /d1");
  DirList *all = get_dirs("/");
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->count, 1);
  add_mount("/ARCH", "/a");
  EXPECT_EQ(all->first->next, nullptr) << "the listing grew with the map";
  load("/TEMP /t");
  EXPECT_EQ(str(all->first->name), "/DATA");
  EXPECT_EQ(str(all->first->os_path), "/d1");
  EXPECT_EQ(all->first->flag, 1);
}
