// Large-object access over the LOB store primitives: the unit index, unit
// allocation along a chain of global stores, and the LOB operations.
#include "catalog/lob/lob_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "cluster/gstore/gcall.h"
#include "cluster/remote/rfc_loblet.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

// Answers of 1132 taken before giving up: a chain whose major keeps
// moving is reported as a store in switch-over.
constexpr int LOB_MAJOR_TRIES = 100;

int unit_room() { return lob_data_room(); }
uint64_t ents() { return (uint64_t)lob_idx_ents(); }

// Allocations of this many units or more on another node go by pipe.
constexpr int LOB_PIPE_ALLOC = 100;

// The major copy of a global store: its node and local store number, and
// the store itself when it is on this node (null: the remote calls).
struct Major {
  uint16_t node = 0;
  uint32_t sno = 0;
  Store *s = nullptr;
};

// Whether local store sno is a LOB store of global store gsto.
bool local_lob_copy(uint32_t sno, uint32_t gsto) {
  Store copy{};
  get_store(sno, copy);
  const int t = store_type(&copy);
  return copy.store_no == sno && (t == LOB_STORE || t == LOB_TMP_STORE) && (copy.gsto_no == 0 || copy.gsto_no == gsto);
}

// False when the store has no node. A node that met the store only in a
// locator (a stage reading another node's rows) does not listen on the
// store's owner, so its cached entry outlives a drop of the store and
// names the old copies once the number is reused: a local copy that is
// gone or of another store sends for the master's entry once.
bool major_of(uint32_t gsto, Major &m) {
  for (int i = 0;; ++i) {
    uint32_t split = 0;
    get_major_info(gsto, m.node, m.sno, split);
    if (m.node == 0 && m.sno == 0) return false;
    m.s = nullptr;
    if (m.node != (uint16_t)my_node_id) return true;
    if (local_lob_copy(m.sno, gsto)) {
      m.s = get_store(m.sno);
      if (m.s) return true;
    }
    if (i > 0) zm_raise(ERROR, 847);
    reget_gstore(gsto);
  }
}

// Runs op on the major copy of gsto, again after a refresh while it
// answers 1132. The major's node answering 847 (no such LOB store there)
// may mean this node's entry is stale (see major_of): op runs once more
// when the master's entry names another copy.
template <typename F>
int on_major(uint32_t gsto, F op) {
  bool renewed = false;
  for (int i = 0;; ++i) {
    Major m;
    if (!major_of(gsto, m)) zm_raise(ERROR, 847);
    int r;
    try {
      r = op(m);
    } catch (ZMEx &e) {
      if (e.no != 847 || m.s || renewed) throw;
      renewed = true;
      reget_gstore(gsto);
      Major now;
      if (!major_of(gsto, now) || (now.node == m.node && now.sno == m.sno)) throw;
      continue;
    }
    if (r != LOB_NOT_MAJOR) return r;
    if (i >= LOB_MAJOR_TRIES) zm_raise(ERROR, 847);
    reget_gstore(gsto);
  }
}

// Gives positions back, run by run of one global store; stops at 0.
void release_lob_blks(const uint64_t *p, int n) {
  int i = 0;
  while (i < n && p[i] != 0) {
    uint32_t g = lob_pos_gsto(p[i]);
    int j = i;
    while (j < n && p[j] != 0 && lob_pos_gsto(p[j]) == g) ++j;
    Major m;
    if (major_of(g, m)) {
      if (m.s) {
        (void)loblet_free_blks(m.s, p + i, j - i);
      } else {
        for (int k = i; k < j; k += LOB_LIST_MAX)
          (void)rfc_loblet_free_blks(m.node, m.sno, p + k, std::min(LOB_LIST_MAX, j - k));
      }
    }
    i = j;
  }
}

