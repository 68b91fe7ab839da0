// The queue of registered system operations on the partner master and the
// receivers of the registrations.
#include "cluster/gstore/gsys_oper.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"

// Keeps a list of operations a master has announced but not yet closed, so that a takeover can
// finish the ones that matter. A registration writes the carried entries into the local control
// area where its kind calls for it, then queues a record under its operation id. Unregistration
// looks that id up, unlinks the record and, for a split, saves both halves. A takeover drains the
// whole list through the same split-saving step and then announces the splits it saved. The links
// are touched only under sys_op_spin, and a record taken off the list belongs to whoever unlinked
// it.
std::atomic<uint64_t> sys_op_id_gen{0};
Mutex sys_op_spin = {PTHREAD_MUTEX_INITIALIZER};

namespace {

// Circular, with a head of its own; new entries at the end.
SysOper que_head GUARDED_BY(sys_op_spin) = {&que_head, &que_head, 0, 0, {}, 0, {}, 0, 0, 0, 0, {}, {}, nullptr, 0};

// Zeroed memory matters here: a record that never gets a tablet copy keeps a null pointer, which
// free_oper tests.
SysOper *new_oper(uint32_t kind, uint32_t op_id) {
  auto *o = (SysOper *)mc_alloc0(cata_mem, (uint32_t)sizeof(SysOper));
  o->kind = kind;
  o->op_id = op_id;
  return o;
}

void free_oper(SysOper *o) {
  if (o->tablet) mc_free(cata_mem, o->tablet);
  mc_free(cata_mem, o);
}

// The list head links to itself when empty, so the first record needs no special case: it becomes
// both next and prev of que_head.
void enqueue(SysOper *o) {
  MutexLock l(sys_op_spin);
  o->prev = que_head.prev;
  o->next = &que_head;
  que_head.prev->next = o;
  que_head.prev = o;
}

// The result stays valid only while the lock is held, since an unregistration may free the record
// afterwards.
SysOper *find_locked(uint32_t op_id) REQUIRES(sys_op_spin) {
  for (SysOper *o = que_head.next; o != &que_head; o = o->next)
    if (o->op_id == op_id) return o;
  return nullptr;
}

void unlink_locked(SysOper *o) REQUIRES(sys_op_spin) {
  o->prev->next = o->next;
  o->next->prev = o->prev;
  o->prev = o->next = nullptr;
}

// Relies on the four split kinds being consecutive numbers, 5 to 8.
bool split_kind(uint32_t kind) { return kind >= SYS_OP_SPLIT_BT && kind <= SYS_OP_SPLIT_RT; }

SplitAnnounceIf announce_if{};

// A split's two entries as the master wrote them at its end. A split tail
// hands the chain's tail on in its head, as the master does.
void save_split(const SysOper *o) {
  sys_save_gstore(o->first, true);
  sys_save_gstore(o->second, true);
  // A head entry keeps the number of the chain's tail in head_no. Say chain 10, 20 has its tail 20
  // split into 20 and 30: entry 10 still names 20 and must now name 30. Nothing is done when the
  // split entry is itself the head or when the second half is not the last. Once entry 10 names 30
  // the test below fails, so saving the same split twice raises its lsn only once.
  if (o->first.is_head() || o->first.next_no != o->second.gsto_no || o->second.next_no != 0) return;
  GStore h{};
  if (!cache_get_gstore(o->first.head_no, h) || !h.present() || h.head_no != o->first.gsto_no) return;
  h.head_no = o->second.gsto_no;
  h.lsn += 1;
  sys_save_gstore(h, true);
}

Tablespace *oper_space(int g) {
  Tablespace *ts = gs_space(g);
  if (!ts) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  return ts;
}

// Frees an entry taken off the queue on every way out.
struct OperHold {
  // Null once the record has been handed on, or when the search found none.
  SysOper *o;
  ~OperHold() {
    if (o) free_oper(o);
  }
};

}  // namespace

void init_sys_cooperation() {
  MutexLock l(sys_op_spin);
  que_head.prev = que_head.next = &que_head;
}

uint64_t xlog_reg_append_gstore(const GStore *e0, const GStore *head, const GStore *tail, const GStore *n) {
  XAppendGStore rec{};
  rec.kind = XK_APPEND_GSTORE;
  rec.e[0] = *e0;
  rec.e[1] = *head;
  rec.e[2] = *tail;
  rec.e[3] = *n;
  sto_redo_room(sizeof rec + 24);
  return reg_redo_item(&rec, sizeof rec);
}

void on_reg_append_gstore(uint32_t op_id, const GStore &e0, const GStore &head, const GStore &tail,
                          const GStore &n) {
  int g = gstore_grp(head.gsto_no, master_grp_num);
  {
    MutexLock mu(oper_space(g)->mutex);
    GStore local0{};
    if (GStore *p = cache_get_gstore((int32_t)g, 0)) gs_copy_out(p, local0);
    uint32_t f = local0.next_no;
    // The appended entry should be the first free one here too. If it is not, the registration is
    // dropped unqueued when no mirror is alive; with a live mirror the difference is only traced
    // and the sender's entries overwrite the local ones.
    if (f != n.gsto_no) {
      if (mirror_nid < 1 || !clu_node_alive(mirror_nid)) {
        mu.unlock();
        reg_sys_trace("GSTO_ERR", "append reg gstore ignored local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)", f,
                      e0.gsto_no, head.gsto_no, tail.gsto_no, n.gsto_no);
        return;
      }
      reg_sys_trace("GSTO_WARNING", "append reg gstore exception local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)", f,
                    e0.gsto_no, head.gsto_no, tail.gsto_no, n.gsto_no);
    }
    uint64_t pos = xlog_reg_append_gstore(&e0, &head, &tail, &n);
    cache_set_gstore(e0);
    cache_set_gstore(head);
    cache_set_gstore(tail);
    cache_set_gstore(n);
    save_gstore_ctl(&e0, pos);
    save_gstore_ctl(&head, pos);
    // In a chain of one entry the tail is the head, already saved above.
    if (tail.gsto_no != head.gsto_no) save_gstore_ctl(&tail, pos);
    save_gstore_ctl(&n, pos);
  }
  SysOper *o = new_oper(SYS_OP_APPEND, op_id);
  o->gsto_no[0] = head.gsto_no;
  o->gsto_no[1] = tail.gsto_no;
  o->gsto_no[2] = n.gsto_no;
  enqueue(o);
}

