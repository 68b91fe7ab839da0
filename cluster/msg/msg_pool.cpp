// Message buffer pools: the per-gate large lists, the small list, the
// per-thread caches, allocation and release (see msg_buff.h).
//
// Thread cache: a thread-local list owned by its thread alone. When the
// thread ends, its cached buffers go back to their home gates' lists, so
// no pooled buffer is lost with a thread.
//
// Locks: lms_gates[g].spin guards gate g's list and count; sms.spin the
// small list. No two of them are ever held together.
#include <unistd.h>

#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "runtime/thd_bind.h"

std::atomic<int32_t> lmsg_buff_num{0};
std::atomic<int32_t> smsg_buff_num{0};

namespace {

struct LmsGate {
  Mutex spin;
  MsgBuff *free GUARDED_BY(spin) = nullptr;
  int32_t num GUARDED_BY(spin) = 0;
};
LmsGate lms_gates[MSG_GATE_MAX];   // free_lms_buffs, msg_lbuff_spin, free_lms_buff_num

struct SmsPool {
  Mutex spin;
  MsgBuff *free GUARDED_BY(spin) = nullptr;
  int32_t num GUARDED_BY(spin) = 0;
};
SmsPool sms;   // free_sms_buffs, msg_buff_spin, free_sms_buff_num

BinMem msg_mem_ctx;
MemCtx *const msg_mem = &msg_mem_ctx;
std::atomic<bool> pools_made{false};
// Size of a large buffer, fixed when the pools are made: max_msg_size must
// not change a buffer's room after that.
uint32_t lbuff_size = 0;

// The calling thread's cache of large buffers.
struct ThdCache {
  MsgBuff *head = nullptr;
  uint8_t num = 0;
  ~ThdCache();
};
thread_local ThdCache thd_cache;

void wait_not_in_flight(const MsgBuff *b) {
  while (b->in_flight.load(std::memory_order_acquire)) usleep(1000);
}

void push_home(MsgBuff *b) {
  LmsGate &g = lms_gates[b->home_gate & 0x0F];
  MutexLock lk(g.spin);
  b->link = g.free;
  g.free = b;
  ++g.num;
}

ThdCache::~ThdCache() {
  while (head) {
    MsgBuff *b = head;
    head = b->link;
    push_home(b);
  }
  num = 0;
}

int pick_gate(int gate) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  if (gate < 0) {
    Thd *thd = curr_thd;
    int64_t loops = thd ? thd->loops.load(std::memory_order_relaxed) : 0;
    return (int)((uint64_t)loops % (uint64_t)gates);
  }
  return gate & 0x0F;
}

// Clears the control header; the home gate of a pooled buffer stays.
void clear_ctl(MsgBuff *b) {
  uint8_t home = b->home_gate;
  memset((void *)b, 0, MSG_CTL_SIZE);
  b->home_gate = home;
}

// Buffers of each size the pools were built with: a later change of
// msg_buff_num (a setup loaded again) must not make buffers beyond the pool
// pooled ones. Written once by init_msg_pools before any allocation.
int32_t pool_num = 0;

MsgBuff *new_buff(uint32_t size) {
  MsgBuff *b = (MsgBuff *)mc_alloc(msg_mem, size);
  memset((void *)b, 0, MSG_CTL_SIZE);
  return b;
}

}  // namespace

void init_msg_pools() {
  if (pools_made.exchange(true)) return;
  init_bin_mem(&msg_mem_ctx, 0x400000, true, nullptr);
  lbuff_size = MSG_CTL_SIZE + (uint32_t)max_msg_size;
  pool_num = msg_buff_num;
  for (LmsGate &g : lms_gates) g.spin.init();
  sms.spin.init();
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  for (int j = 0; j < msg_buff_num; ++j) {
    MsgBuff *b = new_buff(lbuff_size);
    b->type = MSGB_LARGE;
    b->home_gate = b->gate = (uint8_t)(j % gates);
    push_home(b);
    ++lmsg_buff_num;
    MsgBuff *s = new_buff(MSG_SBUFF_SIZE);
    s->type = MSGB_SMALL;
    MutexLock lk(sms.spin);
    s->link = sms.free;
    sms.free = s;
    ++sms.num;
    ++smsg_buff_num;
  }
}

