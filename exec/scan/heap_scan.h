// HeapScan: the sequential scan of a file table, whose rows are the framed
// row images of one operating-system file (storage/heap/file_tab.h). Each
// record's image becomes the thread's current row for the filter and the
// targets; a record torn or cut short ends the scan silently there.
//
// The file is opened read-only, inside the data home only (the path map
// for database paths, relative paths without ".." otherwise: 816); a file
// that does not exist is an empty table, any other open failure raises 39.
// Every execution holds the file's lock (file_tab_lock_id) in mode IS
// from begin to stop. A killed statement stops the scan with error 1 at
// level 4 (Scan::check_cancel).
#pragma once

#include <cstdint>

#include "exec/scan.h"

// What the scan needs of a file table.
struct FileTable {
  const char *path;        // as the table names it
  const char *name;        // the table's name (EXPLAIN); may be null
};

class HeapScan : public Scan {
 public:
  FileTable tab{};

  // The path and name are copied into `mem`.
  HeapScan(MemCtx *mem, const FileTable *t, Eval **targets, int32_t count, Eval *filter, uint16_t step,
           uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  struct State {
    int32_t fd;            // -1 not open
    uint8_t locked;        // the file lock is held
    uint8_t ended;
    int64_t pos;           // offset of the next record
    uint8_t *img;          // the current record's image
  };
};