void on_reg_drop_gstore(uint32_t op_id, const GStore &a, const GStore &b) {
  XSaveGStore2 rec{};
  rec.kind = XK_SAVE_GSTORE2;
  rec.e[0] = a;
  rec.e[1] = b;
  sto_redo_room(sizeof rec + 24);
  uint64_t pos = reg_redo_item(&rec, sizeof rec);
  cache_set_gstore(a);
  cache_set_gstore(b);
  save_gstore_ctl(&a, pos);
  save_gstore_ctl(&b, pos);
  SysOper *o = new_oper(SYS_OP_DROP, op_id);
  o->gsto_no[0] = b.gsto_no;
  o->obj_id = b.obj_id;
  enqueue(o);
}

void on_reg_trunc_gstore(uint32_t op_id, const GStore &e) {
  cache_set_gstore(e);
  // No redo record is registered for this change, hence position 0.
  save_gstore_ctl(&e, 0);
  SysOper *o = new_oper(SYS_OP_TRUNC, op_id);
  o->gsto_no[0] = e.gsto_no;
  enqueue(o);
}

void on_reg_modify_gstore(uint32_t op_id, const GStore &e) {
  SysOper *o = new_oper(SYS_OP_MODIFY, op_id);
  o->entry = e;
  enqueue(o);
}

// An id no longer queued is ignored.
void on_rereg_modify_gstore(uint32_t op_id, const GStore &e) {
  MutexLock l(sys_op_spin);
  if (SysOper *o = find_locked(op_id)) o->entry = e;
}

void on_unreg_sys_oper(uint32_t op_id) {
  MutexLock l(sys_op_spin);
  // Declared after the lock, so the record is freed before the lock is released. It is unlinked
  // before saving, so an error in save_split cannot leave a freed record in the list.
  OperHold h{find_locked(op_id)};
  if (!h.o) return;
  unlink_locked(h.o);
  if (split_kind(h.o->kind)) save_split(h.o);
}

void on_reg_split_tablet(uint32_t kind, uint32_t op_id, int db_id, int tab_id, int idx_id, int parti_no,
                         const uint8_t *rec, uint32_t rec_len, const GStore &first, const GStore &second) {
  if (!split_kind(kind)) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  OperHold h{new_oper(kind, op_id)};
  h.o->db_id = db_id;
  h.o->tab_id = tab_id;
  h.o->idx_id = idx_id;
  h.o->parti_no = parti_no;
  h.o->first = first;
  h.o->second = second;
  if (rec_len) {
    h.o->tablet = (uint8_t *)mc_alloc(cata_mem, rec_len);
    memcpy(h.o->tablet, rec, rec_len);
    h.o->tablet_len = rec_len;
  }
  if (kind == SYS_OP_SPLIT_FT) save_split(h.o);
  // Queued last, when complete; until then an error frees it through the holder.
  enqueue(h.o);
  h.o = nullptr;
}

void set_split_announce_if(const SplitAnnounceIf &sif) { announce_if = sif; }

void cleanup_sys_operations() {
  std::vector<SysOper *> saved;
  struct SavedHold {
    std::vector<SysOper *> &v;
    ~SavedHold() {
      for (SysOper *o : v) free_oper(o);
    }
  } saved_hold{saved};
  {
    MutexLock l(sys_op_spin);
    while (que_head.next != &que_head) {
      OperHold h{que_head.next};
      unlink_locked(h.o);
      if (!split_kind(h.o->kind)) continue;
      // One split that cannot be saved must not keep the others from it.
      try {
        save_split(h.o);
        // Ownership moves only after the push succeeded; a split whose save failed stays with the
        // holder and is not announced.
        saved.push_back(h.o);
        h.o = nullptr;
      } catch (ZMEx1 &e) {
        reg_sys_trace("GSTO_ERR", "finish split %d of op %u failed: %d", (int)h.o->kind, h.o->op_id, e.no);
      }
    }
  }
  // The master may have died before the nodes caching the table learnt of
  // the new piece: they would look for its keys in the first half's
  // copies. Told again, a node that knew already changes nothing.
  if (!announce_if.announce) return;
  // Runs without the lock; these records are unlinked, so no other thread can reach them.
  for (const SysOper *o : saved) {
    try {
      announce_if.announce(*o);
    } catch (ZMEx1 &e) {
      reg_sys_trace("GSTO_ERR", "announce split %d of op %u failed: %d", (int)o->kind, o->op_id, e.no);
    }
  }
}

// Returns the full queue length even beyond max: with 5 queued and max 3, three are copied and 5
// is returned.
int sys_op_que_snapshot(SysOper *out, int max) {
  MutexLock l(sys_op_spin);
  int n = 0;
  for (SysOper *o = que_head.next; o != &que_head; o = o->next, ++n)
    if (n < max) {
      out[n] = *o;
      out[n].prev = out[n].next = nullptr;
      out[n].tablet = nullptr;
    }
  return n;
}
