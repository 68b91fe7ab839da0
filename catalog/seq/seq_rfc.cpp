// Single-node call 18: a block of sequence values reserved on the node of
// the sequence store's major copy.
//
//   request  u32 store, i16 block, i16 slot
//   reply    i32 status (0, 1132 not the major copy, 1204 past the bound),
//            i64 the block's first value
//
// The sender answers a raised error by its number in place of a status;
// the caller (seq.cpp) raises it.
#include "catalog/seq/seq.h"

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "storage/heap/heap_seq.h"
#include "storage/store/store.h"

namespace {

constexpr int RFC_ALLOC_SEQ_CACHE = 18;
constexpr int ERR_STORE_SWITCHING = 847;

void _rfc_alloc_seq_cache(MsgRfc *req) {
  uint32_t store_no = msg_get_ui4(req);
  int16_t blk = msg_get_i2(req);
  int16_t slot = msg_get_i2(req);
  Store *s = get_store(store_no);
  if (s == nullptr) zm_raise(SYSEX, ERR_STORE_SWITCHING);
  int64_t first = 0;
  // Without a redo position the reservation waits until it is durable,
  // so the caller may hand the values out at once.
  int r = alloc_seq_cache(s, blk, slot, first);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, r);
    msg_put_i8(w, first);
  });
}

int rfc_alloc_seq_cache(int node, uint32_t store_no, int16_t blk, int16_t slot, int64_t *first) {
  try {
    MsgHold res(rfc_call_with((uint16_t)node, RFC_ALLOC_SEQ_CACHE, [&](MsgBuff **w) {
      msg_put_ui4(w, store_no);
      msg_put_i2(w, blk);
      msg_put_i2(w, slot);
    }));
    int r = msg_get_i4(res.b);
    int64_t v = msg_get_i8(res.b);
    if (r == 0) *first = v;
    return r;
  } catch (ZMEx &e) {
    return e.no;
  }
}

}  // namespace

void init_seq_calls() {
  set_rfc_fn(RFC_ALLOC_SEQ_CACHE, _rfc_alloc_seq_cache);
  set_seq_remote_if(SeqRemoteIf{rfc_alloc_seq_cache});
}
