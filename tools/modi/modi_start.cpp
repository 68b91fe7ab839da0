/*
 * Connects the modify log to the rest of the server and brings its partitions into service. The
 * sender doors are installed in the row, DDL, transaction and cluster interfaces, and the message
 * kinds are routed to the service. Opening then takes one of two paths, which share their checks
 * and settings: from the local catalog alone, or with each partition aligned to a usable peer
 * while sending is paused. In both, a partition gets its role first, then its chains, then its
 * held mark, and the service threads start last.
 */
#include "tools/modi/modi_start.h"

#include <cstdio>
#include <memory>

#include "base/err.h"
#include "base/setup.h"
#include "base/xmsg.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/modi_door.h"
#include "catalog/table/tab_ddl_if.h"
#include "cluster/member/member.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/pe/rmc_state.h"
#include "runtime/log.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "storage/file/file_check.h"
#include "storage/txn/rtrans_if.h"
#include "tools/modi/modi_bounds.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_ctl.h"
#include "tools/modi/modi_ddl.h"
#include "tools/modi/modi_join.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_parti.h"
#include "tools/modi/modi_srv.h"

namespace {

// The chain's new highest file, recorded where this node is the major.
void record_max_fn(int32_t db, uint32_t parti, int32_t file_no) {
  if (!modi_parti_is_major((int)parti)) return;
  try {
    set_modify_log_max_fn(db, (int32_t)parti, file_no);
  } catch (ZMEx &e) {
    reg_sys_trace("XMODI", "record max file of DB_%d part %u as %d failed, error %d", db, parti, file_no, e.no);
    // Passed on so that make_chain stops before adding a chain whose file number was not recorded.
    throw;
  }
}

int my_index() {
  for (int i = 0; i < modi_node_num; ++i)
    if (modi_srv_tab[i].node == (uint16_t)my_node_id) return i;
  return 0;
}

void mount_root() {
  const char *mapped = find_path_map("/MODI");
  std::string dir = mapped ? mapped : "./XHOME/XMODI";
  if (!mapped) add_mount("/MODI", dir.c_str());
  check_dir(dir.c_str());
  set_modi_root(dir);
}

}  // namespace

void init_modi_sender_doors() {
  init_modi_sender();
  set_modi_row_if(ModiRowIf{modi_send_insert, modi_send_update, modi_send_delete});
  // The current table is read, extended and written back, so doors installed by others stay in
  // place. The same is done for the transaction and cluster tables below.
  TabDdlIf d = tab_ddl_if();
  d.modi_send_ddl = modi_send_ddl_door;
  d.modi_send_tab_ddl = modi_send_tab_ddl_door;
  set_tab_ddl_if(d);
  RtransIf r = rtrans_if_now();
  r.send_modify_ctls = modi_send_ctls;
  set_rtrans_if(r);
  CluStateIf c = clu_state_if_now();
  c.pause_modi_send = pause_modi_send;
  c.resume_modi_send = resume_modi_send;
  set_clu_state_if(c);
  for (int k = MSG_MODI_FIRST; k <= MSG_MODI_FLUSH; ++k) set_msg_deliver_fn(k, deliver_modi_msg);
}

void modi_single_node_setup() {
  modi_srv_tab[0].set(1, true);
  modi_srv_tab[1].set(0, false);
  modi_node_num = 1;
}

void open_modi_parti_logs(int parti) {
  ZMVar p = int_key(parti);
  CScan cs(0, open_sys_table(SYSTAB_MODIFY_LOGS), "PARTI_NO", &p, false);
  bool have_shared = false;
  if (cs.begin()) {
    while (cs.next()) {
      int32_t db = get_field_i4(&cs, "DB_ID");
      int32_t fno = get_field_i4(&cs, "MAX_FILE_NO");
      // A DB_ID below 1 marks the chain shared by all databases, which is kept under id 0 and
      // outside the partition's list.
      auto *log = new ModiLog(db < 1 ? 0 : db, (uint32_t)parti, fno);
      have_shared |= db < 1;
      modi_add_chain(parti, log, db < 1);
    }
  }
  // Shared mode is on but the catalog had no such row: a chain starts at file 0, and the major
  // also records it, so that the next opening finds it.
  if (share_modify_log.load(std::memory_order_relaxed) && !have_shared) {
    if (modi_parti_is_major(parti)) set_modify_log_max_fn(0, parti, 0);
    modi_add_chain(parti, new ModiLog(0, (uint32_t)parti, 0), true);
  }
}

