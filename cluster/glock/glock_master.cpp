// The global lock master's table: one entry per locked id with the nodes
// that hold modes (one owner record per node, a mask of modes) and the
// nodes' requests waiting in arrival order; the request, cancel and return
// operations, the release of a dead node's records and the mirror's copy.
// Everything here runs under glock_tab_spin; messages to nodes are posted
// through glock_post (glock_master_srv.cpp), which the callers make queue
// (GlockOutbox) until the lock is released.
#include <cstring>
#include <type_traits>

#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/setup/clu_setup.h"
#include "base/mem_ctx.h"

// Decides which node may hold which modes of a locked id. A request is either granted at once or
// queued, and revokes go only to the owners in the way of the head waiter. A return, cancel or
// node release lets fitting waiters through from the head and then turns to the new head, if there
// is one. hold_num must move in step with the masks in the owner records, because compatibility is
// judged from the counts alone. glock_master_init has to run before any lookup, as the bucket is
// found by a modulo with the table size.
Mutex glock_tab_spin;

namespace {

struct GBucket {
  GLockItem *first, *last;
};

GBucket *glock_table GUARDED_BY(glock_tab_spin);
uint32_t glock_tab_size;
MemCtx *glock_mem;
int64_t glock_items GUARDED_BY(glock_tab_spin);

// Free lists, linked through `next`; at most LOCK_FREE_KEEP records each.
template <class T>
struct FreeList {
  T *first = nullptr;
  int num = 0;
};
FreeList<GLockItem> free_glock_list GUARDED_BY(glock_tab_spin);
FreeList<GLockOwner> free_owner_list GUARDED_BY(glock_tab_spin);
FreeList<GLockWaiter> free_waiter_list GUARDED_BY(glock_tab_spin);

// Hands out a zeroed record, recycled or new, so callers start with null links, an empty mask and
// zero counts.
template <class T>
T *take_rec(FreeList<T> &fl) REQUIRES(glock_tab_spin) {
  T *r = fl.first;
  if (r) {
    if constexpr (std::is_same_v<T, GLockItem>)
      fl.first = r->bucket_next;
    else
      fl.first = r->next;
    --fl.num;
  } else {
    r = (T *)mc_alloc(glock_mem, sizeof(T));
  }
  memset((void *)r, 0, sizeof(T));
  return r;
}

template <class T>
void give_rec(FreeList<T> &fl, T *r) REQUIRES(glock_tab_spin) {
  if (fl.num >= LOCK_FREE_KEEP) {
    mc_free(glock_mem, r);
    return;
  }
  if constexpr (std::is_same_v<T, GLockItem>)
    r->bucket_next = fl.first;
  else
    r->next = fl.first;
  fl.first = r;
  ++fl.num;
}

GBucket &bucket_of(uint64_t id) REQUIRES(glock_tab_spin) { return glock_table[lock_hash(id) % glock_tab_size]; }

GLockItem *make_glock_item(GBucket &b, uint64_t id) REQUIRES(glock_tab_spin) {
  GLockItem *it = take_rec(free_glock_list);
  it->id = id;
  it->bucket_prev = b.last;
  if (b.last)
    b.last->bucket_next = it;
  else
    b.first = it;
  b.last = it;
  ++glock_items;
  return it;
}

void free_item(GLockItem *it) REQUIRES(glock_tab_spin) {
  GBucket &b = bucket_of(it->id);
  if (it->bucket_prev)
    it->bucket_prev->bucket_next = it->bucket_next;
  else
    b.first = it->bucket_next;
  if (it->bucket_next)
    it->bucket_next->bucket_prev = it->bucket_prev;
  else
    b.last = it->bucket_prev;
  --glock_items;
  give_rec(free_glock_list, it);
}

GLockItem *find_or_make(uint64_t id) REQUIRES(glock_tab_spin) {
  GLockItem *it = find_glock_item(id);
  return it ? it : make_glock_item(bucket_of(id), id);
}

GLockOwner *find_owner(GLockItem *it, uint16_t node) REQUIRES(glock_tab_spin) {
  for (GLockOwner *o = it->owner_first; o; o = o->next)
    if (o->node_id == node) return o;
  return nullptr;
}

GLockWaiter *find_waiter(GLockItem *it, uint16_t node, int mode) REQUIRES(glock_tab_spin) {
  for (GLockWaiter *w = it->wait_first; w; w = w->next)
    if (w->node_id == node && w->mode == mode) return w;
  return nullptr;
}

template <class T>
void link_last(T *&first, T *&last, T *r) {
  r->next = nullptr;
  r->prev = last;
  if (last)
    last->next = r;
  else
    first = r;
  last = r;
}

// Clears the record's links, so a loop that unlinks while walking has to save the next pointer
// beforehand.
template <class T>
void unlink(T *&first, T *&last, T *r) {
  if (r->prev)
    r->prev->next = r->next;
  else
    first = r->next;
  if (r->next)
    r->next->prev = r->prev;
  else
    last = r->prev;
  r->prev = r->next = nullptr;
}

// Adds mode m to node's record (made when missing) and counts it.
void add_owner_mode(GLockItem *it, uint16_t node, int m) REQUIRES(glock_tab_spin) {
  GLockOwner *o = find_owner(it, node);
  if (!o) {
    o = take_rec(free_owner_list);
    o->node_id = node;
    link_last(it->owner_first, it->owner_last, o);
  }
  // Mode m is bit m of the mask but slot m - 1 of hold_num: mode 3 sets bit value 8 and raises
  // hold_num[2].
  o->modes = (uint16_t)(o->modes | (1u << m));
  ++it->hold_num[m - 1];
}

// Lays out id at 0, mode at 8 and flag at 12; the body starts at byte 24 of the message, so
// handle_msg reads them at 24, 32 and 36.
void post_body(uint16_t node, int kind, uint64_t id, int mode, int32_t flag) {
  uint8_t body[16];
  memcpy(body, &id, 8);
  int32_t m = mode;
  memcpy(body + 8, &m, 4);
  memcpy(body + 12, &flag, 4);
  glock_post(node, kind, body, 16);
}

void post_release(uint16_t node, uint64_t id, int mode) {
  if (!glock_mirror_up()) return;
  uint8_t body[24] = {};
  memcpy(body, &node, 2);
  memcpy(body + 8, &id, 8);
  int32_t m = mode;
  memcpy(body + 16, &m, 4);
  glock_post((uint16_t)mirror_nid, MSG_GLOCK_REL, body, 24);
}

// Grant m to node: counts, mirror record, grant message.
void grant_mode(GLockItem *it, uint16_t node, int m) REQUIRES(glock_tab_spin) {
  add_owner_mode(it, node, m);
  glock_sync_mirror(node, it->id, m);
  post_body(node, MSG_GLOCK_GRANT, it->id, m, 1);
}

// The counts cover all owners, the requesting node's own other modes included. hold_num and both
// table indexes are 0-based, hence m - 1.
bool compatible_with_holders(const GLockItem *it, int m) REQUIRES(glock_tab_spin) {
  for (int h = 0; h < 5; ++h)
    if (it->hold_num[h] && !lock_compatible_tab[h][m - 1]) return false;
  return true;
}

// Grants the head waiters that fit, in arrival order; true when any.
bool grant_loop(GLockItem *it) REQUIRES(glock_tab_spin) {
  bool any = false;
  while (GLockWaiter *w = it->wait_first) {
    // Stops at the first waiter that does not fit, so later ones cannot overtake and starve it.
    // Each grant changes hold_num, so the next waiter is tested against those just let in.
    if (!compatible_with_holders(it, w->mode)) break;
    unlink(it->wait_first, it->wait_last, w);
    grant_mode(it, w->node_id, w->mode);
    give_rec(free_waiter_list, w);
    any = true;
  }
  return any;
}

// Revoke (kind 30) or withdraw it (kind 31) at every other owner holding
// a mode incompatible with m.
void revoke_walk(GLockItem *it, uint16_t wnode, int m, int kind) REQUIRES(glock_tab_spin) {
  for (GLockOwner *o = it->owner_first; o; o = o->next) {
    if (o->node_id == wnode) continue;
    for (int h = 1; h <= 5; ++h) {
      if ((o->modes & (1u << h)) && !lock_compatible_tab[h - 1][m - 1]) {
        post_body(o->node_id, kind, it->id, m, 0);
        // One message per owner is enough even if several of its modes conflict, as it names the
        // wanted mode m and not the held one.
        break;
      }
    }
  }
}

void revoke_for_first(GLockItem *it) REQUIRES(glock_tab_spin) {
  if (GLockWaiter *w = it->wait_first) revoke_walk(it, w->node_id, w->mode, MSG_GLOCK_REVOKE);
}

bool valid_mode(int m) { return m >= 1 && m <= 5; }

}  // namespace

