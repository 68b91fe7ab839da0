// Reading the redo stream back: bytes forwards or backwards through pinned
// x-buffers, whole records with their framing and stamp checked, and
// set_curr_xpos, which makes a position the end of the log. See xlog.h.
//
// A record is accepted when both length words agree and its stamp is 0 or
// the folded position of its leading length word (forwards: the position
// before the read; backwards: after it; backwards with direction 0 the
// stamp is not checked). read_xdata accepts only records stamped with
// their own position.
#include <cstring>

#include "base/mem_ctx.h"
#include "storage/log/xlog_int.h"
#include "storage/log/xrec.h"

void read_xbytes(int dir, uint32_t n, uint64_t &pos, void *dst_v) {
  uint8_t *dst = (uint8_t *)dst_v;
  if (dir > 0) {
    uint64_t p = pos;
    uint32_t done = 0;
    while (done < n) {
      XBuff *b = pin_xbuff(p / XBUFF_SIZE);
      uint32_t off = (uint32_t)(p % XBUFF_SIZE);
      uint32_t k = XBUFF_SIZE - off < n - done ? XBUFF_SIZE - off : n - done;
      memcpy(dst + done, b->data + off, k);
      unpin_xbuff(b);
      done += k;
      p += k;
    }
    pos += n;
    return;
  }
  // Backwards: the n bytes that end at pos, filling dst from its end.
  uint64_t p = pos;
  uint32_t left = n;
  while (left) {
    uint64_t last = p - 1;
    XBuff *b = pin_xbuff(last / XBUFF_SIZE);
    uint32_t end = (uint32_t)(last % XBUFF_SIZE) + 1;
    uint32_t k = end < left ? end : left;
    memcpy(dst + left - k, b->data + end - k, k);
    unpin_xbuff(b);
    left -= k;
    p -= k;
  }
  pos -= n;
}

namespace {

// One record; `framed` asks for the 4-byte frame head in front of the body.
uint8_t *read_record(int dir, uint64_t &pos, uint16_t *len_out, bool framed) {
  uint8_t lw[2];
  uint64_t start = pos;
  if (dir <= 0 && pos < 4) return nullptr;
  read_xbytes(dir, 2, pos, lw);
  uint16_t len = xrd16(lw, 0);
  if (len == 0) {
    pos = start;
    return nullptr;
  }
  if (dir <= 0 && pos < (uint64_t)len + 2) {
    pos = start;
    return nullptr;
  }
  uint32_t head = framed ? 4 : 0;
  uint8_t *out = (uint8_t *)mc_alloc(curr_mem(), head + len);
  uint8_t *body = out + head;
  read_xbytes(dir, len, pos, body);
  read_xbytes(dir, 2, pos, lw);
  uint16_t far = xrd16(lw, 0);
  uint64_t lead = dir > 0 ? start : pos;
  bool ok = far == len && len >= 8;
  if (ok) {
    uint32_t st = xrd32(body, 4);
    if (framed)
      ok = st == xpos_stamp(lead);
    else if (dir != 0)
      ok = st == 0 || st == xpos_stamp(lead);
  }
  if (!ok) {
    mc_free(curr_mem(), out);
    return nullptr;
  }
  if (framed) {
    xwr16(out, 0, len);
    out[2] = out[3] = 0;
  }
  if (len_out) *len_out = len;
  return out;
}

}  // namespace

uint8_t *read_x(int dir, uint64_t &pos, uint16_t *len) { return read_record(dir, pos, len, false); }

uint8_t *read_xdata(int dir, uint64_t &pos) { return read_record(dir, pos, nullptr, true); }

void set_curr_xpos(uint64_t pos) {
  MutexLock g(xs.x_reg_lock);
  reset_write_queue(pos);
  // The written position first: a writer pass that sees the new put
  // position sees it too (xlog_wrt_daem).
  xlog_wrt_pos.store(pos, std::memory_order_release);
  xlog_put_pos.store(pos, std::memory_order_release);
}
