/*
 * Lends the thread a cursor's held-resource list, memory context and optionally its parameters,
 * then undoes this in the destructor by moving entries between circular lists.
 */
#include "stmt/sess/cur_run.h"

#include "runtime/held_res.h"

namespace {

void held_ready(HeldRes *h) {
  // A zero-filled head has a null next; it becomes an empty circular list here.
  if (!h->next) cur_held_init(h);
}

// Moves every entry of one held-resource list to the front of another.
void held_move(HeldRes *from, HeldRes *to) {
  held_ready(from);
  held_ready(to);
  while (from->next != from) {
    HeldRes *r = from->next;
    del_held_res(r);
    r->prev = to;
    r->next = to->next;
    to->next->prev = r;
    to->next = r;
  }
}

}  // namespace

CurRun::CurRun(HeldRes *held, MemCtx *mem, void *params, int32_t param_num, bool with_params)
    : held_(held), t_(curr_thd) {
  mem_ = t_->curr_mem;
  params_ = t_->params;
  pnum_ = t_->param_num;
  prows_ = t_->param_rows;
  cur_held_init(&saved_);
  // The thread's own entries must leave first, or they would mix with the cursor's and go to it on
  // exit.
  held_move(&t_->res_list, &saved_);
  held_move(held_, &t_->res_list);
  t_->curr_mem = mem;
  if (with_params) {
    t_->params = params;
    t_->param_num = param_num;
    t_->param_rows = param_num > 0 ? 1 : 0;
  }
}

CurRun::~CurRun() {
  held_move(&t_->res_list, held_);
  held_move(&saved_, &t_->res_list);
  t_->curr_mem = mem_;
  t_->params = params_;
  t_->param_num = pnum_;
  t_->param_rows = prows_;
}

void cur_release_held(HeldRes *held) {
  held_ready(held);
  while (held->next != held) {
    HeldRes *r = held->next;
    del_held_res(r);
    if (r->release) r->release(r);
  }
}
