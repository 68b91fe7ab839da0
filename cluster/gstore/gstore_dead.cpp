#include "cluster/gstore/gstore_dead.h"

#include "cluster/gstore/gsys_oper.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"

void gstore_on_node_dead(uint16_t d) {
  // Only a master in its role: the flags in the node table, which the
  // recovery switched before this step.
  const CluNode *me = clu_node(my_node_id);
  if (!me) return;
  const uint32_t fl = me->flags.load();
  if (!(fl & NODE_MASTER) || (fl & NODE_STANDBY)) return;
  if (d != 0 && (int)d == mirror_nid) cleanup_sys_operations();
}
