// The major role handed from one store to another (gmajor.h).
#include "cluster/gstore/gmajor.h"

#include <unistd.h>

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/gstore/store_rfc.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/held_res.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

constexpr int RFC_MODIFY_MAJOR_STATE = 45;
// A sleep follows each failed comparison, the last included, so giving up takes at least 10 x 100
// ms = 1 s, with the store's locks held throughout.
constexpr int LSN_TRIES = 10;


uint64_t peer_lsn(uint16_t node, uint32_t t) {
  // This node's own store is read directly, without a call.
  return node == my_node_id ? get_store_lsn(t) : rfc_get_store_lsn(node, t);
}

}  // namespace

bool modify_major_state(uint32_t s, uint16_t node, uint32_t t) {
  Store rec;
  get_store(s, rec);
  if (rec.store_no == 0) return false;
  const int was = store_state(&rec);
  try {
    StoreGuard guard(rec);
    if (!guard.held()) return false;
    for (int i = 0; i < LSN_TRIES; ++i) {
      // The guard keeps s still, so only the copy can move between tries; an error from the peer
      // ends the loop through the catch.
      if (peer_lsn(node, t) == get_store_lsn(s)) {
        set_store_state(s, STO_MIRROR);
        return true;
      }
      usleep(100 * 1000);
    }
    return false;
  } catch (ZMEx &) {
    clear_error();
    Store now;
    // The record is read afresh because the store may be gone by now; the old state is written
    // back only where it differs.
    get_store(s, now);
    if (now.store_no != 0 && store_state(&now) != was) set_store_state(s, was);
    return false;
  }
}

bool rfc_modify_major_state(uint16_t node, uint32_t s, uint16_t copy_node, uint32_t t) {
  try {
    MsgHold res(rfc_call_with(node, RFC_MODIFY_MAJOR_STATE, [&](MsgBuff **w) {
      msg_put_ui4(w, s);
      msg_put_i2(w, (int16_t)copy_node);
      msg_put_ui4(w, t);
    }));
    return msg_get_bool(res.b);
  } catch (ZMEx &) {
    clear_error();
    return false;
  }
}

void init_gmajor() {
  set_rfc_fn(RFC_MODIFY_MAJOR_STATE, [](MsgRfc *req) {
    uint32_t s = msg_get_ui4(req);
    // The id crosses as a signed 16-bit value and the cast restores it: 40000 travels as -25536
    // and arrives as 40000.
    uint16_t node = (uint16_t)msg_get_i2(req);
    uint32_t t = msg_get_ui4(req);
    bool done = modify_major_state(s, node, t);
    rfc_answer_with(req, [&](MsgBuff **w) { msg_put_bool(w, done); });
  });
}
