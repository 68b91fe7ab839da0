// Which nodes hold the changes a root transaction made on its
// participants (trans.h): recorded from the sync reports of the change
// replies, read by the commit. A participant's death skips it in the
// prepare, so without this the root would commit while the changes only
// that node held are lost with it (or, on its return, rolled back by its
// recovery, the proxy never prepared).
#include <algorithm>

#include "runtime/sys_state.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"

namespace {

// Both walk a participant list under its record's trans_op_lock.
TransStub *stub_of(TransStub *list, uint16_t node) {
  for (TransStub *s = list; s; s = s->next)
    if (s->node == node) return s;
  return nullptr;
}

// A holder keeps the change while it is alive and has not died since it
// joined (its proxy, and the change with it, was then rolled back).
bool holds(TransStub *list, uint16_t node) {
  if (node == 0 || !trans_node_alive(node)) return false;
  TransStub *s = stub_of(list, node);
  return !s || !s->died;
}

}  // namespace

void trans_note_change_holders(TransCtl *t, uint16_t node, const uint16_t *copies, int n) {
  const uint16_t me = (uint16_t)my_node_id;
  if (node == 0 || node == me) return;
  uint16_t set[2] = {0, 0};
  for (int i = 0; i < n && i < 2; ++i) {
    if (copies[i] == me) return;   // this node holds it: nothing can lose it
    set[i] = copies[i] == node ? 0 : copies[i];
  }
  if (set[0] > set[1]) std::swap(set[0], set[1]);
  TransStub *spare = alloc_trans_stub();   // before the record's lock: stub_pool_spin is innermost
  {
    MutexLock g(trans_op_mutex(t));
    TransStub *s = stub_of(t->participants, node);
    if (!s) {
      s = spare;
      spare = nullptr;
      s->node = node;
      s->next = t->participants;
      t->participants = s;
    }
    bool known = false;
    for (int i = 0; i < s->held_num && !known; ++i) known = s->held[i][0] == set[0] && s->held[i][1] == set[1];
    if (!known) {
      if (s->held_num < 4) {
        s->held[s->held_num][0] = set[0];
        s->held[s->held_num][1] = set[1];
        ++s->held_num;
      } else {
        // No room for another set: the last entry keeps only the holders
        // both share, which can only make the commit refuse more.
        uint16_t *last = s->held[3];
        for (int i = 0; i < 2; ++i)
          if (last[i] != set[0] && last[i] != set[1]) last[i] = 0;
      }
    }
  }
  if (spare) free_trans_stub(spare);
}

bool trans_lost_only_copy(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->participants; s; s = s->next) {
    if (s->held_num == 0 || (!s->died && trans_node_alive(s->node))) continue;
    for (int i = 0; i < s->held_num; ++i)
      if (!holds(t->participants, s->held[i][0]) && !holds(t->participants, s->held[i][1])) return true;
  }
  return false;
}
