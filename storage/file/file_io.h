// The file layer under every block and data-file transfer of the storage
// base: positioned reads and writes, data syncs, length changes, the
// Linux asynchronous I/O calls, and the creations, renames, links,
// removals, folder creations and directory syncs a commit or a checkpoint
// depends on go through the table
// `file_ops`, which holds the system calls. Tests swap single entries to inject failures
// (an error, a short transfer, a failed submission or completion) at the
// exact place the storage code meets the disk; nothing else changes.
//
// The full-transfer helpers loop over partial transfers and EINTR: a
// transfer is a success only when every byte moved, so a short write is
// never taken for a written block.
//
// New files of a database get their space with `fallocate` (mode 0: the
// blocks are reserved and read as zeros) where the file system supports
// it, which costs a fraction of writing the zeros.
//
// Concurrency: calls are free-threaded. Tests swap entries while storage
// threads run (the write-back threads call through the table all the
// time), so each entry is a DoorFn (door_fn.h): called like the function
// it holds, assigned a function (or a captureless lambda) to swap it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "storage/door_fn.h"

struct io_context;
struct iocb;
struct io_event;
struct timespec;

// Filled by: none: a seam; `file_ops` starts as the system calls, and
// only tests replace entries.
struct FileOps {
  DoorFn<ssize_t (*)(int fd, void *buf, size_t n, off_t off)> pread;
  DoorFn<ssize_t (*)(int fd, const void *buf, size_t n, off_t off)> pwrite;
  DoorFn<int (*)(int fd)> fdatasync;
  DoorFn<int (*)(int fd, off_t len)> ftruncate;
  DoorFn<int (*)(io_context *ctx, long n, iocb **cbs)> io_submit;
  DoorFn<int (*)(io_context *ctx, long min_n, long n, io_event *evs, timespec *tmo)> io_getevents;
  DoorFn<int (*)(int fd, int mode, off_t off, off_t len)> fallocate;
  // open(2) of a file the database keeps (creations among them).
  DoorFn<int (*)(const char *path, int flags, mode_t mode)> open;
  DoorFn<int (*)(const char *from, const char *to)> rename;
  // fsync(2); file_sync_dir's sync of a directory goes through it.
  DoorFn<int (*)(int fd)> fsync;
  // unlink(2), link(2) and mkdir(2) of the database's files and folders.
  DoorFn<int (*)(const char *path)> unlink;
  DoorFn<int (*)(const char *from, const char *to)> link;
  DoorFn<int (*)(const char *path, mode_t mode)> mkdir;
};

extern FileOps file_ops;
// The system calls, for tests that put them back.
extern const FileOps sys_file_ops;

// Every byte read (or written) at `off`; false on an error or an end of
// file before `n` bytes. `done` gets the bytes moved.
bool file_read_full(int fd, void *buf, size_t n, int64_t off, ssize_t *done = nullptr);
bool file_write_full(int fd, const void *buf, size_t n, int64_t off, ssize_t *done = nullptr);
// fdatasync through the table, retried on EINTR; 0 or -1.
int file_sync(int fd);
// Starts writing a file's dirty pages to the device without waiting for
// them; a hint only, so that the syncs of several files that follow
// overlap on the device. Durable only once file_sync returns.
void file_start_writeback(int fd);
// Reserves the first `len` bytes of a file with fallocate mode 0 (the file
// grows to `len` when shorter; reads give zeros), retried on EINTR: 0 done,
// 1 the file system cannot (EOPNOTSUPP, ENOSYS: the caller writes zeros
// or sets the length instead), -1 an error such as ENOSPC (errno kept).
int file_allocate(int fd, int64_t len);
// fsync of a directory (its entries: files made, renamed or removed in
// it); 0 or -1. A file made or renamed is durable under its name only
// once its directory is synced.
int file_sync_dir(const char *dir);
// The directory part of a path ("." when it has none).
std::string file_dir_of(const std::string &path);
// Syncs the directory of `path`; 0 or -1.
int file_sync_dir_of(const std::string &path);
