/*
 * Streams one LOB value to the one or two nodes that keep a partition's modify log, and on such a
 * node writes the arriving value as a log item. The sender opens a pipe per target, sends the
 * item's identity, the length and the bytes, then reads back the item's place into the caller's
 * information. All traffic after opening goes through `BlobTarget::step`, which skips a target
 * whose pipe is null. The two sides agree only by the order of the values, so a change to one
 * sequence needs the same change in the other.
 */
#include "tools/modi/modi_blob.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/log.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_srv.h"
#include "types/lob_type.h"

namespace {

constexpr int kBadRequest = 570;  // malformed request from the pipe

// One target's pipe and its half of the information; a failure of level 3
// or lower aborts this pipe alone.
struct BlobTarget {
  RpcPipe *p = nullptr;
  uint32_t *len;
  int32_t *file_no;
  int64_t *offset;

  template <class F>
  void step(F f) {
    if (!p) return;
    try {
      f();
    } catch (ZMEx &e) {
      // A more severe error leaves `p` set, so the handler in `modi_send_blob` finds the pipe and
      // aborts it.
      if (e.level > ERROR) throw;
      clear_error();
      rpc_abort(p);
      p = nullptr;
    }
  }
  void finish() {
    step([&] {
      // The receiver answers only after it has read the whole value, so buffered bytes must go out
      // before the wait. `p` becomes null after the stop, which keeps later error handling from
      // aborting a finished pipe.
      rpc_flush(p);
      *file_no = rpc_read_val<int32_t>(p);
      *offset = rpc_read_val<int64_t>(p);
      rpc_stop(p);
      p = nullptr;
    });
  }
};

// Tied to scope so that the shared lock is given back on an exception as well.
class SharedSendHold {
 public:
  SharedSendHold() { modi_send_lock.lock_shared(); }
  ~SharedSendHold() { modi_send_lock.unlock_shared(); }
  SharedSendHold(const SharedSendHold &) = delete;
  SharedSendHold &operator=(const SharedSendHold &) = delete;
};

// The bytes of an in-memory record (inline or by pointer); null otherwise.
const uint8_t *mem_bytes(const uint8_t *blob) {
  // Inline bytes start at offset 8, and the pointer kinds keep an address in the same place. It is
  // copied out with memcpy because the record need not be aligned for a pointer.
  uint32_t k = lob_rec_kind(blob);
  if (k == BLOB_INLINE) return blob + 8;
  if (k == BLOB_BY_PTR || k == BLOB_BY_PTR_OWNED) {
    const uint8_t *p;
    memcpy(&p, blob + 8, sizeof p);
    return p;
  }
  return nullptr;
}

}  // namespace

