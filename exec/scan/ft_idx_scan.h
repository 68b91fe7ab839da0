// FtIdxScan (817): the rows of a table whose indexed text matches a search
// pattern. Each begin evaluates the pattern expression, parses it as one
// LEXER statement (error 90 otherwise: a ";" or a second statement in the
// text included), looks each word up as a prefix (every indexed word that
// begins with it) in the ftlets that may hold it (pick_ftlets), in every
// index partition the partition restraints can touch, combines the
// positions by the operators into one sorted distinct set, and fetches the
// rows group by group (one node; for update one store) through the
// embedded UIdxScan (801), which applies visibility and the filter. Each
// local version read is matched against the pattern once more, by its own
// words (a bracketed term found nowhere counting as present, as in the
// lookup): an ftlet keeps the words of a change that was rolled back, and a
// position may hold another row since.
//
// Operators: AND skips its right side when the left is empty and keeps the
// left when the right is an empty bracketed term; AND NOT keeps the left
// when the right is empty; OR always looks both up. A NULL or empty pattern
// ends the scan at once, as does a constant filter that is not true.
//
// Locks: the global S lock of an automatically partitioned table is held
// while positions are collected. Ftlets on another node are read by a
// remote call that is not built yet (245); `run` keeps the base default
// until the distributed stages land.
//
// Errors: 90 bad pattern, 245, 847, 1126 table gone, 1127 index gone.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/scan.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/uidx_scan.h"

struct Index;
struct MemCtx;

// One node of a parsed search pattern: 't' a term, '[' a bracketed term
// (word set), '&' AND, '|' OR, '^' AND NOT (left and right set).
struct FtPatt {
  char op;
  uint8_t found_none;  // a term no indexed word begins with (set by the scan)
  const char *word;
  int32_t len;
  FtPatt *left;
  FtPatt *right;
};

// Parses a search text (error 90 unless it is exactly one pattern), the
// tree in the current memory context.
// Filled by: sql/analyze/ft_patt.cpp `init_ft_patt`.
using FtPattParser = FtPatt *(*)(const char *text, int32_t len);
void set_ft_patt_parser(FtPattParser fn);
FtPatt *parse_pattern(const char *text, int32_t len);

class FtIdxScan : public TabScan {
 public:
  struct State {
    uint8_t done;
    Table *tab;
    Index *idx;
    LPosTab lpos;
    const FtPatt *tree;  // this begin's pattern, for the row test
    const Index *ix;
  };

  int32_t idx_id = 0;
  uint8_t temp_tab = 0;  // the index of a session's temporary table
  Index *index = nullptr;
  Eval *pattern = nullptr;
  UIdxScan unit;

  FtIdxScan(MemCtx *mem, Index *ix, Eval **tgts, int32_t tgt_num, IKey **p_low, IKey **p_high, int32_t p_num,
            IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *patt, Eval *flt, Eval *local_flt, bool for_upd,
            uint16_t step, uint8_t side);
  // A shipped plan's form: table and index opened by their ids at init.
  FtIdxScan(MemCtx *mem, int32_t db, int32_t tab, int32_t idx, Eval **tgts, int32_t tgt_num, IKey **p_low,
            IKey **p_high, int32_t p_num, IKey **sp_low, IKey **sp_high, int32_t sp_num, Eval *patt, Eval *flt,
            Eval *local_flt, bool major, uint16_t step, uint8_t side);

  void init(char *frame) override;
  void set_lock_wait(int32_t ms) override { lock_wait = unit.lock_wait = ms; }
  void set_plain_read(uint8_t v) override { plain_read = unit.plain_read = v; }
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }
  // The sorted distinct global positions the tree matches.
  std::vector<int64_t> collect_rowpos(char *frame, const FtPatt *t);

 private:
  std::vector<int64_t> term_rowpos(char *frame, const FtPatt *t);
  void start_group(char *frame, int32_t first);
};
