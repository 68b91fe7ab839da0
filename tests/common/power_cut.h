// A simulated power cut through the storage file layer
// (storage/file/file_io.h, `file_ops`). Once installed, every write and
// every shortening of a file keeps the bytes it covers until a successful
// sync of its file (fdatasync, or a descriptor opened with O_DSYNC) makes
// it durable (a sync covers the changes that returned before it began),
// and the size a file had at its last sync is kept. The cut
// lets no more I/O through, then undoes newest first each write that was
// not durable: dropped, left whole or torn at a random 512-byte bound
// (its first sectors new, the rest as before); each file's size goes back
// to its last synced size. Then each folder entry made, renamed or
// removed through `file_ops` since its folder's last sync (fsync of the
// folder; a rename needs both folders') is undone, newest first: a file
// made (open with O_CREAT) or linked is removed; a renamed one goes back to
// its old name and the file it replaced comes back under its name; a
// removed file comes back; a folder made goes with all it holds. A file a
// rename replaced or a removal took is kept aside as a hard link
// ".pcut-<pid>-<n>" in its folder until the change is durable.
//
// Writes submitted through `file_ops.io_submit` keep their bytes as
// positioned writes do: the data files are not opened for direct I/O, so
// the kernel does a buffered asynchronous write within the submission,
// and the bytes read before it are those it replaces.
//
// Used by the torture node (SIGUSR2 is its power cut: cut_after_death)
// and by unit tests (cut, then look at what a restart would find).
//
// Concurrency: every wrapped call holds the gate shared while it runs;
// the cut takes it exclusively (and keeps it when asked to). The table of
// files is keyed by device and inode; each entry keeps a duplicate of the
// first descriptor seen, so the file can be reopened for the cut whatever
// was closed or renamed since.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <libaio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/tsan_annot.h"
#include "storage/file/file_io.h"