// Takes n units from the chain of gsto, from its last store on, adding a
// store to the chain when the last one runs out. The units are listed in
// undo: a rollback of the command, savepoint or transaction (also the one
// recovery makes) gives them back.
int alloc_lob_blks(uint32_t gsto, uint64_t *out, int n) {
  uint32_t head = get_head_gstore(gsto);
  if (head == 0) head = gsto;
  uint32_t g = get_tail_gstore(head);
  if (g == 0) g = head;
  int got = 0;
  while (got < n) {
    int taken = 0;
    // Units taken on another node have no undo there (the calls carry no
    // transaction): a rollback leaves them in use.
    on_major(g, [&](const Major &m) {
      int want = n - got;
      if (m.s) return loblet_alloc_blks(m.s, out + got, want, &taken, LOB_ALLOC_UNDO);
      if (want >= LOB_PIPE_ALLOC) return rpc_loblet_alloc_blks(m.node, m.sno, out + got, want, taken);
      return rfc_loblet_alloc_blks(m.node, m.sno, out + got, want, taken);
    });
    got += taken;
    if (got >= n) break;
    uint32_t next = append_gstore(head, g);
    if (next == 0 || next == g) break;
    g = next;
  }
  return got;
}

uint64_t create_lob_meta_blk(uint32_t gsto) {
  uint64_t p = 0;
  if (alloc_lob_blks(gsto, &p, 1) < 1) zm_raise(ERROR, ERR_LOB_ALLOC);
  on_major(lob_pos_gsto(p), [&](const Major &m) {
    return m.s ? loblet_init_meta(m.s, p) : rfc_loblet_init_meta(m.node, m.sno, (int64_t)p);
  });
  return p;
}

void get_idx(uint64_t sec, int first, uint64_t *out, int n) {
  if (sec == 0) {
    memset(out, 0, (size_t)n * 8);
    return;
  }
  on_major(lob_pos_gsto(sec), [&](const Major &m) {
    return m.s ? loblet_get_lob_idx(m.s, sec, first, out, n)
               : rfc_loblet_get_lob_idx(m.node, m.sno, (int64_t)sec, first, out, n);
  });
}

void reg_idx(uint64_t sec, int first, const uint64_t *e, int n) {
  on_major(lob_pos_gsto(sec), [&](const Major &m) {
    return m.s ? loblet_reg_lob_idx(m.s, sec, first, e, n)
               : rfc_loblet_reg_lob_idx(m.node, m.sno, (int64_t)sec, first, e, n);
  });
}

uint64_t get_meta(uint64_t sec, int entry) {
  if (sec == 0) return 0;
  uint64_t v = 0;
  on_major(lob_pos_gsto(sec), [&](const Major &m) {
    return m.s ? loblet_get_lob_meta_idx(m.s, sec, entry, &v)
               : rfc_loblet_get_lob_meta_idx(m.node, m.sno, (int64_t)sec, entry, v);
  });
  return v;
}

// The entry of a section, made (and entered) when it is 0. The new
// section is tracked and the entry written with undo: a rollback gives the
// section back and empties the entry, whether the parent is new (an
// earlier write of the same transaction may have made it, and only that
// write's rollback frees it) or stays.
uint64_t get_or_make(uint64_t sec, int entry, uint32_t gsto) {
  uint64_t v = get_meta(sec, entry);
  if (v != 0) return v;
  v = create_lob_meta_blk(gsto);
  uint64_t at = lob_pos_base(sec) | (uint64_t)entry * 8;
  on_major(lob_pos_gsto(sec), [&](const Major &m) {
    int w = 0;
    return m.s ? loblet_write_data(m.s, &at, 1, (const uint8_t *)&v, 8, &w, 0)
               : rpc_loblet_write_data(m.node, m.sno, &at, 1, (const char *)&v, 8, w, 0);
  });
  return v;
}

// Where unit i's position lives: the section holding it and the entry, or
// (section 0) a direct entry of the record. With a Grow, sections are
// created on the way (in the chain of gsto), all tracked: the record's
// own go with its bytes 24-119 put back, those below a root with their
// entry (get_or_make).
struct Slot {
  uint64_t sec;
  int entry;
  int run;  // entries left in that section from entry on
};

