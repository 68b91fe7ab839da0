// Shared by the cursor and prepared-statement handlers of this folder; the
// PL runtime reads a Cursor's row, columns and state (pl/runtime/ops_cursor.cpp).
#pragma once

#include <cstdint>

#include "base/thd.h"
#include "storage/txn/trans_life.h"

struct DMLNode;
struct MemCtx;
struct Node;
struct Target;
struct ZMVar;
class Scan;

// Names of cursors and prepared statements: ASCII case folded when
// g_cata_caps is set, else exact. Null names never match.
bool stmt_name_eq(const char *a, const char *b);

// Plan kept by a prepared statement and the cursors made on it: whoever
// drops the last reference frees it with its context.
void plan_unref(DMLNode *plan, MemCtx *plan_mem);

// Entry kinds, in PrepEntry::tag: the plan's own tag (882-887) for a
// planned entry, else these.
inline constexpr int32_t PREP_TEXT = 878;
inline constexpr int32_t PREP_STMT = 880;

struct PrepEntry {
  int32_t tag;
  char *name;
  char *text;         // UTF-8
  uint8_t read_only;
  PrepEntry *next;
  MemCtx *mem;        // the entry's own context: name, text, tree copy
  DMLNode *plan;      // planned entry
  MemCtx *plan_mem;   // the plan's context (shared with cursors)
  Node *stmt;         // statement entry: the parse-tree copy
};

PrepEntry *find_prepare(const char *name);

// The session's cursor (tag 877). Everything it owns lives in `mem`; a
// plan it shares with a prepared statement lives in `plan_mem`.
struct Cursor {
  int32_t tag;
  MemCtx *mem;
  char *name;
  int32_t fetched;
  uint8_t state;          // bit 0 before the first row, bit 1 exhausted
  uint8_t updatable;
  uint8_t opened;
  uint8_t found;
  DMLNode *plan;
  Scan *scan;
  Target *targets;
  void *param_defs;
  int32_t col_num;
  int32_t param_num;
  void *params;           // the cursor's copy of the bound parameters
  ZMVar *row;
  int32_t upd_num;
  uint32_t frame_len;
  char *frame;
  void *upd_tabs;
  void *rowid_exprs;
  HeldRes held;           // spill files and SGA blocks between statements
  int32_t limit;
  int32_t offset;
  Cursor *next;
  MemCtx *plan_mem;
  uint8_t cmd_open;       // the command DECLARE began is still open
  // What the cursor reads of its own transaction's work: that command's
  // snapshot, kept until the cursor goes (snap_kept).
  KeptSnap snap;
  uint8_t snap_kept;
  Cursor *pl_next;        // the session's procedure-cursor list (DBC::proc_cursors)
  uint8_t from_pl;        // opened by PL code: no command of its own to end
};

inline constexpr uint8_t CUR_BEFORE = 1, CUR_DONE = 2;