namespace power_cut {

// What a cut undid.
struct CutStats {
  long files = 0;     // files with writes or a size change to undo
  long writes = 0;    // writes not durable
  long dropped = 0;
  long torn = 0;      // the rest landed whole
  long entries = 0;   // folder entries undone: files made or renamed
  bool failed = false;   // a file could not be reopened or written
};

namespace detail {

constexpr int64_t SECTOR = 512;

// Bytes [off, off + len) changed; `pre` holds what they were (shorter
// when the change reached past the end of the file).
struct Pending {
  uint64_t seq;
  int64_t off;
  int64_t len;
  std::string pre;
};

struct FileState {
  int fd = -1;               // our duplicate
  int64_t synced_size = 0;   // size at the last sync (or when first seen)
  std::vector<Pending> pending;
};

using FileKey = std::pair<dev_t, ino_t>;

struct DirState {
  int fd = -1;              // open on the folder for the cut's *at calls
  uint64_t synced_from = 0; // what came before this sequence is durable
};

// A folder entry changed since its folder was synced: `to_name` in
// `to_dir` made (a file or a link to one), renamed there from `from_name`
// in `from_dir`, removed, or made a folder.
struct DirOp {
  enum Kind { MADE, RENAMED, REMOVED, FOLDER };
  Kind kind = MADE;
  uint64_t seq;
  FileKey file;
  FileKey from_dir{}, to_dir{};
  std::string from_name, to_name;
  std::string keep;   // in to_dir: the file the rename replaced or the removal took
};

struct Layer {
  std::shared_mutex gate;
  std::mutex mu;
  std::map<FileKey, FileState> files;   // under mu
  std::map<FileKey, DirState> dirs;     // under mu
  std::vector<DirOp> dir_ops;           // under mu, oldest first
  uint64_t next_seq = 1;                // under mu
};

inline Layer &layer() {
  static Layer *l = new Layer;   // outlives every thread that still writes at exit
  return *l;
}

inline FileState *state_of(int fd, int64_t *size) {
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return nullptr;
  *size = (int64_t)sb.st_size;
  auto [it, fresh] = layer().files.try_emplace(std::make_pair(sb.st_dev, sb.st_ino));
  if (fresh) {
    it->second.fd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    it->second.synced_size = *size;
  }
  return &it->second;
}

inline void note_file(int fd) {
  std::lock_guard<std::mutex> g(layer().mu);
  int64_t size = 0;
  (void)state_of(fd, &size);
}

// Keeps the bytes [off, off + len) as they are now; the change's
// sequence (0: the file is not tracked), for `changed`.
inline uint64_t keep_pre(int fd, int64_t off, int64_t len) {
  std::lock_guard<std::mutex> g(layer().mu);
  int64_t size = 0;
  FileState *st = state_of(fd, &size);
  if (!st) return 0;
  Pending p{layer().next_seq++, off, len, std::string()};
  const uint64_t seq = p.seq;
  if (off < size) {
    p.pre.resize((size_t)std::min(len, size - off));
    ssize_t got = sys_file_ops.pread(fd, p.pre.data(), p.pre.size(), (off_t)off);
    p.pre.resize(got > 0 ? (size_t)got : 0);
  }
  st->pending.push_back(std::move(p));
  return seq;
}

// The change `seq` kept before is done: only a sync that begins from now
// on makes it durable.
inline void changed(int fd, uint64_t seq) {
  if (seq == 0) return;
  std::lock_guard<std::mutex> g(layer().mu);
  int64_t size = 0;
  FileState *st = state_of(fd, &size);
  if (!st) return;
  for (Pending &p : st->pending)
    if (p.seq == seq) p.seq = layer().next_seq++;
}

// The folder of `path` (tracked from now on) and the name in it; false
// when the folder cannot be opened.
inline bool dir_of_path(const char *path, FileKey *key, std::string *name) {
  std::string p = path, dir = ".";
  size_t s = p.find_last_of('/');
  if (s != std::string::npos) {
    dir = s == 0 ? "/" : p.substr(0, s);
    p = p.substr(s + 1);
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat sb;
  if (fd < 0) return false;
  if (fstat(fd, &sb) != 0) {
    close(fd);
    return false;
  }
  *key = std::make_pair(sb.st_dev, sb.st_ino);
  *name = p;
  DirState &d = layer().dirs[*key];
  if (d.fd < 0)
    d.fd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
  close(fd);
  return d.fd >= 0;
}

inline bool op_durable(const DirOp &op) {
  auto synced = [](const FileKey &k, uint64_t seq) {
    auto it = layer().dirs.find(k);
    return it != layer().dirs.end() && it->second.synced_from > seq;
  };
  return synced(op.to_dir, op.seq) && (op.kind != DirOp::RENAMED || synced(op.from_dir, op.seq));
}

// Forgets the folder changes that are durable now.
inline void prune_dir_ops() {
  std::vector<DirOp> left;
  for (DirOp &op : layer().dir_ops) {
    if (!op_durable(op)) {
      left.push_back(std::move(op));
    } else if (!op.keep.empty()) {
      (void)unlinkat(layer().dirs[op.to_dir].fd, op.keep.c_str(), 0);
    }
  }
  layer().dir_ops.swap(left);
}

// Reads wait while a cut undoes the files: a read in the middle would find
// them half undone, and the error it met could end the process by itself
// before the cut was done.
inline ssize_t cut_pread(int fd, void *buf, size_t n, off_t off) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  return sys_file_ops.pread(fd, buf, n, off);
}

inline ssize_t cut_pwrite(int fd, const void *buf, size_t n, off_t off) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  bool dsync = (fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC;
  uint64_t seq = dsync ? 0 : keep_pre(fd, (int64_t)off, (int64_t)n);
  ssize_t r = sys_file_ops.pwrite(fd, buf, n, off);
  changed(fd, seq);
  if (dsync && r > 0) {
    std::lock_guard<std::mutex> l(layer().mu);
    int64_t size = 0;
    FileState *st = state_of(fd, &size);
    if (st && st->pending.empty()) st->synced_size = size;
  }
  return r;
}

// A sync of a file (`sync` the system call): what was written before it
// began is durable after it.
inline int sync_file(int fd, int (*sync)(int)) {
  uint64_t from;
  int64_t size = 0;
  {
    std::lock_guard<std::mutex> l(layer().mu);
    from = layer().next_seq;
    if (!state_of(fd, &size)) size = -1;
  }
  int r = sync(fd);
  if (r != 0 || size < 0) return r;
  // What was written before the sync began is durable now.
  std::lock_guard<std::mutex> l(layer().mu);
  int64_t now = 0;
  FileState *st = state_of(fd, &now);
  if (!st) return r;
  std::vector<Pending> left;
  for (Pending &p : st->pending)
    if (p.seq >= from) left.push_back(std::move(p));
  st->pending.swap(left);
  st->synced_size = size;
  return r;
}

inline int cut_fdatasync(int fd) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  return sync_file(fd, [](int f) { return sys_file_ops.fdatasync(f); });
}

// fsync of a folder makes the files made or renamed in it before the
// sync began durable there; of a file, as fdatasync.
inline int cut_fsync(int fd) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISDIR(sb.st_mode)) return sync_file(fd, [](int f) { return sys_file_ops.fsync(f); });
  uint64_t from;
  {
    std::lock_guard<std::mutex> l(layer().mu);
    from = layer().next_seq++;
  }
  int r = sys_file_ops.fsync(fd);
  if (r != 0) return r;
  std::lock_guard<std::mutex> l(layer().mu);
  DirState &d = layer().dirs[std::make_pair(sb.st_dev, sb.st_ino)];
  if (d.fd < 0) d.fd = fcntl(fd, F_DUPFD_CLOEXEC, 100);
  d.synced_from = std::max(d.synced_from, from);
  prune_dir_ops();
  return r;
}

