// SHOW DIR's listing rule: a session without a database holds none of the
// listing rights and gets no row, and a path with a ".." part is not
// followed out of its mount; the rows go to the registered sender.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "runtime/path_map.h"
#include "stmt/ddl/ddl_dir.h"
#include "sql/nodes/nodes.h"

namespace {

std::vector<std::string> &sent() {
  static std::vector<std::string> s;
  return s;
}

void capture(const DirRow *rows, int n) {
  sent().push_back("sent");
  for (int i = 0; i < n; ++i) sent().push_back(rows[i].db_path);
}

TEST(DdlDirTest, ShowDir_NoDatabaseOrDotDotGivesNoRow) {
  ThdScope thd;
  if (!g_mem->alloc) init_mem_mgr();
  TempDir tmp{false};
  std::string bin = tmp.path() + "/bin";
  mkdir(bin.c_str(), 0770);
  mkdir((tmp.path() + "/SETUP").c_str(), 0770);
  mkdir((tmp.path() + "/m").c_str(), 0770);
  write_file(tmp.path() + "/SETUP/mount.ini", "/M " + tmp.path() + "/m\n");
  load_mount_info(bin.c_str());
  DirList *all = get_dirs("/");
  ASSERT_TRUE(all != nullptr && all->count == 1) << "the mount a listing would show";
  set_dir_sender(capture);
  curr_thd->db_id = 0;
  for (const char *path : {"/", "/M", "/M/../M"}) {
    auto *s = make_node<ShowDirStmt>();
    s->path = const_cast<char *>(path);
    sent().clear();
    ddl_show_dir(s);
    EXPECT_EQ(sent(), std::vector<std::string>{"sent"}) << path << ": the columns and no row";
  }
  set_dir_sender(nullptr);
  write_file(tmp.path() + "/SETUP/mount.ini", "");
  load_mount_info(bin.c_str());
}

}  // namespace
