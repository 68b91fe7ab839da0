// The checkpoint threads: chkpt_gather_daem (kind 0x22) takes a sample
// every 10 s; chkpt_maint_daem (kind 0x23) runs a smooth checkpoint every
// 10 wakes and a forced one whenever the redo barrier is up. Errors raised
// inside a checkpoint are logged by the raise and swallowed here. See
// chkpt.h.
#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/block/thd_stop.h"
#include "storage/chkpt/chkpt.h"
#include "storage/log/xlog.h"

extern sem_t chkpt_maint_sema;

namespace {

// Stop flag and count of the two threads in their loops.
ThdStop chkpt_thds;

bool stopping() { return chkpt_thds.stopping() || g_b_exiting; }

void reset_mem(Thd *thd) {
  if (thd) thd->own_mem.reset(&thd->own_mem);
}

}  // namespace

void chkpt_gather_daem() {
  ThdStop::Inside in(chkpt_thds);
  Thd *thd = curr_thd;
  chkpt_thds.nap(1000);
  for (int wake = 1; !stopping(); ++wake) {
    reset_mem(thd);
    if (chkpt_thds.nap(1000)) break;
    if (thd) ++thd->loops;
    if (wake % 10 != 0) continue;
    try {
      create_checkpoint();
    } catch (ZMEx &) {
      if (thd) FreeAllRs(thd);
    }
  }
}

void chkpt_maint_daem() {
  ThdStop::Inside in(chkpt_thds);
  Thd *thd = curr_thd;
  for (int wake = 1; !stopping(); ++wake) {
    if (thd) thd->busy = 0;
    thd_sem_wait_ms(&chkpt_maint_sema, 1000);
    if (stopping()) break;
    if (thd) {
      thd->busy = 1;
      ++thd->loops;
    }
    try {
      if (wake % 10 == 0)
        smoothly_checkpoint();
      else if (xlog_barriar)
        forcibly_checkpoint(false);
    } catch (ZMEx &) {
      if (thd) FreeAllRs(thd);
    }
    reset_mem(thd);
  }
}

void stop_chkpt_thds() {
  chkpt_thds.request();
  sem_post(&chkpt_maint_sema);
  chkpt_thds.wait_none();
  chkpt_thds.reset();
}