// A creation is noted as a folder change, the file's size as 0 synced; a
// truncation of a file that was there as a size change.
inline int cut_open(const char *path, int flags, mode_t mode) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  if (!(flags & (O_CREAT | O_TRUNC))) return sys_file_ops.open(path, flags, mode);
  struct stat sb;
  bool existed = stat(path, &sb) == 0;
  int fd = sys_file_ops.open(path, flags & ~O_TRUNC, mode);
  if (fd < 0) return fd;
  if ((flags & O_TRUNC) && existed && fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
    uint64_t seq = sb.st_size > 0 ? keep_pre(fd, 0, (int64_t)sb.st_size) : 0;
    int r = sys_file_ops.ftruncate(fd, 0);
    changed(fd, seq);
    if (r != 0) {
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
  }
  if (!existed && fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
    std::lock_guard<std::mutex> l(layer().mu);
    int64_t size = 0;
    (void)state_of(fd, &size);
    DirOp op;
    op.seq = layer().next_seq++;
    op.file = std::make_pair(sb.st_dev, sb.st_ino);
    if (dir_of_path(path, &op.to_dir, &op.to_name)) layer().dir_ops.push_back(std::move(op));
  }
  return fd;
}

// The name of a keep link for the change `seq`.
inline std::string keep_name(uint64_t seq) { return ".pcut-" + std::to_string(getpid()) + "-" + std::to_string(seq); }

// A rename keeps the file it replaces as a hard link beside it until the
// rename is durable.
inline int cut_rename(const char *from, const char *to) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  std::lock_guard<std::mutex> l(layer().mu);
  struct stat sb, tb;
  DirOp op;
  op.kind = DirOp::RENAMED;
  if (stat(from, &sb) != 0 || !S_ISREG(sb.st_mode) || !dir_of_path(from, &op.from_dir, &op.from_name) ||
      !dir_of_path(to, &op.to_dir, &op.to_name))
    return sys_file_ops.rename(from, to);
  op.seq = layer().next_seq++;
  op.file = std::make_pair(sb.st_dev, sb.st_ino);
  int to_fd = layer().dirs[op.to_dir].fd;
  if (stat(to, &tb) == 0 && S_ISREG(tb.st_mode)) {
    op.keep = keep_name(op.seq);
    if (linkat(to_fd, op.to_name.c_str(), to_fd, op.keep.c_str(), 0) != 0) op.keep.clear();
  }
  int r = sys_file_ops.rename(from, to);
  if (r != 0) {
    int e = errno;
    if (!op.keep.empty()) (void)unlinkat(to_fd, op.keep.c_str(), 0);
    errno = e;
    return r;
  }
  layer().dir_ops.push_back(std::move(op));
  return r;
}

