// The mirror side of chain changes (what the partner master runs when the
// acting master's calls arrive) and the replay of undo kind 103.
#include <cstring>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/undo/undo.h"

namespace {

// The master space of group g; its absence means this node keeps no
// control area for the group.
Tablespace *space_of(int g) {
  Tablespace *ts = gs_space(g);
  // Raising here lets the receivers below use the returned pointer's mutex without a null test.
  if (!ts) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  return ts;
}

}  // namespace

// Repeats a creation by installing the acting master's finished images of entry 0 and the new
// entry, instead of allocating locally. The group comes from the owner key, whereas the drop and
// encryption receivers derive it from the chain's head number.
void on_sync_create_gstore(const GStore &entry0, const GStore &new_entry) {
  int g = gstore_obj_grp(new_entry.obj_id, master_grp_num);
  MutexLock mu(space_of(g)->mutex);
  GStore *e0p = cache_get_gstore((int32_t)g, 0);
  GStore local0;
  memset(&local0, 0, sizeof local0);
  if (e0p) gs_copy_out(e0p, local0);
  // Entry 0's next_no heads the free list, so it should name the entry just created. Without a
  // cached entry 0 it reads as 0.
  uint32_t f = local0.next_no;
  // Example: local free head 7, new entry 9. With no live mirror node the call is dropped and 7
  // stays; otherwise the mismatch is only traced and the received images overwrite the local ones.
  if (new_entry.gsto_no != f) {
    if (mirror_nid < 1 || !clu_node_alive(mirror_nid)) {
      mu.unlock();
      reg_sys_trace("GSTO_ERR", "sync create gstore ignored local fgno:%d (fgno:%d,ngno:%d)", f,
                    entry0.gsto_no, new_entry.gsto_no);
      return;
    }
    reg_sys_trace("GSTO_WARNING", "sync create gstore exception local fgno:%d (fgno:%d,ngno:%d)", f,
                  entry0.gsto_no, new_entry.gsto_no);
  }
  XCreGStore rec{};
  rec.kind = XK_CRE_GSTORE;
  rec.e[0] = entry0;
  rec.e[1] = new_entry;
  // Logged first because both control saves below need the record's position; one record covers
  // the pair.
  uint64_t pos = reg_redo_item(&rec, sizeof rec);
  cache_set_gstore(rec.e[0]);
  cache_set_gstore(rec.e[1]);
  save_gstore_ctl(&rec.e[0], pos);
  save_gstore_ctl(&rec.e[1], pos);
}

void on_sync_drop_gstores(uint32_t head) {
  MutexLock mu(space_of(gstore_grp(head, master_grp_num))->mutex);
  // Only control entries are released here; the acting master drops the store copies itself.
  release_gstore_ctls(head);
}

void on_sync_encry_gstores(uint32_t head, int encry_id) {
  MutexLock mu(space_of(gstore_grp(head, master_grp_num))->mutex);
  encry_gstore_ctls(head, encry_id);
}

int on_rbc_sync_gstore(int, const uint8_t *arg, uint8_t *reply) {
  GStore e;
  // Copied out rather than cast, so arg needs no particular alignment.
  memcpy(&e, arg + 16, sizeof e);
  sys_save_gstore(e, false);
  memcpy(reply, arg, 16);
  return 16;
}

int64_t undo_new_gstos(const uint8_t *item, uint32_t len) {
  if (len < sizeof(UndoNewGStos)) return 0;
  if (sys_state.load(std::memory_order_acquire) != 5) return 0;
  UndoNewGStos rec;
  memcpy(&rec, item, sizeof rec);
  // Any flag other than 0 or 1 leaves the chain untouched.
  if (rec.drop == 1) {
    drop_gstores(rec.head_no);
  } else if (rec.drop == 0) {
    truncate_gstores(rec.head_no);
  }
  return 0;
}

void init_gchain_system() { set_undo_handler(UNDO_NEW_GSTOS, undo_new_gstos); }
