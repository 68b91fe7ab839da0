// The table row routines' door to the remote heap-row calls (rfc_tab_row.h).
#include "cluster/remote/rfc_tab_row.h"

#include "cluster/gstore/gcall.h"
#include "cluster/remote/rfc_heap.h"
#include "cluster/remote/rfc_heap_chk.h"
#include "runtime/sys_state.h"
#include "storage/btree/tab_row.h"

// Tells whether a store's major copy is on another node, filling in node and store number even
// when it is local, and hands the row routines their table of remote calls.
bool rfc_major_elsewhere(uint32_t gsto_no, uint16_t *node, uint32_t *sto_no) {
  uint16_t n = 0;
  uint32_t s = 0, split = 0;
  get_major_info(gsto_no, n, s, split);
  *node = n;
  *sto_no = s;
  return n != (uint16_t)my_node_id;
}

void init_rfc_tab_row() {
  // Value-initialised, so a member left unset below is null and not garbage.
  TabRowRemoteIf rif{};
  rif.elsewhere = rfc_major_elsewhere;
  rif.insert = rfc_insert_heap_row;
  rif.update = rfc_update_heap_row;
  rif.del = rfc_delete_heap_row;
  rif.copy_vi = rfc_copy_heap_vi;
  rif.copy_ai = rfc_copy_heap_ai;
  rif.chk_uk = rfc_heap_chk_uk;
  rif.chk_fk = rfc_heap_chk_fk;
  // The lambda fits reget_gstore to the member's signature.
  rif.refresh = [](uint32_t gsto_no) { reget_gstore(gsto_no); };
  set_tab_row_remote_if(rif);
}
