// SubLk: the sub-query link behind an expression node of kind 922 (EXISTS,
// NOT EXISTS, comparisons with ANY/ALL, IN and NOT IN among them, single-
// row and row comparisons, scalar sub-queries, UNIQUE). The expression
// node (EvSubLink, exec/expr/eval.h) points at the link; compute_expr
// calls sublk_eval.
//
// One link serves three strategies, chosen by the planner as `mode`:
//   uncorrelated (modes 0-6): the sub-query runs once per execution and is
//     reduced to a prepared result (a decided answer, a kept row, the rows
//     with NULLs, a hash table) that every evaluation consults;
//   decorrelated (mode 7): the sub-query runs once, its rows hashed by the
//     moved correlation keys, and each evaluation probes them;
//   per row (mode 0 when correlated, mode 8): the sub-query runs for every
//   evaluation; mode 8 remembers outer values that found a row (EXISTS).
//
// Answers are standard SQL's three-valued ones in every mode: a NULL on
// the left against a non-empty sub-query is UNKNOWN, a single-row or row
// comparison with an empty sub-query is UNKNOWN, and a decorrelated probe
// whose correlation key is NULL finds no row (the kind's empty answer).
//
// Frame state (zero-filled with the frame): the prepared result and the
// scratch cells. Hash rows beyond the first 2,000 come from SGA work
// memory (error 1040 when it refuses); sublk_pause gives that memory back,
// and the executor calls sublk_end for each of a statement's links once its
// plan stops.
// Errors: 960 a single-row form meets a second row; 892 an uncorrelated
// scalar or row sub-query meets a second row; 245 for kind 9.
// Concurrency: evaluated by the thread that runs the plan, on its frame.
#pragma once

#include <cstdint>

#include "types/ttype.h"

class Scan;
struct Eval;
struct MemCtx;
struct ZMVar;

// Kind of link.
enum SubLkT : int32_t {
  SLK_EXISTS = 0,
  SLK_ONE_EXISTS = 1,   // single-row existence (a moved scalar comparison)
  SLK_NOT_EXISTS = 2,
  SLK_ALL = 3,          // NOT IN is <> with ALL
  SLK_ANY = 4,          // IN is = with ANY
  SLK_ONE_CMP = 5,      // comparison with a single-row sub-query
  SLK_ROW = 6,
  SLK_SCALAR = 7,
  SLK_UNIQUE = 8,
  SLK_SELECTOR = 9,     // no answer is defined; refused at planning
};

// Comparison of a link.
enum ROp : int32_t { ROP_NONE = 0, ROP_EQ = 1, ROP_GT = 2, ROP_LT = 3, ROP_GE = 4, ROP_LE = 5, ROP_NE = 6 };

// Three-valued answers of the comparison routines.
inline constexpr int SLK_TRUE = 1;
inline constexpr int SLK_FALSE = 0;
inline constexpr int SLK_UNKNOWN = -1;

struct SubLk {
  int32_t link_kind;       // SubLkT
  int32_t cmp;             // ROp
  int32_t key_num;         // link keys (mode 7) or memo keys (mode 8); mode 6: hashed columns
  Eval **key_exprs;        // outer sides of those keys
  Eval *resid;             // mode 7: moved correlation conditions that are no key equality
  uint8_t correlated;
  uint8_t zero_when_empty; // a missing or NULL scalar reads as 0
  uint8_t sel_flag;        // kind 9's planner value: upper 16 bits non-zero
  uint8_t sel_low;         // kind 9's planner value: low byte
  int32_t mode;            // preparation mode 0-8
  int32_t pos_num;
  int32_t cmp_num;         // outer comparison expressions
  int32_t target_num;
  Scan *sub;               // null: a bare target list
  int32_t *positions;      // sub-query column compared with each outer expression
  Eval **lefts;            // outer expressions
  Eval **targets;          // the sub-query's targets over its current row
  CmpFunc *cmps;           // one per comparison
  CmpFunc *key_cmps;       // one per key
  Eval *zero_val;          // that 0 in the scalar target's type; null: BIGINT 0
  int32_t state_off;
};

// A link in `mem` with its frame state reserved in the frame being
// planned; the planner fills positions, keys, residual and flags after.
SubLk *make_sublk(MemCtx *mem, int32_t link_kind, int32_t cmp, Eval **lefts, Eval **targets, CmpFunc *cmps,
                  int32_t cmp_num, int32_t target_num, Scan *sub, bool correlated, int32_t selector,
                  int32_t mode);

// The link's answer into `res` (boolean, the scalar value or a row image).
void sublk_eval(SubLk *link, char *frame, ZMVar *res);
// The row that sub-query column references read (mode 7: the candidate
// under test; else the kept row); null when there is none.
const uint8_t *sublk_row(SubLk *link, char *frame);
// Releases the prepared result's SGA memory and hash table; the next
// evaluation prepares again.
void sublk_pause(SubLk *link, char *frame);
// The execution of the plan that owns the link has ended (its plan
// stopped): the prepared result goes as with sublk_pause, and so does the
// mode-8 memo, which holds for one execution only (the next one may bind
// other parameters). Raises nothing.
void sublk_end(SubLk *link, char *frame);

