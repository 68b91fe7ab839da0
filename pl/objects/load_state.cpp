// The error state around a load of a stored program (load_state.h).
#include "pl/objects/load_state.h"

#include <cstring>

// The caller's two error list heads are moved aside and nulled, so whatever is listed from here on
// belongs to this load alone. A null `mem` leaves `curr_mem` alone, here and in the destructor.
LoadState::LoadState(MemCtx *mem)
    : t_(curr_thd), errs_(t_->parse_errors), mark_(t_->parse_err_mark), mem_(t_->curr_mem), set_mem_(mem != nullptr) {
  t_->parse_errors = t_->parse_err_mark = nullptr;
  if (set_mem_) t_->curr_mem = mem;
  level_ = t_->err_level;
  no_ = t_->err_no;
  code_ = t_->err_code;
  memcpy(msg_, t_->err_msg, sizeof msg_);
  start_loc_ = t_->err_start_loc;
  end_loc_ = t_->err_end_loc;
  start_pos_ = t_->err_start_pos;
  end_pos_ = t_->err_end_pos;
  clear_raised_error();
}

LoadState::~LoadState() {
  drop_errors();
  t_->parse_errors = errs_;
  t_->parse_err_mark = mark_;
  if (set_mem_) t_->curr_mem = mem_;
  // An error still pending from the load wins over the saved one. The caller's own is put back
  // only when err_no is 0, so code that swallows the load's error has to clear it first.
  if (t_->err_no != 0) return;
  t_->err_level = level_;
  t_->err_no = no_;
  t_->err_code = code_;
  memcpy(t_->err_msg, msg_, sizeof msg_);
  t_->err_start_loc = start_loc_;
  t_->err_end_loc = end_loc_;
  t_->err_start_pos = start_pos_;
  t_->err_end_pos = end_pos_;
}

void LoadState::drop_errors() {
  for (ParseErr *e = t_->parse_errors; e;) {
    ParseErr *next = e->next;
    if (e->text) mc_free(mc_owner(e->text), e->text);
    mc_free(mc_owner(e), e);
    e = next;
  }
  t_->parse_errors = t_->parse_err_mark = nullptr;
}
