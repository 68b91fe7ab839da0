// File tables: a table whose rows live in one operating-system file, a run
// of records without a header:
//
//   off      width  field
//   0        2      u16 little-endian L, the length of the row image, 1..65535
//   2        L      the row's SRow image (row_image.h)
//   2 + L    2      L again
//
// A length of 0, a short read or a trailing length that differs from the
// leading one ends the table (a record torn by a crash is never read).
//
// Paths: a database path ("/DATA/T.TAB") goes through the path map, which
// refuses ".." components; any other path must be relative to the data
// home (the working directory) and free of "..". Anything else is refused
// with 816 before a file is touched, so a table never reads or writes
// outside the data home.
//
// Appends (insert_file_table) hold an exclusive advisory lock on the file
// for the write, so concurrent appenders never interleave, and a failed
// write is cut off again; each record is on disk (fdatasync) before the
// call returns. Readers open the file read-only and take the table's file
// lock (file_tab_lock_id) in mode IS for the scan.
#pragma once

#include <cstdint>

struct MemCtx;
struct Record;

inline constexpr int FILE_TAB_MAX_ROW = 65535;

// The operating-system path of a file table's path, in `mem`; 816 when the
// path leads outside the data home.
char *file_tab_os_path(MemCtx *mem, const char *path);

// Appends the record's row; the record's byte offset in the file. Errors:
// 816 (path), 230 (row image over 65,535 bytes), 39 (the file cannot be
// opened or created, mode 0660), 886 (a write or the sync failed; the file
// is cut back to its length before the append).
int64_t insert_file_table(const char *path, Record *rec);

// The lock id of the file: 0x9000000000000000 | (h mod 1048583), h the
// signed 32-bit hash h = h * 37 ^ byte over the path (letters a to z
// upper-cased, bytes signed), the remainder keeping h's sign and taken as
// an unsigned 32-bit value.
uint64_t file_tab_lock_id(const char *path);

// Opens the file for reading: its descriptor, or -1 when it does not exist
// (an empty table). Errors: 816 (path), 39 (any other open failure).
int file_tab_open(const char *path);

// Reads the record at *pos: its row image in a block of `mem` (freed by
// the caller) with *len its length, and *pos moved past it; null at the end
// of the table (end of file, a zero length, a short read or mismatched
// lengths).
uint8_t *file_tab_read(int fd, int64_t *pos, MemCtx *mem, int *len);
