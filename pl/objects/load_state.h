// The thread's error state around one load or compilation of a stored
// program: its compile errors, its pending error and, when given, its
// current memory, all put back on every exit; the load's own compile errors
// are dropped. A load can start inside the caller's analysis, which may
// hold a pending error it is about to try past (a name that is no column,
// tried next as a function): the load's own analysis must not take that
// error for its own. A load that fails keeps its error, which its caller
// reports.
#pragma once

#include <cstdint>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"

class LoadState {
 public:
  explicit LoadState(MemCtx *mem = nullptr);
  ~LoadState();
  LoadState(const LoadState &) = delete;
  LoadState &operator=(const LoadState &) = delete;

  // The load's own compile errors, freed.
  void drop_errors();
  // Whether the load has compile errors listed.
  bool any_errors() const { return t_->parse_errors != nullptr; }

 private:
  Thd *t_;
  ParseErr *errs_, *mark_;
  MemCtx *mem_;
  bool set_mem_;
  int32_t level_, no_, code_, start_loc_, end_loc_, start_pos_, end_pos_;
  char msg_[ERR_MSG_LEN + 1];
};
