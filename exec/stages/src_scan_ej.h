// Stages over row sources that are not stored tables (see data_ej.h for
// the base). None has an input pipe; each reads its source once in
// execute, sends every qualifying row and ends its streams.
//
// Row output, common to the four: the row's values are in the thread's
// scan value row (cur_rec; VTScanEj: the image in cur_row); `filter`, when
// set, must give a value byte above 0; the outputs are built into one
// SRow, published in both input-row slots while eject_srow routes it.
//
// TextScanEj (857): the lines of a text file ("rb"; a leading UTF-8
// byte-order mark skipped). A line ends at the row separator (matched
// byte by byte with a fallback-shift table, so a partial match inside a
// field resumes correctly) or at the end of the file; fields are split
// at the first character of the field separator and the next field
// starts the separator's length further on. A line with fewer fields
// than columns leaves the rest NULL (a blank line is a row of NULLs);
// fields past the last column are ignored. The path must be relative
// with no ".." (885, as the node-side text scan); a file that cannot be
// opened gives no rows.
//
// VTScanEj (857): the rows of a virtual system table, made when it runs.
//
// RmtScanEj (859): the result of a statement on another server over a
// database link: `link_sql` when set, else SELECT * FROM the link table
// as a quoted identifier (at most REMOTE_NAME_MAX bytes, else 245). Link
// kinds other than 0 and 1 open nothing and give no rows. The session
// and result are kept in members so that clear releases them after an
// error or a cancel; the password goes to Login only.
//
// FuncTEj (855): the existing elements of a collection, in index order
// (deleted ones skipped), through the executor's collection doors. With
// `composite` each element's members are the row (NULL elements
// skipped); otherwise the element is the one column.
#pragma once

#include <cstdio>
#include <string>

#include "exec/scan/text_scan.h"
#include "exec/stages/data_ej.h"
#include "storage/heap/row_image.h"

class LinkResult;
class LinkSession;

inline constexpr uint32_t EJ_FUNCT = 855;
inline constexpr uint32_t EJ_TEXTSCAN = 857;
inline constexpr uint32_t EJ_VTSCAN = 857;
inline constexpr uint32_t EJ_RMTSCAN = 859;

// The longest link table name the remote stage sends.
inline constexpr int REMOTE_NAME_MAX = 240;

// What the four share: the row output.
struct SrcScanEj : DataEj {
  using DataEj::DataEj;
  // Filter, outputs, send; true when the row was sent.
  bool put_row(char *frame);
  void debug_line(int rows);
};

struct TextScanEj : SrcScanEj {
  // The table's strings and columns are copied into the stage's context;
  // a row separator of 0 or more than TEXT_SEP_MAX bytes raises 245.
  TextScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
             int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
             Eval **outs, Eval *filter, const TextTable *table);
  void execute(char *frame) override;
  void clear(char *frame) override;

  // The next line into the cells; false at the end of the file.
  bool next_row();
  // Splits `line` (len bytes, NUL after them) into the cells; true when
  // it held a field separator.
  bool proc_row_str(char *line, int len);
  void preproc_nomatch_skips();

  TextTable table{};
  int32_t col_num;
  FILE *file = nullptr;
  ZMVar *cells;
  Record rec;
  uint8_t shift[TEXT_SEP_MAX] = {};
  char *line = nullptr;    // the current line, grown as needed
  uint32_t line_cap = 0;
};

struct VTScanEj : SrcScanEj {
  VTScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
           int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
           Eval **outs, Eval *filter, int vtab_id);
  void execute(char *frame) override;

  int32_t vtab_id;
};

struct RmtScanEj : SrcScanEj {
  // Strings copied into the stage's context; link_sql may be null.
  RmtScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
            int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
            Eval **outs, Eval *filter, const char *link_host, int link_port, const char *link_db,
            const char *link_table, const char *link_user, const char *link_password, const char *link_sql,
            const char *link_charset, int link_kind);
  void execute(char *frame) override;
  void clear(char *frame) override;

  char *link_host;
  uint16_t link_port;
  char *link_db;
  char *link_table;
  char *link_user;
  char *link_password;
  char *link_sql;
  char *link_charset;
  int32_t link_kind;
  LinkSession *session = nullptr;
  LinkResult *result = nullptr;
};

struct FuncTEj : SrcScanEj {
  // `coll` is the collection object (the caller's; not freed here), or
  // null for none.
  FuncTEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
          int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
          Eval **outs, Eval *filter, void *coll, bool composite);
  void execute(char *frame) override;
  void clear(char *frame) override;

  void *coll;
  bool composite;
  ZMVar held{};            // a copy the stage owns (coll points into it), or NULL
  ZMVar member{};          // the current element
  ZMVar *fields = nullptr; // its members (composite), `room` cells
  int32_t room = 0;
  Record rec;
};

// The statement the remote stage sends for `table`: SELECT * FROM the
// quoted name, inner quotes doubled. 245 when the name is empty or
// longer than REMOTE_NAME_MAX.
std::string rmt_select_text(const char *table);