uint32_t msg_capacity(const MsgBuff *b) {
  switch (b->type) {
    case MSGB_SMALL:
    case MSGB_SMALL_EXTRA: return MSG_SBUFF_SIZE - MSG_CTL_SIZE;
    case MSGB_LARGE:
    case MSGB_LARGE_EXTRA: return lbuff_size - MSG_CTL_SIZE;
    default: return b->head.len;   // a joined buffer is exactly its message
  }
}

MsgBuff *alloc_udp_lbuff(int gate) {
  int g = pick_gate(gate);
  ThdCache &c = thd_cache;
  if (c.head) {
    MsgBuff *b = c.head;
    c.head = b->link;
    --c.num;
    wait_not_in_flight(b);
    clear_ctl(b);
    b->type = MSGB_LARGE;
    b->gate = (uint8_t)g;
    return b;
  }
  MsgBuff *b = nullptr;
  {
    LmsGate &lg = lms_gates[g];
    MutexLock lk(lg.spin);
    b = lg.free;
    if (b) {
      lg.free = b->link;
      --lg.num;
      // Take a second one for the next allocation of this thread.
      if (MsgBuff *second = lg.free) {
        lg.free = second->link;
        --lg.num;
        second->link = c.head;
        c.head = second;
        ++c.num;
      }
    }
  }
  if (b) {
    wait_not_in_flight(b);
    clear_ctl(b);
    b->type = MSGB_LARGE;
    b->gate = b->home_gate = (uint8_t)g;
    return b;
  }
  b = new_buff(lbuff_size);
  int32_t n = ++lmsg_buff_num;
  b->type = n > pool_num ? MSGB_LARGE_EXTRA : MSGB_LARGE;
  b->gate = b->home_gate = (uint8_t)g;
  return b;
}

MsgBuff *alloc_udp_sbuff(int gate) {
  int g = pick_gate(gate);
  MsgBuff *b = nullptr;
  {
    MutexLock lk(sms.spin);
    b = sms.free;
    if (b) {
      sms.free = b->link;
      --sms.num;
    }
  }
  if (!b) {
    b = new_buff(MSG_SBUFF_SIZE);
    int32_t n = ++smsg_buff_num;
    b->type = n > pool_num ? MSGB_SMALL_EXTRA : MSGB_SMALL;
  }
  b->link = nullptr;
  b->next_frag = nullptr;
  b->gate = (uint8_t)g;
  return b;
}

void free_udp_buff(MsgBuff *b) {
  while (b) {
    MsgBuff *next = b->next_frag;
    switch (b->type) {
      case MSGB_PLAIN:
        mc_free(msg_mem, b);
        break;
      case MSGB_SMALL: {
        b->next_frag = nullptr;
        MutexLock lk(sms.spin);
        b->link = sms.free;
        sms.free = b;
        ++sms.num;
        break;
      }
      case MSGB_LARGE: {
        b->next_frag = nullptr;
        ThdCache &c = thd_cache;
        if (c.num < 4) {
          b->link = c.head;
          c.head = b;
          ++c.num;
        } else {
          push_home(b);
        }
        break;
      }
      case MSGB_SMALL_EXTRA:
        wait_not_in_flight(b);
        mc_free(msg_mem, b);
        --smsg_buff_num;
        break;
      case MSGB_LARGE_EXTRA:
        wait_not_in_flight(b);
        mc_free(msg_mem, b);
        --lmsg_buff_num;
        break;
      default:
        // Not a buffer of ours: leave it, release the rest of the chain.
        printf("msg free err\r");
        break;
    }
    b = next;
  }
}

bool msg_cache_put(MsgBuff *b, int limit) {
  ThdCache &c = thd_cache;
  if (b->type != MSGB_LARGE || b->next_frag || c.num >= limit || limit > 255) return false;
  b->link = c.head;
  c.head = b;
  ++c.num;
  return true;
}

int32_t free_lms_buff_count(int gate) {
  LmsGate &g = lms_gates[gate & 0x0F];
  MutexLock lk(g.spin);
  return g.num;
}

int32_t free_sms_buff_count() {
  MutexLock lk(sms.spin);
  return sms.num;
}

int32_t msg_thd_cache_count() { return thd_cache.num; }

MemCtx *msg_mem_ctx_get() { return msg_mem; }
