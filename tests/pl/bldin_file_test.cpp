// The file listing over a path map with one mount: the nested table of
// records it builds (flag, database path, OS path in listing order), the
// root's mounts, and NULL for every failure.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/thd.h"
#include "common/mount_home.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_file.h"
#include "pl/values/pls_obj.h"
#include "types/zm_var.h"

namespace bldin_file_test {

struct Entry {
  int flag;
  std::string db_path, os_path;
  bool operator==(const Entry &o) const { return flag == o.flag && db_path == o.db_path && os_path == o.os_path; }
};

std::string text_of(const ZMVar *v) { return std::string(var_ptr(v), var_len(v)); }

// The listing of `path` as the session of an internal user in database 1
// sees it; `null` set when the result is NULL.
std::vector<Entry> list(const char *path, bool *null) {
  ZMVar args[1]{};
  if (path) SetData(&args[0], path, (uint32_t)strlen(path));
  ZMVar res{};
  dbms_file_list(args, &res);
  std::vector<Entry> out;
  *null = var_is_null(&res);
  if (*null) return out;
  EXPECT_TRUE(res.cap & CF_OWNS_OBJECT);
  auto *t = (PlsTab *)cell_obj(&res);
  EXPECT_EQ(t->kind, PLS_TAB);
  EXPECT_EQ(t->elem_type, PLS_RECORD);
  for (int32_t i = 1; i <= t->extent; ++i) {
    auto *r = (Record *)tab_slot(t, i)->data.ptr;
    EXPECT_EQ(r->col_num, 3);
    EXPECT_EQ(var_len(&r->vals[0]), 1u);
    out.push_back({r->vals[0].data.i1, text_of(&r->vals[1]), text_of(&r->vals[2])});
  }
  EXPECT_EQ(t->count, t->extent);
  var_release(&res);
  return out;
}

class BldinFile : public testing::Test {
 protected:
  void SetUp() override {
    curr_thd->db_id = 1;
    curr_thd->user_id = -1;
  }
  ThdScope thd_;
  MountHome home_;
};

TEST_F(BldinFile, ListsADirectoryInItsOwnOrder) {
  namespace fs = std::filesystem;
  fs::create_directories(home_.m() + "/d/sub");
  write_file(home_.m() + "/d/a.txt", "a");
  write_file(home_.m() + "/d/b.txt", "b");
  std::vector<Entry> want;
  DIR *d = opendir((home_.m() + "/d").c_str());
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    want.push_back({n == "sub" ? 1 : 0, "/M/d/" + n, home_.m() + "/d/" + n});
  }
  closedir(d);
  ASSERT_EQ(want.size(), 3u);
  bool null = true;
  EXPECT_EQ(list("/M/d", &null), want);
  EXPECT_FALSE(null);
  EXPECT_EQ(list("/M/d/", &null), want);

  // The root lists the mounts, flag 0.
  std::vector<Entry> root = list("/", &null);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0], (Entry{0, "/M", home_.m()}));
}

TEST_F(BldinFile, EveryFailureIsNull) {
  std::filesystem::create_directories(home_.m() + "/empty");
  write_file(home_.m() + "/f.txt", "f");
  for (const char *p : {(const char *)nullptr, "abc", "", "/M/empty", "/M/f.txt", "/NOPE", "/M/empty/../..",
                        "/M/../.."}) {
    bool null = false;
    EXPECT_TRUE(list(p, &null).empty()) << (p ? p : "NULL");
    EXPECT_TRUE(null) << (p ? p : "NULL");
  }
  // Without a database no one holds the listing's rights.
  curr_thd->db_id = 0;
  bool null = false;
  list("/", &null);
  EXPECT_TRUE(null);
}

}  // namespace bldin_file_test
