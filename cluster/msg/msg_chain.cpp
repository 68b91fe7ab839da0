// Chains of fragments: numbering a chain as the sender does, and joining a
// received chain into one plain buffer for the handler that needs the
// whole payload.
#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_int.h"
#include "base/mem_ctx.h"

// A result of 0 means the kind can't be joined, and merge_udp_buffs then returns null.
int msg_join_head_size(int kind) {
  switch (kind) {
    case MSG_GDL_OWNED: return 40;
    case MSG_RFC_REQ:
    case MSG_RFC_RES:
    case MSG_RMC_REQ:
    case MSG_RMC_RES:
    case MSG_RBC_REQ:
    case MSG_RBC_RES: return MSG_CALL_HEAD_SIZE;
    case MSG_EJE_DATA: return 42;
    case MSG_DSYNC: return 56;
    default: return 0;
  }
}

void msg_number_frags(MsgBuff *b) {
  if (!b->next_frag) {
    b->head.frag_cnt = 1;
    b->head.frag_no = 0;
    return;
  }
  int n = 1;
  for (MsgBuff *f = b->next_frag; f; f = f->next_frag, ++n) {
    // Only the first fragment carries the chain's count; later ones hold 0 there and are told
    // apart by frag_no, from 1 up.
    f->head.frag_cnt = 0;
    f->head.frag_no = (uint8_t)n;
    f->head.dst = b->head.dst;
    f->head.src = b->head.src;
    // Keeps the fragment's own high four bits and takes the low four from the first: 0x35 under a
    // first gate of 0x12 becomes 0x32.
    f->head.gate = (uint8_t)((f->head.gate & 0xF0) | (b->head.gate & 0x0F));
    f->head.seq = b->head.seq;
  }
  b->head.frag_cnt = (uint8_t)n;
  b->head.frag_no = 0;
}

// The chain stays the caller's to free, also on null; the result is a separate buffer for
// free_udp_buff.
MsgBuff *merge_udp_buffs(const MsgBuff *chain) {
  int kind = chain->head.kind;
  uint32_t h = (uint32_t)msg_join_head_size(kind);
  if (h == 0) return nullptr;
  uint64_t total = h;
  for (const MsgBuff *f = chain; f; f = f->next_frag) {
    // A length below h would wrap the unsigned subtraction below.
    if (f->head.kind != kind || f->head.len < h || f->head.len > msg_capacity(f)) return nullptr;
    // With h 40, lengths 100 and 70 give 40 + 60 + 30 = 130.
    total += f->head.len - h;
  }
  if (total + MSG_CTL_SIZE > 0xFFFFFFF0u) return nullptr;
  MsgBuff *m = (MsgBuff *)mc_alloc(msg_mem_ctx_get(), (uint32_t)(MSG_CTL_SIZE + total));
  memset((void *)m, 0, MSG_CTL_SIZE);
  m->type = MSGB_PLAIN;
  memcpy(m->msg(), chain->msg(), chain->head.len);
  uint32_t at = chain->head.len;
  for (const MsgBuff *f = chain->next_frag; f; f = f->next_frag) {
    uint32_t part = f->head.len - h;
    memcpy(m->msg() + at, f->msg() + h, part);
    at += part;
  }
  // msg_capacity takes a plain buffer's room from this field, so it must hold the joined length.
  m->head.len = (uint32_t)total;
  return m;
}
