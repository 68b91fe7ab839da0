#include "tools/modi/modi_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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
#include "storage/file/file_io.h"
#include "tools/modi/modi_blob.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_srv.h"

int32_t modi_align_pause_ms = 2000;

namespace {

constexpr int kBadRequest = 570;  // malformed request from the pipe

// Where a data file's last whole item ends, and that item's kind (0: none).
struct FileTail {
  int64_t whole;
  uint8_t last_kind;
};

FileTail file_tail(const std::string &path) {
  FileTail t{0, 0};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) zm_raise(ERROR, ERR_OPEN_FILE, path.c_str());
  struct stat st;
  const int64_t size = fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0;
  ModiHead h;
  while (t.whole + MODI_HEAD_SIZE <= size && file_read_full(fd, &h, MODI_HEAD_SIZE, t.whole)) {
    if (h.data_len < 0 || t.whole + MODI_HEAD_SIZE + h.data_len > size) break;
    t.whole += MODI_HEAD_SIZE + h.data_len;
    t.last_kind = h.kind;
  }
  close(fd);
  return t;
}

// A last file kept by the length check but not ended: its chain goes on
// in later files, which a reader must be led to.
struct KeptFile {
  int32_t db, file_no;
  int64_t whole;
};

}  // namespace

bool modi_end_kept_file(int32_t db, uint32_t parti, int32_t file_no, int64_t whole, int64_t peer_len) {
  const std::string path = modi_data_path(db, parti, file_no);
  if (peer_len != whole + MODI_HEAD_SIZE) {
    if (unlink(path.c_str()) != 0) zm_raise(ERROR, ERR_OPEN_FILE, path.c_str());
    reg_sys_trace("XMODI", "part %u removed %s, shorter than the peer's", parti, path.c_str());
    return false;
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) zm_raise(ERROR, ERR_OPEN_FILE, path.c_str());
  ModiHead e{};
  e.kind = MODI_END;
  e.file_no = file_no;
  e.offset = whole;
  // A torn tail past the last whole item goes, as when a chain is opened.
  const bool ok = file_ops.ftruncate(fd, whole) == 0 && file_write_full(fd, &e, sizeof e, whole) &&
                  file_sync(fd) == 0;
  close(fd);
  if (!ok) zm_raise(ERROR, ERR_OPEN_FILE, path.c_str());
  reg_sys_trace("XMODI", "part %u ended %s as the peer's copy of it", parti, path.c_str());
  return true;
}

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
  std::vector<KeptFile> kept;
  {
    ZMVar key = int_key(parti);
    CScan cs(0, open_sys_table(SYSTAB_MODIFY_LOGS), "PARTI_NO", &key, false);
    if (cs.begin()) {
      while (cs.next()) {
        const int32_t db = get_field_i4(&cs, "DB_ID") < 1 ? 0 : get_field_i4(&cs, "DB_ID");
        ModiFileInfo last = get_log_last_finfo(db, (uint32_t)parti);
        if (last.file_no < 0) continue;
        // Its chains are not reopened here, so their tails get the crash
        // check now: what this node's recovery rolled back is no change.
        if (!modi_check_kept_tail(db, (uint32_t)parti, last.file_no))
          zm_raise(ERROR, ERR_OPEN_FILE, modi_data_path(db, (uint32_t)parti, last.file_no).c_str());
        // The peer went on writing this file while this node was away:
        // the local copy is an older prefix of it.
        if (rfc_check_modi_log_file(peer, db, parti, last.file_no, last.len) > last.len) {
          std::string path = modi_data_path(db, (uint32_t)parti, last.file_no);
          if (unlink(path.c_str()) != 0) zm_raise(ERROR, ERR_OPEN_FILE, path.c_str());
          reg_sys_trace("XMODI", "part %d removed %s, shorter than the peer's", parti, path.c_str());
          continue;
        }
        const FileTail t = file_tail(modi_data_path(db, (uint32_t)parti, last.file_no));
        if (t.last_kind != MODI_END) kept.push_back({db, last.file_no, t.whole});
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
    std::vector<std::pair<int32_t, int32_t>> chains;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t db = rpc_read_val<int32_t>(p), fno = rpc_read_val<int32_t>(p);
      if (db < 0 || fno < 0) zm_raise(ERROR, kBadRequest);
      modi_add_chain(parti, new ModiLog(shared ? 0 : db, (uint32_t)parti, fno), shared);
      chains.push_back({shared ? 0 : db, fno});
    }
    rpc_stop(p);
    p = nullptr;
    // The peer's chains are switched and its queue drained: its copy of a
    // kept last file is final now. Without an end item here, a reader of
    // this copy would wait at that file's end for ever.
    for (const KeptFile &k : kept)
      for (const auto &c : chains)
        if (c.first == k.db && c.second > k.file_no)
          modi_end_kept_file(k.db, (uint32_t)parti, k.file_no, k.whole,
                             rfc_check_modi_log_file(peer, k.db, parti, k.file_no, k.whole));
  } catch (ZMEx &) {
    if (p) rpc_abort(p);
    throw;
  }
}

void modi_reg_receivers() {
  set_rpc_code_fn(RPC_MODI_BLOB, _modi_recv_blob);
  set_rpc_code_fn(RPC_MODI_ALIGN, _rpc_align_mlog_parti);
  set_rfc_fn(RFC_CHECK_MODI_LOG_FILE, _rfc_check_modi_log_file);
}
