// The per-thread object table of shipped plans (robj_tab.h).
#include "exec/ship/robj_tab.h"

#include <cstdlib>
#include <cstring>
#include "base/mem_ctx.h"

#include "base/err.h"
#include "exec/ship/msg_fields.h"

RObjTab::~RObjTab() { free(waits); }

void RObjTab::reset() {
  count = 0;
  memset(obj, 0, sizeof obj);
  wait_num = 0;
}

int32_t RObjTab::add(void *o) {
  if (count >= kSize) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  obj[count] = o;
  return count++;
}

int32_t RObjTab::find(const void *o) const {
  for (int32_t i = 0; i < count; ++i)
    if (obj[i] == o) return i;
  return -1;
}

void RObjTab::add(int32_t no, void *o) {
  ship_check(no >= 0 && no < kSize && !obj[no] && o);
  obj[no] = o;
  // Children register before their parent, so numbers arrive out of order: registering 2 makes
  // count 3, and registering 0 afterwards leaves it at 3.
  if (no >= count) count = no + 1;
  // Slots waiting for this number are filled and dropped while the others slide down in order, so
  // one pass serves several slots that name the same object.
  int32_t k = 0;
  for (int32_t i = 0; i < wait_num; ++i) {
    if (waits[i].no == no)
      *waits[i].slot = o;
    else
      waits[k++] = waits[i];
  }
  wait_num = k;
}

void RObjTab::map(int32_t no, void **slot) {
  ship_check(no >= 0 && no < kSize);
  *slot = obj[no];
  if (obj[no]) return;
  if (wait_num == wait_cap) {
    int32_t cap = wait_cap ? wait_cap * 2 : 16;
    auto *w = (Wait *)realloc(waits, sizeof(Wait) * (size_t)cap);
    if (!w) raise_mem_err(64, (int)(sizeof(Wait) * (size_t)cap));
    waits = w;
    wait_cap = cap;
  }
  waits[wait_num++] = Wait{slot, no};
}

void RObjTab::done() {
  // Noted before reset() zeroes wait_num, so the table is already empty when the check raises.
  bool left = wait_num > 0;
  reset();
  ship_check(!left);
}

RObjTab &robj_tab() {
  thread_local RObjTab t;
  return t;
}
