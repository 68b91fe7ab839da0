// The sources of compiled expressions kept for EXPLAIN VERBOSE: a map from
// each compiled node to the expression it came from, one per thread, alive
// while an ExplainSrcScope is; and the filter printer's record of the
// sub-queries it meets.
#include "sql/plan/explain_src.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

using SrcMap = std::unordered_map<const Eval *, const void *>;

// Planning and explaining a statement run on the thread that runs it.
thread_local SrcMap *t_srcs;

}  // namespace

ExplainSrcScope::ExplainSrcScope(bool keep) : saved_(t_srcs), mine_(nullptr) {
  if (!keep) return;
  auto m = std::make_unique<SrcMap>();
  mine_ = m.get();
  t_srcs = m.release();
}

ExplainSrcScope::~ExplainSrcScope() {
  if (!mine_) return;
  delete static_cast<SrcMap *>(mine_);
  t_srcs = static_cast<SrcMap *>(saved_);
}

bool explain_src_on() { return t_srcs != nullptr; }

void explain_src_keep(const Eval *ev, const void *src) {
  // The newest source wins: a node's address can only have been reused
  // if its first owner is gone.
  if (t_srcs && ev && src) t_srcs->insert_or_assign(ev, src);
}

const void *explain_src_of(const Eval *ev) {
  if (!t_srcs) return nullptr;
  auto it = t_srcs->find(ev);
  return it == t_srcs->end() ? nullptr : it->second;
}

void verb_add_sub(VerbSubs *subs, const Scan *tree, const char *label) {
  VerbSub v{};
  v.tree = tree;
  snprintf(v.label, sizeof v.label, "%s", label);
  subs->list.add(v);
}
