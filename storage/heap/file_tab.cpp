// File tables (file_tab.h): paths kept inside the data home, appends of
// framed row images, the file lock id and the record reader.
#include "storage/heap/file_tab.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "storage/heap/row_image.h"

namespace {

constexpr int ERR_BAD_PATH = 816;
constexpr int ERR_SYS = 886;

// Reads exactly n bytes at off: false on a short read or an error.
bool read_at(int fd, void *buf, size_t n, int64_t off) {
  auto *p = (uint8_t *)buf;
  while (n > 0) {
    ssize_t got = pread(fd, p, n, (off_t)off);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= (size_t)got;
    off += got;
  }
  return true;
}

bool write_at(int fd, const uint8_t *p, size_t n, int64_t off) {
  while (n > 0) {
    ssize_t put = pwrite(fd, p, n, (off_t)off);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= (size_t)put;
    off += put;
  }
  return true;
}

// Closes the descriptor and drops the advisory lock on every way out.
struct FileGuard {
  int fd;
  ~FileGuard() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

char *file_tab_os_path(MemCtx *mem, const char *path) {
  if (!path || !*path) zm_raise(ERROR, ERR_BAD_PATH, "");
  if (path[0] == '/') {
    char *os = db_path_to_os_path(path);
    if (!os) zm_raise(ERROR, ERR_BAD_PATH, path);
    char *r = mc_strdup(mem, os);
    mc_free(mc_owner(os), os);
    return r;
  }
  if (has_dotdot(path)) zm_raise(ERROR, ERR_BAD_PATH, path);
  return mc_strdup(mem, path);
}

int64_t insert_file_table(const char *path, Record *rec) {
  MemCtx *mem = curr_mem();
  char *os = file_tab_os_path(mem, path);
  struct FreePath {
    char *p;
    ~FreePath() { mc_free(mc_owner(p), p); }
  } free_path{os};
  auto *img = (uint8_t *)make_srow(mem, rec);
  struct FreeImg {
    uint8_t *p;
    ~FreeImg() { mc_free(mc_owner(p), p); }
  } free_img{img};
  int len = srow_len(img);
  if (len > FILE_TAB_MAX_ROW) zm_raise(ERROR, ERR_REC_LEN);
  // One buffer, one write: the leading length, the image, the length again.
  auto *buf = (uint8_t *)mc_alloc(mem, (uint32_t)len + 4);
  struct FreeBuf {
    uint8_t *p;
    ~FreeBuf() { mc_free(mc_owner(p), p); }
  } free_buf{buf};
  uint16_t l16 = (uint16_t)len;
  memcpy(buf, &l16, 2);
  memcpy(buf + 2, img, (size_t)len);
  memcpy(buf + 2 + len, &l16, 2);
  int fd = open(os, O_RDWR | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(os, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = open(os, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_OPEN_FILE, path);
  FileGuard g{fd};
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) zm_raise(ERROR, ERR_SYS);
  struct stat st;
  if (fstat(fd, &st) != 0) zm_raise(ERROR, ERR_SYS);
  int64_t pos = (int64_t)st.st_size;
  if (!write_at(fd, buf, (size_t)len + 4, pos) || fdatasync(fd) != 0) {
    // A torn record would end the table for every later one: cut it off.
    if (ftruncate(fd, (off_t)pos) != 0 || fdatasync(fd) != 0) {
      // The file keeps the torn tail; readers stop before it.
    }
    zm_raise(ERROR, ERR_SYS);
  }
  return pos;
}

uint64_t file_tab_lock_id(const char *path) {
  int32_t h = 0;
  for (const char *p = path; p && *p; ++p) {
    int8_t c = (int8_t)*p;
    if (c >= 'a' && c <= 'z') c = (int8_t)(c - 32);
    h = (int32_t)((uint32_t)h * 37u) ^ (int32_t)c;
  }
  int32_t r = h % 1048583;
  return 0x9000000000000000ull | (uint64_t)(uint32_t)r;
}

int file_tab_open(const char *path) {
  MemCtx *mem = curr_mem();
  char *os = file_tab_os_path(mem, path);
  int fd = open(os, O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(os, O_RDONLY | O_CLOEXEC);
  int err = errno;
  mc_free(mem, os);
  if (fd >= 0) return fd;
  if (err == ENOENT) return -1;
  zm_raise(ERROR, ERR_OPEN_FILE, path);
  return -1;
}

uint8_t *file_tab_read(int fd, int64_t *pos, MemCtx *mem, int *len) {
  uint16_t l = 0, t = 0;
  if (!read_at(fd, &l, 2, *pos) || l == 0) return nullptr;
  auto *img = (uint8_t *)mc_alloc(mem, l);
  if (!read_at(fd, img, l, *pos + 2) || !read_at(fd, &t, 2, *pos + 2 + l) || t != l) {
    mc_free(mem, img);
    return nullptr;
  }
  *pos += 4 + l;
  *len = l;
  return img;
}