void modi_send_blob(int parti, int kind, int32_t db, int32_t obj, Lob_Info_Tag *info, const uint8_t *blob) {
  uint16_t major, mirror;
  modi_targets(parti, &major, &mirror);
  TransCtl *t = curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr;
  SharedSendHold hold;
  BlobTarget to[2] = {{nullptr, &info->major_len, &info->major_file_no, &info->major_offset},
                      {nullptr, &info->mirror_len, &info->mirror_file_no, &info->mirror_offset}};
  const uint16_t nodes[2] = {major, mirror};
  try {
    for (int i = 0; i < 2; ++i) {
      // Node number 0 means there is no such target; its pipe stays null and its half of `info` is
      // not written.
      if (!nodes[i]) continue;
      BlobTarget &g = to[i];
      g.p = nullptr;
      try {
        g.p = rpc_begin(nodes[i], RPC_MODI_BLOB);
      } catch (ZMEx &e) {
        if (e.level > ERROR) throw;
        clear_error();
        continue;
      }
      g.step([&] {
        rpc_send_val<int32_t>(g.p, parti);
        rpc_send_val<uint64_t>(g.p, t ? t->tid : 0);
        rpc_send_val<int32_t>(g.p, t ? (int32_t)t->sp_level : 0);
        rpc_send_val<int32_t>(g.p, t ? (int32_t)pub_load(t->cmd_no) : 0);
        rpc_send_val<int32_t>(g.p, kind);
        rpc_send_val<int32_t>(g.p, db);
        rpc_send_val<int32_t>(g.p, obj);
      });
    }
    // Bytes in memory can be sent again at no cost, so one target is served to its answer before
    // the next gets the value.
    if (const uint8_t *bytes = mem_bytes(blob)) {
      const uint32_t n = lob_rec_len(blob);
      for (BlobTarget &g : to) {
        g.step([&] {
          rpc_send_val<int32_t>(g.p, (int32_t)n);
          rpc_send(g.p, bytes, (int)n);
          *g.len = n;
        });
        g.finish();
      }
    } else {
      // A stored object: read piece by piece, each piece to every pipe.
      const int64_t id = lob_rec_id(blob);
      LobValIf lv = lob_val_if_now();
      if (!lv.length || !lv.read) zm_raise(ERROR, ERR_NO_SUPPORT);
      // The length is taken once and announced to the receivers, so exactly this many bytes must
      // follow.
      const uint32_t n = lv.length(id);
      for (BlobTarget &g : to)
        g.step([&] {
          rpc_send_val<int32_t>(g.p, (int32_t)n);
          *g.len = n;
        });
      // The buffer never exceeds one piece. A value of two and a half pieces is read as two full
      // pieces and one half.
      std::vector<char> buf((size_t)(n < MODI_LOB_PIECE ? n : MODI_LOB_PIECE));
      for (uint32_t done = 0; done < n;) {
        int want = (int)(n - done < MODI_LOB_PIECE ? n - done : MODI_LOB_PIECE);
        int got = lv.read(id, done, buf.data(), want);
        // The object shrank under the reader: the receivers expect n bytes.
        if (got != want) zm_raise(ERROR, ERR_LOB_WRITE);
        for (BlobTarget &g : to) g.step([&] { rpc_send(g.p, buf.data(), got); });
        done += (uint32_t)got;
      }
      for (BlobTarget &g : to) g.finish();
    }
  } catch (ZMEx &) {
    // Pipes still set here are neither finished nor aborted yet.
    for (BlobTarget &g : to)
      if (g.p) rpc_abort(g.p);
    reg_sys_trace("MODI", "modi_send_blob ex");
    throw;
  }
}

void _modi_recv_blob(RpcPipe *p) {
  const int32_t parti = rpc_read_val<int32_t>(p);
  ModiHead h{};
  h.tid = rpc_read_val<uint64_t>(p);
  (void)rpc_read_val<int32_t>(p);  // savepoint and statement: the item needs neither
  (void)rpc_read_val<int32_t>(p);
  const int32_t kind = rpc_read_val<int32_t>(p);
  h.db = rpc_read_val<int32_t>(p);
  h.obj = rpc_read_val<int32_t>(p);
  const int32_t len = rpc_read_val<int32_t>(p);
  // Only a partition this node keeps, and a plain item kind: anything else
  // would write into a chain nobody reads or forge a framing item.
  if (!modi_parti_held(parti) || kind < MODI_INSERT || kind > MODI_DDL_DROP_DB || kind == MODI_SKIP || len < 0 ||
      h.db < 0)
    zm_raise(ERROR, kBadRequest);
  // The casts come after the checks, so a kind that is too large is refused instead of being cut
  // down to a valid one.
  h.kind = (uint8_t)kind;
  h.parti = (uint8_t)parti;
  h.src = p->peer_node;
  ModiLog *log = get_modify_log(h.db, parti);
  // `write_lob` pulls the bytes from the pipe through the callback, so the value is not collected
  // in memory here first.
  int64_t at = log->write_lob(&h, len, [p](uint8_t *b, size_t n) { rpc_read(p, b, (int)n); });
  if (at < 0) zm_raise(ERROR, ERR_OPEN_FILE, modi_db_data_path(h.db, (uint32_t)parti, h.file_no).c_str());
  rpc_send_val<int32_t>(p, h.file_no);
  rpc_send_val<int64_t>(p, at);
}