struct Grow {
  uint32_t gsto;
};

Slot locate(LobCtl &c, uint64_t i, const Grow *g) {
  uint64_t e = ents();
  bool make = g != nullptr;
  if (i < LOB_DIRECT) return {0, (int)i, (int)(LOB_DIRECT - i)};
  i -= LOB_DIRECT;
  if (i < e) {
    if (make && c.idx1 == 0) c.idx1 = create_lob_meta_blk(g->gsto);
    return {c.idx1, (int)i, (int)(e - i)};
  }
  i -= e;
  if (i < e * e) {
    if (make && c.idx2 == 0) c.idx2 = create_lob_meta_blk(g->gsto);
    uint64_t sec = make ? get_or_make(c.idx2, (int)(i / e), g->gsto) : get_meta(c.idx2, (int)(i / e));
    return {sec, (int)(i % e), (int)(e - i % e)};
  }
  i -= e * e;
  if (make && c.idx3 == 0) c.idx3 = create_lob_meta_blk(g->gsto);
  uint64_t root = make ? get_or_make(c.idx3, (int)(i / (e * e)), g->gsto) : get_meta(c.idx3, (int)(i / (e * e)));
  uint64_t j = i % (e * e);
  uint64_t sec = make ? get_or_make(root, (int)(j / e), g->gsto) : (root ? get_meta(root, (int)(j / e)) : 0);
  return {sec, (int)(j % e), (int)(e - j % e)};
}

void get_lob_poss(LobCtl &c, uint64_t first, int n, uint64_t *out) {
  int done = 0;
  while (done < n) {
    Slot s = locate(c, first + (uint64_t)done, nullptr);
    int k = std::min(s.run, n - done);
    if (s.sec == 0 && first + (uint64_t)done < LOB_DIRECT)
      memcpy(out + done, c.direct + s.entry, (size_t)k * 8);
    else
      get_idx(s.sec, s.entry, out + done, k);
    done += k;
  }
}

void reg_lob_poss(LobCtl &c, const Grow &g, uint64_t first, int n, const uint64_t *in) {
  int done = 0;
  while (done < n) {
    uint64_t i = first + (uint64_t)done;
    Slot s = locate(c, i, &g);
    int k = std::min(s.run, n - done);
    if (i < LOB_DIRECT)
      memcpy(c.direct + s.entry, in + done, (size_t)k * 8);
    else
      reg_idx(s.sec, s.entry, in + done, k);
    done += k;
  }
}

// Writes bytes into units p[0..n) (the first from its offset bits), run
// by run of one global store.
void lob_write_data(const uint64_t *p, int n, const char *data, int len, int flags) {
  int i = 0, done = 0;
  while (i < n && done < len) {
    uint32_t g = lob_pos_gsto(p[i]);
    int j = i;
    while (j < n && lob_pos_gsto(p[j]) == g) ++j;
    int64_t room = (int64_t)(j - i) * unit_room() - lob_pos_off(p[i]);
    int piece = (int)std::min<int64_t>(room, len - done);
    int w = 0;
    on_major(g, [&](const Major &m) {
      return m.s ? loblet_write_data(m.s, p + i, j - i, (const uint8_t *)data + done, piece, &w, flags)
                 : rpc_loblet_write_data(m.node, m.sno, p + i, j - i, data + done, piece, w, flags);
    });
    done += piece;
    i = j;
  }
}

uint32_t ctl_gsto(const LobCtl &c) { return lob_pos_gsto(c.direct[0]); }

void save_ctl(const LobCtl &c, int mode) {
  on_major(ctl_gsto(c), [&](const Major &m) {
    return m.s ? loblet_save_lob_ctl(m.s, c, mode) : rfc_loblet_save_lob_ctl(m.node, m.sno, &c, mode);
  });
}

}  // namespace