// A removal keeps the file as a hard link beside it until it is durable.
inline int cut_unlink(const char *path) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  std::lock_guard<std::mutex> l(layer().mu);
  struct stat sb;
  DirOp op;
  op.kind = DirOp::REMOVED;
  if (lstat(path, &sb) != 0 || !S_ISREG(sb.st_mode) || !dir_of_path(path, &op.to_dir, &op.to_name))
    return sys_file_ops.unlink(path);
  op.seq = layer().next_seq++;
  op.file = std::make_pair(sb.st_dev, sb.st_ino);
  int dir_fd = layer().dirs[op.to_dir].fd;
  op.keep = keep_name(op.seq);
  if (linkat(dir_fd, op.to_name.c_str(), dir_fd, op.keep.c_str(), 0) != 0) return sys_file_ops.unlink(path);
  int r = sys_file_ops.unlink(path);
  if (r != 0) {
    int e = errno;
    (void)unlinkat(dir_fd, op.keep.c_str(), 0);
    errno = e;
    return r;
  }
  layer().dir_ops.push_back(std::move(op));
  return r;
}

// A new name of a file, as a file made.
inline int cut_link(const char *from, const char *to) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  std::lock_guard<std::mutex> l(layer().mu);
  int r = sys_file_ops.link(from, to);
  struct stat sb;
  DirOp op;
  if (r != 0 || lstat(to, &sb) != 0 || !S_ISREG(sb.st_mode)) return r;
  op.seq = layer().next_seq++;
  op.file = std::make_pair(sb.st_dev, sb.st_ino);
  if (dir_of_path(to, &op.to_dir, &op.to_name)) layer().dir_ops.push_back(std::move(op));
  return r;
}

inline int cut_mkdir(const char *path, mode_t mode) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  std::lock_guard<std::mutex> l(layer().mu);
  int r = sys_file_ops.mkdir(path, mode);
  struct stat sb;
  DirOp op;
  op.kind = DirOp::FOLDER;
  if (r != 0 || lstat(path, &sb) != 0) return r;
  op.seq = layer().next_seq++;
  op.file = std::make_pair(sb.st_dev, sb.st_ino);
  if (dir_of_path(path, &op.to_dir, &op.to_name)) layer().dir_ops.push_back(std::move(op));
  return r;
}

// Removes the folder `name` in `dfd` with everything in it.
inline bool remove_tree(int dfd, const char *name) {
  int fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat sb;
    if (fstatat(fd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(sb.st_mode)) {
      ok = remove_tree(fd, e->d_name) && ok;
    } else {
      ok = unlinkat(fd, e->d_name, 0) == 0 && ok;
    }
  }
  closedir(d);
  return unlinkat(dfd, name, AT_REMOVEDIR) == 0 && ok;
}

// Undoes the folder changes that are not durable, newest first; under mu.
inline void undo_dir_ops(CutStats &s) {
  auto same = [](int dfd, const std::string &name, const FileKey &k) {
    struct stat sb;
    return fstatat(dfd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && std::make_pair(sb.st_dev, sb.st_ino) == k;
  };
  std::vector<DirOp> &ops = layer().dir_ops;
  for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
    if (op_durable(*op)) continue;
    int to_fd = layer().dirs[op->to_dir].fd;
    ++s.entries;
    switch (op->kind) {
      case DirOp::MADE:
        if (same(to_fd, op->to_name, op->file) && unlinkat(to_fd, op->to_name.c_str(), 0) != 0) s.failed = true;
        continue;
      case DirOp::REMOVED:
        if (renameat(to_fd, op->keep.c_str(), to_fd, op->to_name.c_str()) != 0) s.failed = true;
        continue;
      case DirOp::FOLDER:
        if (same(to_fd, op->to_name, op->file) && !remove_tree(to_fd, op->to_name.c_str())) s.failed = true;
        continue;
      case DirOp::RENAMED:
        break;
    }
    int from_fd = layer().dirs[op->from_dir].fd;
    if (same(to_fd, op->to_name, op->file) &&
        renameat(to_fd, op->to_name.c_str(), from_fd, op->from_name.c_str()) != 0)
      s.failed = true;
    if (!op->keep.empty() && renameat(to_fd, op->keep.c_str(), to_fd, op->to_name.c_str()) != 0) s.failed = true;
  }
  ops.clear();
  for (auto &kv : layer().dirs)
    if (kv.second.fd >= 0 && fsync(kv.second.fd) != 0) s.failed = true;
}

