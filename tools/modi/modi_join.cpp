#include "tools/modi/modi_join.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/systab/sys_defs.h"
#include "cluster/call/rfc.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/log.h"
#include "tools/modi/modi_blob.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_srv.h"

int32_t modi_align_pause_ms = 2000;

namespace {

constexpr int kBadRequest = 570;  // malformed request from the pipe

}  // namespace

int64_t rfc_check_modi_log_file(uint16_t node, int32_t db, int32_t parti, int32_t file_no, int64_t len) {
  MsgHold res(rfc_call_with(node, RFC_CHECK_MODI_LOG_FILE, [&](MsgBuff **w) {
    msg_put_i4(w, db);
    msg_put_i4(w, parti);
    msg_put_i4(w, file_no);
    msg_put_i8(w, len);
  }));
  return msg_get_i8(res.b);
}

void _rfc_check_modi_log_file(MsgRfc *req) {
  MsgBuff *b = (MsgBuff *)req;
  const int32_t db = msg_get_i4(b), parti = msg_get_i4(b), file_no = msg_get_i4(b);
  const int64_t arg = msg_get_i8(b);
  if (parti < 0 || parti > 255) zm_raise(ERROR, kBadRequest);
  const int64_t len = check_modi_log_file(db, (uint32_t)parti, file_no, arg);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i8(w, len); });
}

void _rpc_align_mlog_parti(RpcPipe *p) {
  const int32_t parti = rpc_read_val<int32_t>(p);
  const bool joiner_major = rpc_read_val<uint8_t>(p) != 0;
  if (!modi_parti_held(parti)) zm_raise(ERROR, kBadRequest);
  // Every node's items sent before now reach this node's queue, and the
  // queue is handled, before the pending items are copied.
  rmc_flush_modi_msgs();
  usleep((useconds_t)modi_align_pause_ms * 1000);
  flush_modi_msg_queue();
  send_hash_modis(p, parti, joiner_major);
  modi_wait_write_queue(parti);
  modi_with_chains(parti, !joiner_major, [&](ModiLog *shared, ModiLog *list) {
    auto send_switched = [&](ModiLog *log) {
      int32_t db, fno;
      log->end_segment(&db, &fno);
      reg_sys_trace("XMODI", "part %d switch to new file(DB_%d_%d.DMF) on node joining", parti, db, fno);
      rpc_send_val<int32_t>(p, db);
      rpc_send_val<int32_t>(p, fno);
    };
    if (shared) {
      rpc_send_val<uint32_t>(p, 1);
      send_switched(shared);
      return;
    }
    uint32_t n = 0;
    for (ModiLog *l = list; l; l = l->next) ++n;
    rpc_send_val<uint32_t>(p, n);
    for (ModiLog *l = list; l; l = l->next) send_switched(l);
  });
  rpc_flush(p);
}

void modi_align_parti(int parti, uint16_t peer) {
  {
    ZMVar key = int_key(parti);
    CScan cs(0, open_sys_table(SYSTAB_MODIFY_LOGS), "PARTI_NO", &key, false);
    if (cs.begin()) {
      while (cs.next()) {
        const int32_t db = get_field_i4(&cs, "DB_ID") < 1 ? 0 : get_field_i4(&cs, "DB_ID");
        ModiFileInfo last = get_log_last_finfo(db, (uint32_t)parti);
        if (last.file_no < 0) continue;
        // The peer went on writing this file while this node was away:
        // the local copy is an older prefix of it.
        if (rfc_check_modi_log_file(peer, db, parti, last.file_no, last.len) > last.len) {
          std::string path = modi_data_path(db, (uint32_t)parti, last.file_no);
          if (unlink(path.c_str()) != 0) zm_raise(ERROR, ERR_OPEN_FILE, path.c_str());
          reg_sys_trace("XMODI", "part %d removed %s, shorter than the peer's", parti, path.c_str());
        }
      }
    }
  }
  RpcPipe *p = rpc_begin(peer, RPC_MODI_ALIGN);
  try {
    rpc_send_val<int32_t>(p, parti);
    rpc_send_val<uint8_t>(p, modi_parti_is_major(parti) ? 1 : 0);
    rpc_flush(p);
    recv_hash_modis(p, parti);
    const uint32_t n = rpc_read_val<uint32_t>(p);
    const bool shared = share_modify_log.load(std::memory_order_relaxed);
    if (n > 256 * 1024 || (shared && n != 1)) zm_raise(ERROR, kBadRequest);
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t db = rpc_read_val<int32_t>(p), fno = rpc_read_val<int32_t>(p);
      if (db < 0 || fno < 0) zm_raise(ERROR, kBadRequest);
      modi_add_chain(parti, new ModiLog(shared ? 0 : db, (uint32_t)parti, fno), shared);
    }
    rpc_stop(p);
  } catch (ZMEx &) {
    rpc_abort(p);
    throw;
  }
}

void modi_reg_receivers() {
  set_rpc_code_fn(RPC_MODI_BLOB, _modi_recv_blob);
  set_rpc_code_fn(RPC_MODI_ALIGN, _rpc_align_mlog_parti);
  set_rfc_fn(RFC_CHECK_MODI_LOG_FILE, _rfc_check_modi_log_file);
}