uint32_t lob_units_for(uint64_t len) {
  uint64_t u = (uint64_t)unit_room();
  return (uint32_t)((len + LOB_CTL_LEN + u - 1) / u);
}

uint64_t lob_max_units() {
  uint64_t e = ents();
  return LOB_DIRECT + e + e * e + e * e * e;
}

void open_lob(LobCtl &ctl, int64_t id, bool for_update) {
  uint32_t g = lob_pos_gsto((uint64_t)id);
  Major m0;
  if (!major_of(g, m0)) {
    memset(&ctl, 0, sizeof ctl);
    return;
  }
  on_major(g, [&](const Major &m) {
    return m.s ? loblet_open_lob(m.s, (uint64_t)id, &ctl, for_update)
               : rfc_loblet_open_lob(m.node, m.sno, id, ctl, for_update);
  });
}

void create_lob(LobCtl &ctl, uint32_t gsto, const char *src, int len, int flags) {
  if (len < 0) zm_raise(ERROR, ERR_LOB_WRITE);
  uint32_t d = lob_units_for((uint64_t)len);
  // Units taken before an error go back with the rollback of the command.
  std::vector<uint64_t> units(d);
  int got = alloc_lob_blks(gsto, units.data(), (int)d);
  if ((uint32_t)got < d) zm_raise(ERROR, ERR_LOB_ALLOC);
  memset(&ctl, 0, sizeof ctl);
  ctl.undo_pos = -1;
  ctl.length = (uint32_t)len;
  ctl.units = d;
  memcpy(ctl.direct, units.data(), (size_t)std::min<uint32_t>(d, LOB_DIRECT) * 8);
  if (d > LOB_DIRECT)
    reg_lob_poss(ctl, Grow{gsto}, LOB_DIRECT, (int)(d - LOB_DIRECT), units.data() + LOB_DIRECT);
  // The content from offset 120 of the first unit on, into units that
  // held nothing before (no undo); then the record, which makes them a LOB.
  if (len > 0) {
    std::vector<uint64_t> p(units);
    p[0] |= LOB_CTL_LEN;
    lob_write_data(p.data(), (int)d, src, len, flags | LOB_NO_UNDO);
  }
  save_ctl(ctl, flags | LOB_NO_UNDO);
  open_lob(ctl, (int64_t)ctl.direct[0], true);
}

int read_lob(const LobCtl &ctl0, uint32_t offset, char *buf, int len) {
  if (len <= 0 || offset >= ctl0.length) return 0;
  LobCtl ctl = ctl0;
  int n = (int)std::min<uint64_t>((uint64_t)len, (uint64_t)ctl.length - offset);
  uint64_t u = (uint64_t)unit_room();
  uint64_t f = ((uint64_t)offset + LOB_CTL_LEN) / u, s = ((uint64_t)offset + LOB_CTL_LEN) % u;
  int h = (int)((n + s + u - 1) / u);
  std::vector<uint64_t> p((size_t)h);
  get_lob_poss(ctl, f, h, p.data());
  p[0] |= s;
  int i = 0, done = 0;
  while (i < h && done < n) {
    uint32_t g = lob_pos_gsto(p[i]);
    if (g <= 1) break;
    int j = i;
    while (j < h && lob_pos_gsto(p[j]) == g) ++j;
    Major m;
    if (!major_of(g, m)) break;
    int64_t room = (int64_t)(j - i) * (int64_t)u - lob_pos_off(p[i]);
    int piece = (int)std::min<int64_t>(room, n - done);
    done += m.s ? loblet_read_data(m.s, p.data() + i, j - i, (uint8_t *)buf + done, piece)
                : rpc_loblet_read_data(m.node, m.sno, p.data() + i, j - i, buf + done, piece);
    i = j;
  }
  return n;
}

