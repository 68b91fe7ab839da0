// The heap rows a transaction inserted, by command (own_ins.h): an open
// hash over (store, block) whose entries hold the newest command's first
// slot there and chain to the older commands' entries.
#include "storage/txn/own_ins.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/trans_ctl.h"

// One command's first slot in a block; `older` is the 1-based index of the
// previous command's entry for the block in OwnInserts::more, 0 none.
struct OwnInsEnt {
  int32_t cmd;
  int16_t slot;
  uint32_t older;
};

struct OwnInsHead {
  uint64_t key;  // OI_KEY_USED | store << 16 | block; 0 empty
  OwnInsEnt ent;
  int16_t last;  // the highest slot inserted here by any command
};

struct OwnInserts {
  uint32_t cap;   // heads, a power of two
  uint32_t num;   // heads in use
  OwnInsHead *heads;
  uint32_t more_cap;
  uint32_t more_num;
  OwnInsEnt *more;
  // Entries of commands below this one answer 0; their `older` links
  // point into a `more` that is gone.
  int32_t aged_below;
  // The answer for a block not noted (a mark's later command; 0).
  int32_t absent_cmd;
};

namespace {

constexpr uint64_t OI_KEY_USED = 1ull << 63;
constexpr uint32_t OI_FIRST_CAP = 64;

uint64_t oi_key(uint32_t store_no, int16_t blk) { return OI_KEY_USED | (uint64_t)store_no << 16 | (uint16_t)blk; }

uint32_t oi_hash(uint64_t key) { return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 32); }

OwnInsHead *oi_find(OwnInsHead *heads, uint32_t cap, uint64_t key) {
  for (uint32_t i = oi_hash(key) & (cap - 1);; i = (i + 1) & (cap - 1))
    if (heads[i].key == key || heads[i].key == 0) return &heads[i];
}

OwnInsHead *oi_new_heads(MemCtx *mem, uint32_t cap) {
  return (OwnInsHead *)mc_alloc0(mem, (uint32_t)(sizeof(OwnInsHead) * cap));
}

// Room for one more head: the table doubles at half full.
void oi_reserve(MemCtx *mem, OwnInserts *r) {
  if ((r->num + 1) * 2 <= r->cap) return;
  uint32_t cap = r->cap * 2;
  OwnInsHead *heads = oi_new_heads(mem, cap);
  for (uint32_t i = 0; i < r->cap; ++i)
    if (r->heads[i].key) *oi_find(heads, cap, r->heads[i].key) = r->heads[i];
  mc_free(mem, r->heads);
  r->heads = heads;
  r->cap = cap;
}

uint32_t oi_push_more(MemCtx *mem, OwnInserts *r, const OwnInsEnt &e) {
  if (r->more_num == r->more_cap) {
    uint32_t cap = r->more_cap ? r->more_cap * 2 : OI_FIRST_CAP;
    auto *more = (OwnInsEnt *)mc_alloc(mem, (uint32_t)(sizeof(OwnInsEnt) * cap));
    if (r->more_num) memcpy(more, r->more, sizeof(OwnInsEnt) * r->more_num);
    if (r->more) mc_free(mem, r->more);
    r->more = more;
    r->more_cap = cap;
  }
  r->more[r->more_num] = e;
  return ++r->more_num;
}

// An empty copy for a reader: every block answers `later_cmd`.
OwnInserts *oi_new_mark(MemCtx *mem, uint32_t cap, int32_t later_cmd) {
  auto *m = (OwnInserts *)mc_alloc0(mem, sizeof(OwnInserts));
  m->cap = cap;
  m->heads = oi_new_heads(mem, cap);
  m->absent_cmd = later_cmd;
  return m;
}

}  // namespace

void note_own_insert(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot) {
  MutexLock g(trans_op_mutex(t));
  MemCtx *mem = &t->mem;
  OwnInserts *r = t->own_ins;
  if (!r) {
    r = (OwnInserts *)mc_alloc0(mem, sizeof(OwnInserts));
    r->heads = oi_new_heads(mem, OI_FIRST_CAP);
    r->cap = OI_FIRST_CAP;
    t->own_ins = r;
  }
  uint64_t key = oi_key(store_no, blk);
  OwnInsHead *h = oi_find(r->heads, r->cap, key);
  if (h->key == key) {
    if (slot > h->last) h->last = slot;
    // Slots only grow: the command's first slot here is already noted.
    if (h->ent.cmd >= t->cmd_no) return;
    uint32_t older = h->ent.cmd < r->aged_below ? 0 : oi_push_more(mem, r, h->ent);
    h->ent = OwnInsEnt{t->cmd_no, slot, older};
    return;
  }
  oi_reserve(mem, r);
  h = oi_find(r->heads, r->cap, key);
  h->key = key;
  h->ent = OwnInsEnt{t->cmd_no, slot, 0};
  h->last = slot;
  ++r->num;
}

int32_t own_insert_cmd(TransCtl *t, uint32_t store_no, int16_t blk, int16_t slot) {
  MutexLock g(trans_op_mutex(t));
  const OwnInserts *r = t->own_ins;
  if (!r) return 0;
  uint64_t key = oi_key(store_no, blk);
  const OwnInsHead *h = oi_find(r->heads, r->cap, key);
  if (h->key != key) return r->absent_cmd;
  for (const OwnInsEnt *e = &h->ent;; e = &r->more[e->older - 1]) {
    if (e->cmd < r->aged_below) return 0;
    if (slot >= e->slot) return e->cmd;
    if (!e->older) return 0;
  }
}

void drop_own_inserts(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  OwnInserts *r = t->own_ins;
  if (!r) return;
  MemCtx *mem = &t->mem;
  mc_free(mem, r->heads);
  if (r->more) mc_free(mem, r->more);
  mc_free(mem, r);
  t->own_ins = nullptr;
}

void age_own_inserts(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  OwnInserts *r = t->own_ins;
  if (!r) return;
  r->aged_below = t->cmd_no;
  if (r->more) mc_free(&t->mem, r->more);
  r->more = nullptr;
  r->more_cap = r->more_num = 0;
}

OwnInserts *mark_own_inserts(TransCtl *t, MemCtx *mem, int32_t later_cmd) {
  if (!t) return oi_new_mark(mem, 1, later_cmd);
  MutexLock g(trans_op_mutex(t));
  const OwnInserts *r = t->own_ins;
  OwnInserts *m = oi_new_mark(mem, r ? r->cap : 1, later_cmd);
  if (!r) return m;
  // The same places: the copy is searched as the record is.
  for (uint32_t i = 0; i < r->cap; ++i) {
    const OwnInsHead &h = r->heads[i];
    if (!h.key) continue;
    m->heads[i] = OwnInsHead{h.key, OwnInsEnt{later_cmd, (int16_t)(h.last + 1), 0}, h.last};
  }
  m->num = r->num;
  return m;
}
