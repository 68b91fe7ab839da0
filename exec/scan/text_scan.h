// TextScan: a table whose rows are the records of a text file of the
// operating system (the log tables SYS_ERROR_LOG 131, SYS_EVENT_LOG 132,
// SYS_TRACE_LOG 133 and SYS_COMMAND_LOG 140 among them). Records end with
// the table's record separator, fields with its column separator (every
// byte of each); each field is converted to its column's type (str2var)
// and the row is published as the thread's current record for the filter
// and the targets.
//
// Safety: the file is opened read-only, and only by a relative path
// without ".." components, so a table never reads outside the data home
// (the server's working directory). A record is complete only once its
// separator is there: a log being appended is read up to its last whole
// record.
#pragma once

#include <cstdint>

#include "exec/scan.h"

struct CharSet;
struct Record;

struct TextCol {
  int32_t type_id;
  int32_t prec;            // length or precision-scale word
};

// What the scan needs of a file table.
struct TextTable {
  const char *path;
  const char *rec_sep;
  int32_t rec_sep_len;     // 1..32
  const char *col_sep;
  int32_t col_sep_len;     // 1 or more
  const CharSet *cs;       // the file's character set
  const char *date_fmt;    // null: the default format
  int32_t col_num;
  const TextCol *cols;
  const char *name;        // the table's name (EXPLAIN); may be null
  int32_t tab_id;          // system table id for the read guard (vtab_check_read); 0 none
};

inline constexpr int TEXT_SEP_MAX = 32;
// The log files' separators: records 0x1E CR LF, columns 0x1F TAB.
extern const char LOG_REC_SEP[3];
extern const char LOG_COL_SEP[2];
// The file of a log table (131-133, 140), or null.
const char *log_table_path(int32_t tab_id);

class TextScan : public Scan {
 public:
  TextTable tab{};
  uint8_t shift[TEXT_SEP_MAX] = {};

  // The table descriptor and its strings and columns are copied into `mem`.
  TextScan(MemCtx *mem, const TextTable *t, Eval **targets, int32_t count, Eval *filter,
           uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // One text stage on this node (exec/stages/src_scan_runs.cpp); 1138
  // for a scan with no targets.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  struct State {
    int fd;                // -1 closed (0 in a fresh frame: never opened)
    uint8_t open;
    Record *rec;
    char *buf;             // read buffer
    int32_t buf_len, buf_pos;
    uint8_t eof;
  };

 private:
  int next_row(char *frame);
};

// Converts the text [start, end) to type `type_id` into `v`; an empty
// field, or a type without a text reading here, is NULL. BIGINT overflow
// raises 73; the other readers raise their own errors.
void str2var(int32_t type_id, int32_t prec, const char *start, const char *end, const CharSet *cs,
             ZMVar *v, const char *date_fmt);
