// Value cells, data blocks, key-range lists and shipped types (msg_fields.h).
#include "exec/ship/msg_fields.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/scan/parti_keys.h"
#include "exec/ship/eval_msg.h"
#include "types/zm_var.h"

namespace {

// Cursor and payload length of the joined message being read.
uint32_t mf_left(const MsgBuff *b) {
  uint32_t cur = (uint32_t)call_cursor(b);
  uint32_t end = b->head.len;
  return end > MSG_CALL_HEAD_SIZE + cur ? end - MSG_CALL_HEAD_SIZE - cur : 0;
}

void mf_put_u16(MsgBuff **b, uint32_t n) {
  if (n > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  // Lengths above 32767 travel as negative i2 values and the reader casts them back: 40000 goes
  // out as -25536.
  msg_put_i2(b, (int16_t)(uint16_t)n);
}

}  // namespace

void ship_check(bool ok) {
  if (!ok) zm_raise(ERROR, ERR_SHIP_BAD);
}

int16_t ship_count_i2(int64_t n) {
  if (n < 0 || n > INT16_MAX) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  return (int16_t)n;
}

void msg_put_var(MsgBuff **b, const ZMVar *v) {
  while (v->len & VF_REF) v = v->data.ref;
  // An object's cell holds an address: there is no image of it to send.
  if (!var_is_null(v) && (v->len & VF_OBJECT)) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  // A NULL is never treated as out of line, so no bytes follow its image whatever its flags say.
  bool out = !var_is_null(v) && (v->len & VF_OUT_OF_LINE);
  if (out && var_len(v) > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  // The cell is cleaned in a copy, because the caller's value must keep its pointer and buffer.
  ZMVar img = *v;
  img.len &= ~VF_REF;
  // Only an inline value's data word is the value itself.
  if (out || var_is_null(v)) img.data.u64 = 0;
  img.buf = nullptr;
  mf_put_u16(b, SHIP_CELL_IMAGE);
  // The image is the raw struct, so both ends must agree on the layout and size of ZMVar.
  msg_put_any(b, &img, sizeof img);
  if (!out) return;
  mf_put_u16(b, var_len(v));
  msg_put_any(b, v->data.ptr, var_len(v));
}

void msg_get_var(MsgBuff *b, ZMVar *v) {
  ship_check((uint16_t)msg_get_i2(b) == SHIP_CELL_IMAGE);
  ZMVar img;
  msg_get_any(b, &img, sizeof img);
  ship_check(!(img.len & (VF_REF | VF_OBJECT)));
  // The sender's capacity describes a buffer that did not travel, so just the deleted flag is
  // kept.
  img.cap &= CF_DELETED;
  img.buf = nullptr;
  if (var_is_null(&img) || !(img.len & VF_OUT_OF_LINE)) {
    // An inline value lives in the 8-byte data word, so a longer length without the out-of-line
    // flag is contradictory.
    ship_check(var_is_null(&img) || var_len(&img) <= 8);
    if (var_is_null(&img)) img.len &= ~VF_OUT_OF_LINE;
    *v = img;
    return;
  }
  uint32_t n = (uint16_t)msg_get_i2(b);
  // The length is sent twice, in the image and before the bytes, and the two must agree.
  ship_check(n == var_len(&img) && n <= mf_left(b));
  if (n <= 8) {
    img.data.u64 = 0;
    msg_get_any(b, img.data.b, n);
    // Short values move into the cell: 5 bytes sent out of line become inline here and need no
    // buffer.
    img.len &= ~VF_OUT_OF_LINE;
    *v = img;
    return;
  }
  char *buf = (char *)mc_alloc(curr_mem(), n);
  msg_get_any(b, buf, n);
  img.data.ptr = buf;
  img.buf = buf;
  img.cap |= n;
  *v = img;
}

void *msg_read_data(MsgBuff *b, uint32_t *n) {
  const uint8_t *p = msg_get_data(b, n);
  // An empty block yields null, not an empty buffer, so callers tell the cases apart by *n.
  if (*n == 0) return nullptr;
  void *c = mc_alloc(curr_mem(), *n);
  memcpy(c, p, *n);
  return c;
}

void msg_put_ikeys(char *frame, MsgBuff **b, IKey **low, IKey **high, int32_t num) {
  if (num <= 0 || !low || !high) {
    msg_put_i4(b, 0);
    return;
  }
  // The reader gives every bound room for the first lower bound's count
  // of values: a longer bound could not be rebuilt.
  int32_t w = low[0] ? low[0]->num : 0;
  for (int32_t i = 0; i < num; ++i)
    for (IKey *k : {low[i], high[i]})
      if (k && k->num > w) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  msg_put_i4(b, num);
  msg_put_i4(b, w);
  for (int32_t i = 0; i < num; ++i) {
    for (IKey *k : {low[i], high[i]}) {
      // A missing bound is written as a count of 0, just like a key without values; the reader
      // builds a key with num 0 for both.
      int32_t kn = k ? k->num : 0;
      msg_put_i4(b, kn);
      for (int32_t j = 0; j < kn; ++j) {
        Eval *e = k->vals()[j];
        if (e == IKEY_BELOW || e == IKEY_ABOVE) {
          // The two markers are special pointers, not trees, so they must be caught before
          // msg_put_eval would follow them.
          msg_put_i4(b, e == IKEY_BELOW ? -1 : 1);
          continue;
        }
        msg_put_i4(b, 0);
        msg_put_eval(frame, b, e);
      }
    }
  }
}

int32_t msg_get_ikeys(MsgBuff *b, IKey ***low, IKey ***high) {
  int32_t num = msg_get_i4(b);
  // An empty list returns at once and leaves *low and *high untouched, so callers must look at the
  // returned count first.
  if (num == 0) return 0;
  int32_t w = msg_get_i4(b);
  // Each range takes at least the two i4 counts: a count the payload
  // cannot hold is refused before anything is allocated for it.
  ship_check(num > 0 && (uint64_t)num * 8 <= mf_left(b) && w >= 0 && w <= IKEY_MAX_VALS);
  auto **lo = (IKey **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(IKey *) * num));
  auto **hi = (IKey **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(IKey *) * num));
  for (int32_t i = 0; i < num; ++i) {
    for (IKey **slot : {&lo[i], &hi[i]}) {
      int32_t kn = msg_get_i4(b);
      ship_check(kn >= 0 && kn <= w);
      // Every key gets room for w values, whatever its own count: with w = 3, a bound of one value
      // still has three slots.
      auto *k = (IKey *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(IKey) + sizeof(Eval *) * (w ? w : 1)));
      k->num = kn;
      for (int32_t j = 0; j < kn; ++j) {
        int32_t mark = msg_get_i4(b);
        if (mark == -1 || mark == 1) {
          k->vals()[j] = mark < 0 ? IKEY_BELOW : IKEY_ABOVE;
          continue;
        }
        ship_check(mark == 0);
        Eval *e = msg_get_eval(b);
        ship_check(e != nullptr);
        k->vals()[j] = e;
      }
      *slot = k;
    }
  }
  *low = lo;
  *high = hi;
  return num;
}

TType *msg_get_type(int32_t type_id) {
  // Ids outside these ranges, such as 48 to 1007, 1009 to 1013 and negative ones, give null
  // without a lookup.
  if ((type_id >= 0 && type_id < 48) || type_id == 1008 || type_id > 1013) return get_type_by_id(type_id);
  return nullptr;
}

CmpFunc msg_type_cmp(int32_t type_id) {
  TType *t = msg_get_type(type_id);
  // A type that is unknown or has no ordering is refused, so the readers store no null compare
  // function from here.
  if (!t || !t->cmp_func) zm_raise(ERROR, ERR_SHIP_BAD);
  return t->cmp_func;
}
