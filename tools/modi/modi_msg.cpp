/*
 * Builds an item as a chain of buffers and copies or flattens such chains. The write position
 * lives in each message's cursor field. Header fields set before a buffer closes reach the next
 * one by copy. modi_msg_finish comes last, as it gives the final buffer its length.
 */
#include "tools/modi/modi_msg.h"

#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/setup/clu_setup.h"

namespace {

uint32_t g_test_size = 0;

uint32_t cursor(const MsgBuff *b) { return msg_get<uint32_t>(b, MDAT_CURSOR); }
void set_cursor(MsgBuff *b, uint32_t c) { msg_set<uint32_t>(b, MDAT_CURSOR, c); }
uint8_t *data_at(MsgBuff *b) { return b->msg() + MODI_MSG_HEAD + cursor(b); }

}  // namespace

uint32_t modi_msg_data_size() {
  if (g_test_size) return g_test_size;
  int32_t n = max_msg_size - 100 - MODI_MSG_HEAD;
  return n < 8 ? 8u : (uint32_t)n;
}

void set_modi_msg_data_size(uint32_t n) { g_test_size = n; }

MsgModiDat modi_msg_begin(int gate) {
  MsgBuff *b = alloc_udp_lbuff(gate);
  memset(b->msg(), 0, MODI_MSG_HEAD);
  return MsgModiDat{b, b};
}

void append_msg_buff(MsgModiDat &m) {
  MsgBuff *old = m.cur;
  MsgBuff *b = alloc_udp_lbuff(old->gate & 0x0F);
  old->next_frag = b;
  // Taken from the cursor before that is zeroed; the copied length is stale until the new buffer
  // is closed or finished.
  msg_set<uint32_t>(old, 16, cursor(old) + MODI_MSG_HEAD);
  set_cursor(old, 0);
  memcpy(b->msg(), old->msg(), MODI_MSG_HEAD + 8);
  set_cursor(b, 0);
  m.cur = b;
}

void msg_put_any(MsgModiDat &m, const void *p, size_t n) {
  const uint8_t *s = (const uint8_t *)p;
  const uint32_t cap = modi_msg_data_size();
  while (n > 0) {
    uint32_t c = cursor(m.cur);
    // A full buffer is closed only when more bytes come, so an exact fit leaves no empty one
    // behind.
    if (c >= cap) {
      append_msg_buff(m);
      continue;
    }
    size_t take = n < cap - c ? n : cap - c;
    memcpy(data_at(m.cur), s, take);
    set_cursor(m.cur, c + (uint32_t)take);
    s += take;
    n -= take;
  }
}

void msg_put_field(MsgModiDat &m, const void *p, size_t width) {
  // With room for 100 bytes and the cursor at 96, 4 bytes still fit; 8 close the buffer at length
  // 176.
  if (cursor(m.cur) + width > modi_msg_data_size()) append_msg_buff(m);
  msg_put_any(m, p, width);
}

void modi_msg_finish(MsgModiDat &m) { msg_set<uint32_t>(m.cur, 16, cursor(m.cur) + MODI_MSG_HEAD); }

MsgBuff *dup_msg_buffs(const MsgBuff *chain) {
  MsgBuff *first = nullptr, *prev = nullptr;
  int gate = chain ? (chain->gate & 0x0F) : 0;
  for (const MsgBuff *b = chain; b; b = b->next_frag) {
    MsgBuff *c = alloc_udp_lbuff(gate);
    // Copies only what the length field counts, so the chain must be finished first.
    memcpy(c->msg(), b->msg(), msg_get<uint32_t>(b, 16));
    if (prev)
      prev->next_frag = c;
    else
      first = c;
    prev = c;
    gate = c->gate & 0x0F;
  }
  return first;
}

size_t modi_chain_data_len(const MsgBuff *chain) {
  size_t n = 0;
  for (const MsgBuff *b = chain; b; b = b->next_frag) n += msg_get<uint32_t>(b, 16) - MODI_MSG_HEAD;
  return n;
}

// `out` needs room for modi_chain_data_len(chain) bytes.
void modi_chain_copy_data(const MsgBuff *chain, uint8_t *out) {
  for (const MsgBuff *b = chain; b; b = b->next_frag) {
    uint32_t n = msg_get<uint32_t>(b, 16) - MODI_MSG_HEAD;
    memcpy(out, b->msg() + MODI_MSG_HEAD, n);
    out += n;
  }
}