void glock_master_init(int size) {
  MutexLock g(glock_tab_spin);
  if (!glock_mem) glock_mem = create_bin_mem(g_mem, 0x100000, true);
  // Again (tests): the old table's records are left to the pool.
  glock_tab_size = (uint32_t)(size > 0 ? size : 8192);
  glock_table = (GBucket *)mc_alloc0(glock_mem, (uint32_t)(sizeof(GBucket) * glock_tab_size));
  free_glock_list = {};
  free_owner_list = {};
  free_waiter_list = {};
  glock_items = 0;
}

GLockItem *find_glock_item(uint64_t id) {
  for (GLockItem *it = bucket_of(id).first; it; it = it->bucket_next)
    if (it->id == id) return it;
  return nullptr;
}

int64_t glock_item_count() {
  MutexLock g(glock_tab_spin);
  return glock_items;
}

void sys_glock_i(uint16_t node, uint64_t id, LockT mode) {
  int m = mode;
  if (!valid_mode(m)) return;
  GLockItem *it = find_or_make(id);
  // No waiter is overtaken here: once the last owner is gone, grant_loop finds nothing in conflict
  // and admits the head, so waiters imply an owner.
  if (!it->owner_first) {
    grant_mode(it, node, m);
    return;
  }
  GLockOwner *o = find_owner(it, node);
  // Counting a mode twice would leave hold_num above zero after the one return that clears the
  // bit, and conflicting requests would wait on.
  if (o && (o->modes & (1u << m))) {
    // A repeated request: granted again without counting.
    glock_sync_mirror(node, id, m);
    post_body(node, MSG_GLOCK_GRANT, id, m, 1);
    return;
  }
  // A request that fits still queues when others wait, or a stream of compatible requests could
  // hold back the head forever.
  if (!it->wait_first && compatible_with_holders(it, m)) {
    grant_mode(it, node, m);
    return;
  }
  if (find_waiter(it, node, m)) return;
  GLockWaiter *w = take_rec(free_waiter_list);
  w->node_id = node;
  w->mode = m;
  link_last(it->wait_first, it->wait_last, w);
  // Behind other waiters no revoke goes out yet; that happens when this one reaches the head.
  if (it->wait_first == w) revoke_for_first(it);
}