int read_lob(int64_t id, uint32_t offset, char *buf, int len) {
  LobCtl c;
  open_lob(c, id, false);
  return read_lob(c, offset, buf, len);
}

int write_lob(LobCtl &ctl, uint32_t offset, const char *data, int len, int flags) {
  if (len <= 0) return 0;
  if (offset > ctl.length) offset = ctl.length;
  uint64_t end = (uint64_t)offset + (uint64_t)len;
  if (end > LOB_MAX_LEN || lob_units_for(end) > lob_max_units()) zm_raise(ERROR, ERR_LOB_WRITE);
  uint64_t u = (uint64_t)unit_room();
  uint64_t f = ((uint64_t)offset + LOB_CTL_LEN) / u, s = ((uint64_t)offset + LOB_CTL_LEN) % u;
  int h = (int)(((uint64_t)len + s + u - 1) / u);
  uint64_t m = ctl.units;
  if (f + (uint64_t)h > m) {
    int need = (int)(f + (uint64_t)h - m);
    // A rollback puts the record's units and index back (the growth's
    // item is older than its units') and gives the new units back.
    uint64_t id = ctl.direct[0];
    on_major(ctl_gsto(ctl), [&](const Major &mj) {
      if (mj.s) return loblet_save_grow_undo(mj.s, id);
      LobCtl at{};
      at.direct[0] = id;
      return rfc_loblet_save_lob_ctl(mj.node, mj.sno, &at, LOB_GROW_UNDO);
    });
    std::vector<uint64_t> units((size_t)need);
    int got = alloc_lob_blks(ctl_gsto(ctl), units.data(), need);
    if (got < need) zm_raise(ERROR, ERR_LOB_ALLOC);
    reg_lob_poss(ctl, Grow{ctl_gsto(ctl)}, m, need, units.data());
    ctl.units = (uint32_t)(m + (uint64_t)need);
    // With undo: a rollback gives the record back as it was.
    save_ctl(ctl, flags & ~LOB_NO_UNDO);
  }
  std::vector<uint64_t> p((size_t)h);
  get_lob_poss(ctl, f, h, p.data());
  p[0] |= s;
  uint64_t o = m > f ? m - f : 0;
  int64_t a = (int64_t)(o * u) - (int64_t)s;
  if (a <= 0) {
    lob_write_data(p.data(), h, data, len, flags | LOB_NO_UNDO);
  } else if (len <= a) {
    lob_write_data(p.data(), h, data, len, flags);
  } else {
    lob_write_data(p.data(), (int)o, data, (int)a, flags);
    lob_write_data(p.data() + o, h - (int)o, data + a, len - (int)a, flags | LOB_NO_UNDO);
  }
  if (end > ctl.length) ctl.length = (uint32_t)end;
  return len;
}

void trunc_lob(LobCtl &ctl, uint32_t new_len, int mode) {
  uint64_t cap = (uint64_t)unit_room() * ctl.units - LOB_CTL_LEN;
  if (new_len > cap) zm_raise(ERROR, ERR_INVALID_LOB);
  ctl.length = new_len;
  save_ctl(ctl, mode);
}

void trunc_lob(int64_t id, uint32_t new_len, int mode) {
  LobCtl c;
  open_lob(c, id, true);
  trunc_lob(c, new_len, mode);
}

void lob_sections(const LobCtl &ctl0, std::vector<uint64_t> &out) {
  out.clear();
  if (ctl0.direct[0] == 0) return;
  LobCtl ctl = ctl0;
  uint64_t e = ents();
  std::vector<uint64_t> p(ctl.units);
  get_lob_poss(ctl, 0, (int)ctl.units, p.data());
  auto add = [&](uint64_t x) {
    if (x) out.push_back(lob_pos_base(x));
  };
  for (uint64_t x : p) add(x);
  std::vector<uint64_t> sec((size_t)e);
  auto listed = [&](uint64_t root) {
    get_idx(root, 0, sec.data(), (int)e);
    for (uint64_t x : sec) add(x);
  };
  if (ctl.idx3) {
    std::vector<uint64_t> roots((size_t)e);
    get_idx(ctl.idx3, 0, roots.data(), (int)e);
    for (uint64_t r : roots)
      if (r) {
        listed(r);
        add(r);
      }
    add(ctl.idx3);
  }
  if (ctl.idx2) {
    listed(ctl.idx2);
    add(ctl.idx2);
  }
  add(ctl.idx1);
}