namespace {

// The steps open_modify_logs and sync_modify_logs share: the partition
// count checked, the cache, the piece length, "/MODI"; the thread count.
int modi_common_prep(int *parts_out) {
  const int parts = modi_parti_count(modify_log_parti_num.load(std::memory_order_relaxed));
  const int nodes = modi_node_num > 0 ? modi_node_num : 1;
  // Partitions must divide evenly among the nodes: 8 on 2 nodes pass, while 8 on 3 leave 2 over
  // and end the server.
  if (parts % nodes != 0) {
    printf("modify_log_parti_num %d is not a multiple of the %d modify-log nodes\r\n", parts, nodes);
    reg_sys_event("MODI", "", "", "modify_log_parti_num %d is not a multiple of the %d modify-log nodes", parts,
                  nodes);
    sys_exit(3);
  }
  init_ddl_modi_cache();
  // The setting is in units of 2^20 bytes: 64 becomes 67,108,864. Widening before the shift keeps
  // large values from overflowing 32 bits.
  modi_pice_len.store((int64_t)modify_log_pice_len.load(std::memory_order_relaxed) << 20,
                      std::memory_order_relaxed);
  modi_record_max_fn = record_max_fn;
  mount_root();
  *parts_out = parts;
  return modi_thd_count(parts, nodes);
}

}  // namespace

void open_modify_logs() {
  int parts;
  const int threads = modi_common_prep(&parts), k = my_index();
  const int nodes = modi_node_num > 0 ? modi_node_num : 1;
  for (int t = 0; t < threads; ++t) {
    ModiThdRole r = modi_thd_role(t, parts, nodes, k);
    uint16_t peer = r.peer_index >= 0 ? modi_srv_tab[r.peer_index].node : 0;
    // Without a usable peer this node has to act as major, since no copy-commit would arrive to
    // release mirror entries.
    bool major = r.is_major || peer == 0 || !modi_node_usable(peer);
    modi_prepare_parti(r.parti, major, peer);
    open_modi_parti_logs(r.parti);
    modi_set_held(r.parti);
  }
  modi_reg_receivers();
  start_modi_service(threads);
}

void sync_modify_logs() {
  int parts;
  const int threads = modi_common_prep(&parts), k = my_index();
  const int nodes = modi_node_num > 0 ? modi_node_num : 1;
  modi_reg_receivers();
  // Sending stays paused while chains and pending items are brought into line, and is resumed
  // after the service has started, because deliver_modi_msg discards items that arrive before
  // that.
  rmc_pause_modi_send();
  for (int t = 0; t < threads; ++t) {
    ModiThdRole r = modi_thd_role(t, parts, nodes, k);
    uint16_t peer = r.peer_index >= 0 ? modi_srv_tab[r.peer_index].node : 0;
    const bool up = peer != 0 && modi_node_usable(peer);
    // A peer that is down is stored as 0, so commits send it no copy-commit.
    modi_prepare_parti(r.parti, r.is_major || !up, up ? peer : 0);
    if (up)
      modi_align_parti(r.parti, peer);
    else
      open_modi_parti_logs(r.parti);
    modi_set_held(r.parti);
  }
  start_modi_service(threads);
  rmc_resume_modi_send();
}

void modi_inc_segment(bool record) {
  // Walks the listed chains of held partitions; shared chains are not in those lists and keep
  // their file.
  modi_for_each_chain([record](int parti, ModiLog *log) {
    int32_t db, fno;
    log->end_segment(&db, &fno, record);
    reg_sys_trace("XMODI", "part %d switch to new file(DB_%d_%d.DMF) on cluster booting", parti, db, fno);
  });
}

void modi_record_segments() {
  modi_for_each_chain([](int, ModiLog *log) { log->record_file_no(); });
}