void sys_cancel_glock_i(uint16_t node, uint64_t id, LockT mode) {
  GLockItem *it = find_glock_item(id);
  if (!it) return;
  GLockWaiter *w = find_waiter(it, node, mode);
  if (!w) return;
  // Revokes go out for the head only, so a waiter further back has none to withdraw.
  if (it->wait_first != w) {
    unlink(it->wait_first, it->wait_last, w);
    give_rec(free_waiter_list, w);
    return;
  }
  unlink(it->wait_first, it->wait_last, w);
  // Runs before grant_loop, so that nodes granted below do not get the withdrawal of a revoke they
  // never received.
  revoke_walk(it, node, mode, MSG_GLOCK_CANCEL_REVOKE);
  grant_loop(it);
  revoke_for_first(it);
  give_rec(free_waiter_list, w);
  // The entry stays even when empty; a return or a node-death release
  // frees it.
}

void sys_gunlock_i(uint16_t node, uint64_t id, LockT mode) {
  int m = mode;
  if (!valid_mode(m)) return;
  GLockItem *it = find_glock_item(id);
  if (!it) return;
  GLockOwner *o = find_owner(it, node);
  if (!o || !(o->modes & (1u << m))) return;
  o->modes = (uint16_t)(o->modes & ~(1u << m));
  --it->hold_num[m - 1];
  // With modes 1 and 3 held the mask is 10; returning 3 leaves 2 and the record stays, returning 1
  // then leaves 0 and frees it.
  if (!o->modes) {
    unlink(it->owner_first, it->owner_last, o);
    give_rec(free_owner_list, o);
  }
  post_release(node, id, m);
  if (!it->wait_first) {
    if (!it->owner_first) free_item(it);
    return;
  }
  // If nothing was granted, the head is the same as before and its revokes are already out.
  if (!grant_loop(it) || !it->wait_first) return;
  revoke_for_first(it);
}

