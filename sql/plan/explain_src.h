// EXPLAIN VERBOSE's source keeping: while a statement is planned for the
// verbose form (ExplainSrcScope), the planner keeps each compiled
// expression's source (explain_src_keep), and the filter printer reads it
// back (explain_src_of). A sub-query the printer meets in a filter is
// recorded with verb_add_sub and explained in a section of its own.
//
// Concurrency: the kept sources are the calling thread's own.
#pragma once

#include "base/xvector.h"

class Scan;
struct Eval;

// The sources of compiled expressions, kept on this thread while a scope
// lives; the pointers are the planner's (its analysed expressions) and
// are only compared and handed back, never read here.
class ExplainSrcScope {
 public:
  explicit ExplainSrcScope(bool keep);  // false: keeps nothing
  ~ExplainSrcScope();                   // forgets what was kept
  ExplainSrcScope(const ExplainSrcScope &) = delete;
  ExplainSrcScope &operator=(const ExplainSrcScope &) = delete;

 private:
  void *saved_;
  void *mine_;
};
bool explain_src_on();
// Keeps src as the source of ev (replacing an earlier one).
void explain_src_keep(const Eval *ev, const void *src);
// The source kept for ev, or null.
const void *explain_src_of(const Eval *ev);

// A sub-query met in a filter, explained in a section of its own.
struct VerbSub {
  const Scan *tree;
  char label[32];
};
struct VerbSubs {
  XVector<VerbSub> list;
};
// Records a sub-query found in a filter (for ExplainFilterText).
void verb_add_sub(VerbSubs *subs, const Scan *tree, const char *label);
