// SHOW DIR's listing rule: a session without a database holds none of the
// listing rights and gets no row, and a path with a ".." part is not
// followed out of its mount; the reply goes to the session's client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "net/dbc.h"
#include "runtime/path_map.h"
#include "stmt/ddl/ddl_dir.h"
#include "sql/nodes/nodes.h"
#include "types/ttype.h"

namespace {

std::string &sent() {
  static std::string s;
  return s;
}

int capture(DBC *, const void *bytes, int n) {
  sent().append((const char *)bytes, (size_t)n);
  return n;
}

// The description of the three columns, DB_PATH, OS_PATH and IS_DIR.
std::string be32(int32_t v) {
  return std::string{(char)((uint32_t)v >> 24), (char)((uint32_t)v >> 16), (char)((uint32_t)v >> 8), (char)v};
}
std::string col(const char *name, int type, int prec) {
  return be32((int32_t)strlen(name)) + name + be32(type) + be32(prec) + be32(0);
}
std::string dir_columns() {
  return "A" + be32(3) + col("DB_PATH", TID_CHAR, 256) + col("OS_PATH", TID_CHAR, 256) + col("IS_DIR", TID_BOOL, -1);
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
  DBC sess{};
  sess.send = capture;
  curr_thd->dbc = &sess;
  curr_thd->db_id = 0;
  for (const char *path : {"/", "/M", "/M/../M"}) {
    auto *s = make_node<ShowDirStmt>();
    s->path = const_cast<char *>(path);
    sent().clear();
    ddl_show_dir(s);
    EXPECT_EQ(sent(), dir_columns()) << path << ": the columns and no row";
  }
  curr_thd->dbc = nullptr;
  write_file(tmp.path() + "/SETUP/mount.ini", "");
  load_mount_info(bin.c_str());
}

}  // namespace