void release_node_glocks(uint16_t node) {
  // Declared ahead of the guard because destructors run in reverse order: the mutex is released
  // first, then the queue is sent.
  GlockOutbox out;   // grants and mirror releases leave after the lock
  MutexLock g(glock_tab_spin);
  for (uint32_t b = 0; b < glock_tab_size; ++b) {
    GLockItem *next;
    for (GLockItem *it = glock_table[b].first; it; it = next) {
      // Saved now, as free_item below reuses bucket_next for the free list or frees the entry.
      next = it->bucket_next;
      if (GLockOwner *o = find_owner(it, node)) {
        unlink(it->owner_first, it->owner_last, o);
        for (int m = 1; m <= 5; ++m) {
          if (!(o->modes & (1u << m))) continue;
          --it->hold_num[m - 1];
          post_release(node, it->id, m);
        }
        give_rec(free_owner_list, o);
      }
      GLockWaiter *wn;
      for (GLockWaiter *w = it->wait_first; w; w = wn) {
        wn = w->next;
        if (w->node_id != node) continue;
        unlink(it->wait_first, it->wait_last, w);
        give_rec(free_waiter_list, w);
      }
      // Runs for entries the node had no part in too, so empty ones left by a cancel are cleared
      // out below and a remaining head waiter's revokes are posted again.
      grant_loop(it);
      if (!it->owner_first && !it->wait_first)
        free_item(it);
      else
        revoke_for_first(it);
    }
  }
}

// fn must not free or unlink the entry: its bucket_next is read after fn returns.
void glock_each_item(GlockItemFn fn, void *ctx) {
  for (uint32_t b = 0; b < glock_tab_size; ++b)
    for (GLockItem *it = glock_table[b].first; it; it = it->bucket_next) fn(ctx, it);
}

void glock_each_owner_mode(GlockOwnerFn fn, void *ctx) {
  for (uint32_t b = 0; b < glock_tab_size; ++b)
    for (GLockItem *it = glock_table[b].first; it; it = it->bucket_next)
      for (GLockOwner *o = it->owner_first; o; o = o->next)
        for (int m = 0; m <= 5; ++m)
          if (o->modes & (1u << m)) fn(ctx, o->node_id, it->id, m);
}

// Takes glock_tab_spin itself, so the caller must not hold it. It only records the owner, with no
// compatibility test and no message.
void on_sync_own_glock(uint16_t node, uint64_t id, int mode) {
  if (!valid_mode(mode)) return;
  MutexLock g(glock_tab_spin);
  add_owner_mode(find_or_make(id), node, mode);
}

void on_msg_own_glock(MsgBuff *b) {
  if (b->head.len < MSG_GLOCK_OWN_LEN) return;
  on_sync_own_glock(msg_get<uint16_t>(b, 24), msg_get<uint64_t>(b, 32), msg_get<int32_t>(b, 40));
}

// Does the bookkeeping of sys_gunlock_i without granting, revoking or posting; an unknown id or a
// mode not recorded changes no count.
void on_msg_rel_glock(MsgBuff *b) {
  if (b->head.len < MSG_GLOCK_OWN_LEN) return;
  uint16_t node = msg_get<uint16_t>(b, 24);
  uint64_t id = msg_get<uint64_t>(b, 32);
  int m = msg_get<int32_t>(b, 40);
  if (!valid_mode(m)) return;
  MutexLock g(glock_tab_spin);
  GLockItem *it = find_glock_item(id);
  if (!it) return;
  GLockOwner *o = find_owner(it, node);
  if (o && (o->modes & (1u << m))) {
    o->modes = (uint16_t)(o->modes & ~(1u << m));
    --it->hold_num[m - 1];
    if (!o->modes) {
      unlink(it->owner_first, it->owner_last, o);
      give_rec(free_owner_list, o);
    }
  }
  if (!it->owner_first && !it->wait_first) free_item(it);
}
