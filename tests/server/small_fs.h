// A small file system put under a directory of a test's data home, so that
// a test fills it instead of the real disk: a tmpfs of `mb` MiB mounted
// there, the directory's files copied onto it, unmounted at the end. Only
// root can mount: ok() is false elsewhere and the test skips.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>

class SmallFs {
 public:
  SmallFs(const std::string &dir, int mb) : dir_(dir) {
    namespace fs = std::filesystem;
    std::string keep = dir + ".keep";
    fs::rename(dir, keep);
    fs::create_directories(dir);
    ok_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(mb) + "m").c_str()) == 0;
    err_ = errno;
    // A file system too small for the files fails the test, unmounted: a
    // mount left behind would keep the data home from being removed.
    try {
      for (auto &e : fs::directory_iterator(keep)) fs::copy(e.path(), dir + "/" + e.path().filename().string());
    } catch (...) {
      if (ok_) umount2(dir_.c_str(), MNT_DETACH);
      ok_ = false;
      throw;
    }
    fs::remove_all(keep);
  }
  ~SmallFs() {
    if (ok_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs &) = delete;
  SmallFs &operator=(const SmallFs &) = delete;
  bool ok() const { return ok_; }
  int err() const { return err_; }

 private:
  std::string dir_;
  bool ok_ = false;
  int err_ = 0;
};
