// Test helper: a path map with the one mount "/M" over a fresh directory
// (the mount file of a temporary data home), emptied again at the end so
// later tests see no mount. Also resets the file-system call table a test
// may have swapped. Needs a thread record (ThdScope) for the map's copies.
#pragma once

#include <filesystem>
#include <string>

#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "runtime/path_map.h"
#include "storage/file/file_io.h"

class MountHome {
 public:
  MountHome() {
    if (!g_mem->alloc) init_mem_mgr();
    std::filesystem::create_directories(dir_.path() + "/bin");
    std::filesystem::create_directories(dir_.path() + "/SETUP");
    std::filesystem::create_directories(m());
    write_file(dir_.path() + "/SETUP/mount.ini", "/M " + m() + "\n");
    load_mount_info((dir_.path() + "/bin").c_str());
  }
  ~MountHome() {
    file_ops = sys_file_ops;
    write_file(dir_.path() + "/SETUP/mount.ini", "");
    load_mount_info((dir_.path() + "/bin").c_str());
  }
  // The operating-system directory under "/M".
  std::string m() const { return dir_.path() + "/m"; }

 private:
  TempDir dir_{false};
};
