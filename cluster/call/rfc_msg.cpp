// Call message headers and the payload writers and readers (rfc_msg.h).
#include "cluster/call/rfc_msg.h"

#include <cstring>

#include "cluster/setup/clu_setup.h"
#include "base/err.h"

namespace {

// Payload bytes the buffer in hand may still take.
uint32_t room(const MsgBuff *b) {
  uint32_t cap = msg_capacity(b) - MSG_CALL_HEAD_SIZE;
  // A msg_data_size of zero or less sets no limit, leaving the capacity alone to decide. With
  // 1,000 payload bytes of capacity, a msg_data_size of 900 and the cursor at 850, 50 bytes are
  // left.
  uint32_t lim = msg_data_size > 0 && (uint32_t)msg_data_size < cap ? (uint32_t)msg_data_size : cap;
  uint32_t cur = (uint32_t)call_cursor(b);
  return cur < lim ? lim - cur : 0;
}

// Writes n bytes of a fixed-width value at the cursor, never split.
void put_fixed(MsgBuff **b, const void *p, uint32_t n) {
  if (room(*b) < n) append_msg_buff(b);
  int32_t cur = call_cursor(*b);
  memcpy((*b)->msg() + MSG_CALL_HEAD_SIZE + cur, p, n);
  set_call_cursor(*b, cur + (int32_t)n);
}

// The payload position of a value of n bytes; raises 570 past the length.
uint8_t *take(MsgBuff *b, uint32_t n) {
  uint32_t cur = (uint32_t)call_cursor(b);
  // Summed in 64 bits so that a huge cursor or count cannot wrap round and pass the test. With
  // length 60 and cursor 8, a 4-byte value ends at 60 and is accepted; the next byte raises. The
  // cursor moves only after the test.
  uint64_t end = (uint64_t)MSG_CALL_HEAD_SIZE + cur + n;
  if (b->head.len < MSG_CALL_HEAD_SIZE || end > b->head.len) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  set_call_cursor(b, (int32_t)(cur + n));
  return b->msg() + MSG_CALL_HEAD_SIZE + cur;
}

template <class T>
T get_fixed(MsgBuff *b) {
  T v;
  // Copied, not cast: after a bool the value may start at an odd address.
  memcpy(&v, take(b, sizeof v), sizeof v);
  return v;
}

}  // namespace

void call_head_init(MsgBuff *b, uint8_t kind) {
  // This also zeroes the cursor, so token, counter and slot must be set after this call.
  memset(b->msg(), 0, MSG_CALL_HEAD_SIZE);
  b->head.kind = kind;
  b->head.src = (uint16_t)my_node_id;
  uint8_t g = b->gate & 0x0F;
  // The gate's low four bits go into both halves: gate 3 gives 0x33.
  b->head.gate = (uint8_t)(g << 4 | g);
}

void call_buff_close(MsgBuff *b) {
  // Closing twice would lose the payload length, since the first close zeroes the cursor: 12 gives
  // length 60, then 48. Hence append_msg_buff closes each buffer it leaves, and the sender only
  // the last.
  b->head.len = MSG_CALL_HEAD_SIZE + (uint32_t)call_cursor(b);
  set_call_cursor(b, 0);
}

void append_msg_buff(MsgBuff **b) {
  MsgBuff *old = *b;
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  MsgBuff *nb = alloc_udp_lbuff((old->gate & 0x0F) % gates);
  call_buff_close(old);
  // Copied after the close, so the new buffer inherits the call fields; its length stays the old
  // one's until it is closed itself.
  memcpy(nb->msg(), old->msg(), MSG_CALL_HEAD_SIZE);
  set_call_cursor(nb, 0);
  old->next_frag = nb;
  *b = nb;
}

void msg_put_bool(MsgBuff **b, bool v) {
  uint8_t x = v ? 1 : 0;
  put_fixed(b, &x, 1);
}
void msg_put_i2(MsgBuff **b, int16_t v) { put_fixed(b, &v, 2); }
void msg_put_i4(MsgBuff **b, int32_t v) { put_fixed(b, &v, 4); }
void msg_put_ui4(MsgBuff **b, uint32_t v) { put_fixed(b, &v, 4); }
void msg_put_oid(MsgBuff **b, uint32_t v) { put_fixed(b, &v, 4); }
void msg_put_i8(MsgBuff **b, int64_t v) { put_fixed(b, &v, 8); }

void msg_put_any(MsgBuff **b, const void *p, uint32_t n) {
  const uint8_t *s = (const uint8_t *)p;
  while (n > 0) {
    uint32_t r = room(*b);
    if (r == 0) {
      append_msg_buff(b);
      continue;
    }
    // With 100 bytes of room, a run of 250 puts 100 here and the rest in chained buffers.
    uint32_t part = n < r ? n : r;
    int32_t cur = call_cursor(*b);
    memcpy((*b)->msg() + MSG_CALL_HEAD_SIZE + cur, s, part);
    set_call_cursor(*b, cur + (int32_t)part);
    s += part;
    n -= part;
  }
}

void msg_put_data(MsgBuff **b, const void *p, uint32_t n) {
  if (n > 0xFFFF) zm_raise(ERROR, ERR_LEN_CONVER);
  uint16_t c = (uint16_t)n;
  put_fixed(b, &c, 2);
  msg_put_any(b, p, n);
}

void msg_put_text(MsgBuff **b, const char *s) {
  size_t len = s ? strlen(s) : 0;
  if (len + 1 > 0xFFFF) zm_raise(ERROR, ERR_LEN_CONVER);
  // "abc" goes as count 4 and four bytes, null as count 1 and a zero byte.
  uint16_t c = (uint16_t)(len + 1);
  put_fixed(b, &c, 2);
  msg_put_any(b, s ? s : "", (uint32_t)len + 1);
}

bool msg_get_bool(MsgBuff *b) { return get_fixed<uint8_t>(b) != 0; }
int16_t msg_get_i2(MsgBuff *b) { return get_fixed<int16_t>(b); }
int32_t msg_get_i4(MsgBuff *b) { return get_fixed<int32_t>(b); }
uint32_t msg_get_ui4(MsgBuff *b) { return get_fixed<uint32_t>(b); }
uint32_t msg_get_oid(MsgBuff *b) { return get_fixed<uint32_t>(b); }
int64_t msg_get_i8(MsgBuff *b) { return get_fixed<int64_t>(b); }

void msg_get_any(MsgBuff *b, void *out, uint32_t n) { memcpy(out, take(b, n), n); }

const uint8_t *msg_get_data(MsgBuff *b, uint32_t *n) {
  uint16_t c = get_fixed<uint16_t>(b);
  *n = c;
  return take(b, c);
}

const char *msg_get_text(MsgBuff *b) {
  uint16_t c = get_fixed<uint16_t>(b);
  // Without this test, a zero count would make the check below read the byte before the text.
  if (c == 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  const char *s = (const char *)take(b, c);
  if (s[c - 1] != 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return s;
}