void delete_lob(LobCtl &ctl) {
  std::vector<uint64_t> secs;
  lob_sections(ctl, secs);
  release_lob_blks(secs.data(), (int)secs.size());
}

void delete_lob(int64_t id) {
  LobCtl c;
  open_lob(c, id, true);
  delete_lob(c);
}

namespace {

// One object's deletion at commit: its kind-96 records (in the
// transaction's memory), and how many were logged before the commit
// record; only those are freed after it.
struct LobDelete {
  uint8_t **recs;
  int n;
  int logged;
  uint64_t tid;
};

// A commit that fails after its records were logged rolls back and is
// then ended: the records are given up first, so that no recovery takes
// the end record for the commit they wait for.
void cancel_lob_delete(void *data, bool) { lob_log_free_cancel(((LobDelete *)data)->tid); }

void log_lob_delete(void *data, bool) {
  auto *d = (LobDelete *)data;
  for (; d->logged < d->n; ++d->logged) lob_log_free(d->recs[d->logged]);
  on_trans_abort(cancel_lob_delete, d);
}

// After the commit record: the sections go back, record by record.
void delay_del_lob(void *data, bool) {
  auto *d = (LobDelete *)data;
  for (int i = 0; i < d->logged; ++i) {
    try {
      (void)lob_free_logged(d->recs[i], false);
    } catch (ZMEx &e) {
      // Left in use: a recovery frees them should one follow soon.
      reg_sys_trace("TRANS_COMMIT", "lob free err_no:%d,err_level:%d,l_tid:%ld", e.no, e.level, (long)d->tid);
    }
  }
}

}  // namespace

void delete_lob_at_commit(int64_t id) {
  LobCtl c;
  open_lob(c, id, true);
  std::vector<uint64_t> secs;
  lob_sections(c, secs);
  if (secs.empty()) return;
  std::sort(secs.begin(), secs.end());
  secs.erase(std::unique(secs.begin(), secs.end()), secs.end());
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  std::vector<std::pair<Store *, std::vector<uint64_t>>> by_store;
  for (uint64_t p : secs) {
    uint32_t g = lob_pos_gsto(p);
    if (by_store.empty() || lob_pos_gsto(by_store.back().second.back()) != g) {
      // The records go to the log of the store's node: a store whose
      // major copy is on another node keeps this object's sections.
      Major m;
      if (!major_of(g, m) || !m.s) continue;
      by_store.emplace_back(m.s, std::vector<uint64_t>{});
    }
    by_store.back().second.push_back(p);
  }
  std::vector<uint8_t *> recs;
  LobDelete *d;
  {
    // The transaction's memory is shared with the threads bound to it.
    MutexLock g(trans_op_mutex(t));
    for (auto &[s, ps] : by_store) {
      std::vector<uint8_t *> r = lob_free_records(t->tid, s, ps, &t->mem);
      recs.insert(recs.end(), r.begin(), r.end());
    }
    if (recs.empty()) return;
    d = (LobDelete *)mc_alloc0(&t->mem, sizeof(LobDelete));
    d->recs = (uint8_t **)mc_alloc0(&t->mem, (uint32_t)(sizeof(uint8_t *) * recs.size()));
  }
  memcpy(d->recs, recs.data(), sizeof(uint8_t *) * recs.size());
  d->n = (int)recs.size();
  d->tid = t->tid;
  on_trans_committing_sp(log_lob_delete, d);
  on_trans_committed_sp(delay_del_lob, d);
}
