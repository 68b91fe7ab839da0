// EXPLAIN: the text of a planned statement's operator tree, one line per
// operator, lines separated by CR LF. A line starts with a head giving its
// level (head_str); the operator's text follows (its name, step and input
// numbers, estimated cost and rows, and for table scans the object), then
// the lines of its inputs one level deeper. Below level 200 the
// indentation stops growing and every deeper line shows 200.
//
// The verbose form numbers the lines instead, collects the operators'
// filters as "Tips" after each plan and explains every sub-query those
// filters contain in a section of its own ("SublkExpr_<n>").
//
// An operator's fields are read through a per-tag reader (ExplainParts);
// readers of operator classes that land later are added with
// set_explain_parts. The text of a tag no reader knows shows only the
// operator's own numbers.
//
// A filter is shown as the text of the expression it was compiled from:
// while a statement is planned for the verbose form (ExplainSrcScope),
// the planner keeps each compiled expression's source (explain_src_keep)
// and its filter printer (plan_explain_filter) reads it back.
//
// Errors: 64 (memory). Texts live in the current memory context.
// Concurrency: reads the plan only.
#pragma once

#include <cstdint>

#include "base/xstring.h"
#include "sql/plan/explain_src.h"

class Scan;
struct DMLNode;
struct Eval;

// What EXPLAIN reads of one operator beyond the Scan base.
struct ExplainParts {
  int32_t jtype = 0;                   // joins: 1 left, 2 full, 3 right outer
  int32_t set_kind = 0;                // set operations: 1 union, 2 intersect, 3 except
  bool all = false;                    // set operations: ALL
  int32_t dir = 0;                     // links: direction number
  const Scan *inputs[2] = {};          // first (left) and second (right) input
  bool has_table = false;              // a table descriptor is present
  const char *table = nullptr;         // its name
  int32_t tab_id = 0;
  bool has_index = false;              // an index descriptor is present
  const char *index = nullptr;
  int32_t idx_id = 0;
  const char *name = nullptr;          // WITH query, remote or text table
  const Eval *scan_filter = nullptr;   // verbose tips
  const Eval *join_filter = nullptr;
};
using ExplainPartsFn = void (*)(const Scan *op, ExplainParts *out);

// The reader of operator kind `tag` (810-847); null removes it.
void set_explain_parts(int32_t tag, ExplainPartsFn fn);
ExplainParts explain_parts_of(const Scan *op);

inline constexpr int EXPLAIN_MAX_LEVEL = 200;
inline constexpr int EXPLAIN_HEAD_BYTES = 2 * EXPLAIN_MAX_LEVEL + 5;

// The head of a line of `level` in buf (EXPLAIN_HEAD_BYTES): level 1 "1"
// and three blanks; level L >= 2 CR LF and L padded with blanks to 2L + 2.
void head_str(char *buf, int level);
// Appends the text of `op` and, below it, the lines of its inputs.
void form_explain_str(const Scan *op, int level, XString &text);
// The EXPLAIN text of a plan (empty for a statement without an operator
// tree), two zero bytes after it.
char *explain_text(const DMLNode *plan);

// EXPLAIN [VERBOSE] of a plan to the session's client: one column
// "plan_path", one row holding the text.
void send_explain(DMLNode *plan, bool verbose);

// The verbose form.
// The filter printer: appends the text of an expression; for every
// sub-query met it writes the label "SublkExpr_<counter>" instead, adds 1
// to the counter and records the sub-query's operator tree with add_sub.
// A test seam: the planner's printer unless a test sets its own (null puts
// the planner's back); nothing else sets it.
struct VerbSubs;
using ExplainFilterText = void (*)(const Eval *filter, XString &out, VerbSubs *subs, uint32_t &counter);
// Filled by: nothing; a seam whose defaults are the real code, replaced only
//  by tests.
void set_explain_filter_text(ExplainFilterText fn);

// head_str of the verbose form: CR LF and the line number padded to
// 2 min(level, 200) + 2 characters.
void head_str(char *buf, int level, uint32_t number);
// The tip head: the number padded to four characters (cut to four).
void head_tips(char *buf, uint32_t number);
// Appends one plan with its Tips section and its sub-query sections.
void scan_verbose(const char *title, const Scan *tree, int level, uint32_t first, XString &text,
                  uint32_t &counter);
char *explain_verbose_text(const DMLNode *plan);
