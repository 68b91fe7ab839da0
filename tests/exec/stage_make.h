// Stages of the stage tests built as a creation call builds them, and the
// tests' result sinks taken down.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_registry.h"
#include "runtime/task_pool.h"

// In a context of its own under the task pool, then registered;
// `owner_node` as the creating call records it (0 when none does).
template <class T, class... A>
T *make_test_stage(uint16_t owner_node, A &&...a) {
  LinkMem *m = create_link_mem(task_mem, false);
  MemCtx *saved = curr_thd->curr_mem;
  curr_thd->curr_mem = m;
  T *s = new T(std::forward<A>(a)...);
  curr_thd->curr_mem = saved;
  s->owner = m;
  s->owner_node = owner_node;
  reg_ejector(s);
  return s;
}

// The sinks unregistered, cleared and freed.
inline void drop_test_sinks(std::vector<EjResult *> &sinks) {
  for (EjResult *s : sinks) {
    unreg_ejector(s);
    s->clear(nullptr);
    delete s;
  }
  sinks.clear();
}