// Each write of the submission keeps what it covers, as cut_pwrite does.
inline int cut_io_submit(io_context *ctx, long n, iocb **cbs) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  std::vector<std::pair<int, uint64_t>> kept;
  for (long i = 0; i < n; ++i) {
    const iocb *cb = cbs[i];
    int64_t off = 0, len = 0;
    if (cb->aio_lio_opcode == IO_CMD_PWRITE) {
      off = (int64_t)cb->u.c.offset;
      len = (int64_t)cb->u.c.nbytes;
    } else if (cb->aio_lio_opcode == IO_CMD_PWRITEV) {
      off = (int64_t)cb->u.v.offset;
      for (unsigned long v = 0; v < cb->u.v.nr; ++v) len += (int64_t)cb->u.v.vec[v].iov_len;
    } else {
      continue;
    }
    if ((fcntl(cb->aio_fildes, F_GETFL) & O_DSYNC) == O_DSYNC) continue;
    kept.emplace_back(cb->aio_fildes, keep_pre(cb->aio_fildes, off, len));
  }
  // The caller handed each request over (released on its `data`, which
  // the reaper acquires) before this call: these reads go with it.
  for (long i = 0; i < n; ++i) TSAN_RELEASE(cbs[i]->data);
  int r = sys_file_ops.io_submit(ctx, n, cbs);
  for (auto [fd, seq] : kept) changed(fd, seq);
  return r;
}

inline int cut_ftruncate(int fd, off_t len) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  struct stat sb;
  uint64_t seq = 0;
  if (fstat(fd, &sb) == 0 && (int64_t)len < (int64_t)sb.st_size)
    seq = keep_pre(fd, (int64_t)len, (int64_t)sb.st_size - (int64_t)len);
  else
    note_file(fd);
  int r = sys_file_ops.ftruncate(fd, len);
  changed(fd, seq);
  return r;
}

inline int cut_fallocate(int fd, int mode, off_t off, off_t len) {
  std::shared_lock<std::shared_mutex> g(layer().gate);
  note_file(fd);
  return sys_file_ops.fallocate(fd, mode, off, len);
}

// Undoes one file's writes that were not durable.
inline void undo_file(FileState &st, std::mt19937_64 &rng, CutStats &s) {
  if (st.fd < 0) return;
  std::string path = "/proc/self/fd/" + std::to_string(st.fd);
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    s.failed = true;
    return;
  }
  struct stat sb;
  if (st.pending.empty() && fstat(fd, &sb) == 0 && (int64_t)sb.st_size == st.synced_size) {
    close(fd);
    return;
  }
  ++s.files;
  bool ok = ftruncate(fd, (off_t)st.synced_size) == 0;
  for (auto p = st.pending.rbegin(); p != st.pending.rend(); ++p) {
    ++s.writes;
    // Where the write stops reaching the disk: at its start, at a sector
    // bound inside it, or at its end (it landed whole).
    int64_t end = p->off + p->len, stop = end;
    switch (rng() % 3) {
      case 0:
        stop = p->off;
        ++s.dropped;
        break;
      case 1: {
        std::vector<int64_t> bounds;
        for (int64_t b = (p->off / SECTOR + 1) * SECTOR; b < end; b += SECTOR) bounds.push_back(b);
        if (!bounds.empty()) {
          stop = bounds[rng() % bounds.size()];
          ++s.torn;
        }
        break;
      }
      default:
        break;
    }
    int64_t pre_end = std::min(p->off + (int64_t)p->pre.size(), st.synced_size);
    if (stop < pre_end)
      ok = pwrite(fd, p->pre.data() + (stop - p->off), (size_t)(pre_end - stop), (off_t)stop) ==
               (ssize_t)(pre_end - stop) &&
           ok;
  }
  st.pending.clear();
  ok = fdatasync(fd) == 0 && ok;
  close(fd);
  if (!ok) s.failed = true;
}

}  // namespace detail

