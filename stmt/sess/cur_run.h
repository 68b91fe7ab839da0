// The thread switched to a cursor for one step of its operators, and back
// on every exit (an error included).
//
// Entering sets the thread's held-resource list aside and installs the
// cursor's, makes the cursor's memory context current and, unless told
// not to, its copy of the bound parameters. Leaving moves what is on the
// thread's list then (spill files, SGA work blocks the operators took or
// still hold) back to the cursor, and restores the thread. So the
// request's end, which releases everything on the thread's list, never
// frees memory a suspended cursor's operators still point at; the cursor
// releases its list when it closes (cur_release_held).
#pragma once

#include <cstdint>

#include "base/thd.h"

struct MemCtx;

class CurRun {
 public:
  CurRun(HeldRes *held, MemCtx *mem, void *params, int32_t param_num, bool with_params);
  ~CurRun();
  CurRun(const CurRun &) = delete;
  CurRun &operator=(const CurRun &) = delete;

 private:
  HeldRes *held_;
  Thd *t_;
  MemCtx *mem_;
  void *params_;
  int32_t pnum_, prows_;
  HeldRes saved_{};
};

// An empty held-resource list head.
inline void cur_held_init(HeldRes *h) { h->next = h->prev = h; }
// Runs and empties a cursor's held-resource list, first entry first.
void cur_release_held(HeldRes *held);