// Wraps the reads, writes, syncs, size changes and folder changes of
// `file_ops`.
inline void install() {
  file_ops.pread = detail::cut_pread;
  file_ops.pwrite = detail::cut_pwrite;
  file_ops.fdatasync = detail::cut_fdatasync;
  file_ops.ftruncate = detail::cut_ftruncate;
  file_ops.fallocate = detail::cut_fallocate;
  file_ops.open = detail::cut_open;
  file_ops.rename = detail::cut_rename;
  file_ops.fsync = detail::cut_fsync;
  file_ops.io_submit = detail::cut_io_submit;
  file_ops.unlink = detail::cut_unlink;
  file_ops.link = detail::cut_link;
  file_ops.mkdir = detail::cut_mkdir;
}

namespace detail {

// Undoes every write and folder change no sync made durable; under the
// gate and mu.
inline void undo_all(uint64_t seed, CutStats &s) {
  std::mt19937_64 rng(seed);
  for (auto &kv : layer().files) undo_file(kv.second, rng, s);
  undo_dir_ops(s);
}

}  // namespace detail

// The cut. `hold`: no I/O through the layer gets through afterwards (the
// process is to end); else the layer goes on, every file counted durable.
// The process's other threads run on meanwhile and may read what is being
// undone: a process that is to end is cut with cut_after_death.
inline CutStats cut(uint64_t seed, bool hold) {
  detail::Layer &l = detail::layer();
  l.gate.lock();
  CutStats s;
  {
    std::lock_guard<std::mutex> g(l.mu);
    detail::undo_all(seed, s);
    for (auto &kv : l.dirs) kv.second.synced_from = l.next_seq;
    for (auto &kv : l.files) {
      struct stat sb;
      if (kv.second.fd >= 0 && fstat(kv.second.fd, &sb) == 0) kv.second.synced_size = (int64_t)sb.st_size;
    }
  }
  if (!hold) l.gate.unlock();
  return s;
}

// The cut of a whole process, as a power cut meets it: the process stops
// before anything is undone. Undone under its feet, a file could be read
// half undone by a thread that runs on (a read is not gated), and the
// error that read raises ends the process by its own exit mid-cut, leaving
// a home no power cut leaves. So the layer's I/O is stopped, the process
// forks and kills itself (SIGKILL), and the child waits until the last
// thread of the process is gone (the process's end of a pipe closes with
// it), then undoes. Returns in that child only, which reports and ends
// with _exit; when the fork cannot be made, in the process itself with
// `failed` set and nothing undone (it is to kill itself all the same).
inline CutStats cut_after_death(uint64_t seed) {
  detail::Layer &l = detail::layer();
  l.gate.lock();
  l.mu.lock();   // held on in the child, which alone is left to use the layer
  CutStats s;
  int gone[2];
  if (pipe2(gone, O_CLOEXEC) != 0) {
    s.failed = true;
    return s;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    s.failed = true;
    return s;
  }
  if (pid > 0) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  close(gone[1]);
  char c;
  for (ssize_t r; (r = read(gone[0], &c, 1)) != 0;)
    if (r < 0 && errno != EINTR) break;
  close(gone[0]);
  detail::undo_all(seed, s);
  return s;
}

// Forgets every file (a test's end); the layer stays installed until
// `file_ops` is put back.
inline void forget() {
  detail::Layer &l = detail::layer();
  std::unique_lock<std::shared_mutex> g(l.gate);
  std::lock_guard<std::mutex> m(l.mu);
  for (auto &kv : l.files)
    if (kv.second.fd >= 0) close(kv.second.fd);
  l.files.clear();
  for (detail::DirOp &op : l.dir_ops)
    if (!op.keep.empty()) (void)unlinkat(l.dirs[op.to_dir].fd, op.keep.c_str(), 0);
  l.dir_ops.clear();
  for (auto &kv : l.dirs)
    if (kv.second.fd >= 0) close(kv.second.fd);
  l.dirs.clear();
}

}  // namespace power_cut
