// BinMem: the binned context with boundary tags.
//
// Chunks are carved out of pieces of a fixed size taken from the parent (or
// the heap). Free chunks sit on 127 bins: bins 1..63 hold one size each,
// the others size ranges, bin 0 the last remainder of a split. Requests too
// large for a piece become direct chunks, each its own parent block.
//
// Reset keeps empty pieces as spares for the next fill instead of giving
// them all back: returned to malloc, a few pieces are enough for glibc to
// trim the heap, and the next request faults every page back in, so a
// request of many statements parsed slower per statement than single
// ones. A reset keeps the pieces the last fill used plus half of
// the spares it left untouched, up to bin_keep_max pieces; the rest goes
// back, so the memory of one large request drains away over a few resets.
// Spares are not counted in `held`: a reset context holds nothing in use.
//
// Entry points: init_bin_mem, bin_mem_index; the rest is reached through
// the context's operation slots.
//
// Under the sanitizer (base/mem_poison.h) every byte outside the blocks
// handed out is poisoned but the links of the piece and direct-chunk
// lists, which the leak checker must follow: a piece's chunks are poisoned
// whole when it comes from the parent or is emptied by reset, a chunk's
// area past the size asked for when it is handed out, and its whole area
// when it is freed or split off.
//
// Concurrency: the unlocked functions assume one thread; the locked slots
// wrap them in the context's mutex. The context's own code calls the
// unlocked functions directly, never through its slots.
#include <pthread.h>
#include <cstring>

#include "base/bin_mem_int.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mem_poison.h"

// Keep the paired link stores scalar: merged into one vector store they
// defeat store-to-load forwarding of the single links read right after,
// which costs more than the stores save.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace {

// `held` changes by its one writer: a plain load and store, no locked
// read-modify-write on the allocation path (mem_ctx.h).
inline void held_add(BinMem *m, uint64_t n) {
  m->held.store(m->held.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
inline void held_sub(BinMem *m, uint64_t n) {
  m->held.store(m->held.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
}

inline void bin_unlink(BinChunk *c) {
  c->prev->next = c->next;
  c->next->prev = c->prev;
}

// Unlinks c, the first chunk of `bin`, without reading its back link.
inline void bin_unlink_first(BinHead *bin, BinChunk *c) {
  BinChunk *next = c->next;
  bin->next = next;
  next->prev = bin;
}

inline void bin_push_back(BinHead *bin, BinChunk *c) {
  BinHead *last = bin->prev;
  c->next = bin;
  c->prev = last;
  last->next = c;
  bin->prev = c;
}

inline void bin_push_size(BinMem *m, BinChunk *c) {
  bin_push_back(&m->bins[bin_index_of(ch_size(c))], c);
}

inline void piece_unlink(BinPiece *p) {
  p->prev->next = p->next;
  p->next->prev = p->prev;
}

inline void piece_push_front(BinPiece *head, BinPiece *p) {
  p->next = head->next;
  p->prev = head;
  head->next->prev = p;
  head->next = p;
}

inline void *parent_alloc(BinMem *m, uint64_t n) {
  if (!m->parent) return top_mem_alloc(n);
  if (n > UINT32_MAX) return nullptr;
  return m->parent->alloc(m->parent, (uint32_t)n);
}

inline void parent_free(BinMem *m, void *p) {
  if (m->parent)
    m->parent->free(m->parent, p);
  else
    top_mem_free(p);
}

// Chunk size of a request: header included, 8-byte steps.
inline uint64_t chunk_size_of(uint32_t size) {
  uint64_t n = ((uint64_t)size + 23) & ~(uint64_t)7;
  // A 0-byte request would give 16, too small to hold the free-list links.
  return n < BIN_MIN_CHUNK ? BIN_MIN_CHUNK : n;
}

// Splits the chunk c of size s at n; returns the free remainder.
inline BinChunk *split_chunk(BinChunk *c, uint32_t s, uint32_t n) {
  uint32_t flags = c->size & CH_FLAGS;
  BinChunk *r = ch_at(c, n);
  r->prev_size = n;
  r->size = (s - n) | (flags & CH_NEXT) | CH_PREV;
  c->size = n | (flags & CH_PREV) | CH_NEXT | CH_USED;
  if (flags & CH_NEXT) ch_at(r, s - n)->prev_size = s - n;
  return r;
}

// Hands out the unlinked chunk c for a chunk size n: whole when the rest
// would be too small for a chunk, else split with the remainder to bin 0
// or to the bin for its size.
inline void *use_chunk(BinMem *m, BinChunk *c, uint32_t n, bool rest_to_bin0) {
  uint32_t s = ch_size(c);
  if (s < n + 24) {
    c->size |= CH_USED;
    return ch_mem(c);
  }
  BinChunk *r = split_chunk(c, s, n);
  if (rest_to_bin0)
    bin_push_back(&m->bins[0], r);
  else
    bin_push_size(m, r);
  return ch_mem(c);
}

[[gnu::noinline]] void *alloc_direct(BinMem *m, uint64_t n) {
  if (n > UINT32_MAX - 24) {
    // The size word cannot hold it; the heap would refuse it anyway.
    if (!m->parent) top_mem_check_size(n + 24);
    return nullptr;
  }
  BinPiece *d = (BinPiece *)parent_alloc(m, n + 24);
  if (!d) return nullptr;
  d->size = (uint32_t)n;
  BinChunk *c = (BinChunk *)(d + 1);
  c->prev_size = DIRECT_MARK;
  c->size = (uint32_t)n;
  mem_poison(c, 8);
  held_add(m, n);
  piece_push_front(&m->directs, d);
  return (char *)d + 32;
}

// A spare piece kept by reset (the most recently used first), else a new
// one from the parent.
void *alloc_from_piece(BinMem *m, uint32_t n) {
  BinPiece *pc;
  if (m->spare_num) {
    pc = m->spares.next;
    piece_unlink(pc);
    --m->spare_num;
  } else {
    pc = (BinPiece *)parent_alloc(m, (uint64_t)m->piece_size + 24);
    if (!pc) return nullptr;
    mem_poison(pc + 1, m->piece_size);
  }
  pc->size = m->piece_size;
  held_add(m, m->piece_size);
  piece_push_front(&m->pieces, pc);
  BinChunk *c = (BinChunk *)(pc + 1);
  c->prev_size = 0;
  c->size = m->piece_size;
  return use_chunk(m, c, n, true);
}

// The bins from `start` up, then a new piece.
[[gnu::noinline]] void *alloc_scan(BinMem *m, uint32_t n, int start) {
  for (int i = start; i <= m->top_bin; ++i) {
    BinHead *b = &m->bins[i];
    for (BinChunk *c = b->next; c != b; c = c->next) {
      if (ch_size(c) >= n) {
        bin_unlink(c);
        return use_chunk(m, c, n, true);
      }
    }
  }
  return alloc_from_piece(m, n);
}

// The last remainder when it is large enough (else it moves to the bin
// for its size), then the scan.
[[gnu::always_inline]] inline void *alloc_last_rem(BinMem *m, uint32_t n, int start) {
  BinHead *b0 = &m->bins[0];
  BinChunk *c = b0->next;
  if (c != b0) [[likely]] {
    uint32_t s = ch_size(c);
    if (s >= n + 24 && c->next == b0) [[likely]] {
      // The usual case: the only chunk of bin 0 is split and its remainder
      // takes its place, as unlinking it and appending the rest would.
      BinChunk *r = split_chunk(c, s, n);
      r->prev = r->next = b0;
      b0->next = b0->prev = r;
      return ch_mem(c);
    }
    bin_unlink_first(b0, c);
    if (s >= n) return use_chunk(m, c, n, true);
    bin_push_size(m, c);
  }
  return alloc_scan(m, n, start);
}

// Requests above 480 bytes (chunk size 504 and more), and direct chunks.
[[gnu::noinline]] void *alloc_large(BinMem *m, uint32_t size) {
  uint64_t n64 = chunk_size_of(size);
  if (n64 >= m->piece_size - 24) return alloc_direct(m, n64);
  uint32_t n = (uint32_t)n64;
  int i = bin_index_of(n);
  BinHead *b = &m->bins[i];
  for (BinChunk *c = b->next; c != b; c = c->next) {
    if (ch_size(c) >= n) {
      bin_unlink(c);
      return use_chunk(m, c, n, false);
    }
  }
  return alloc_last_rem(m, n, i + 1);
}

[[gnu::always_inline]] inline void *bin_take(MemCtx *ctx, uint32_t size) {
  BinMem *m = static_cast<BinMem *>(ctx);
  // Small requests (chunk size up to 503) stay in this frame-less path;
  // alloc_large takes the rest and any request too large for a piece.
  if (size <= 480) [[likely]] {
    uint32_t n = (size + 23) & ~7u;
    // A 0-byte request would give 16, too small to hold the bin links.
    if (n < BIN_MIN_CHUNK) n = BIN_MIN_CHUNK;
    if (n < m->piece_size - 24) [[likely]] {
      // Exact bin, then the next one (8 bytes more: too small to split).
      BinHead *b = &m->bins[n >> 3];
      BinChunk *c = b->next;
      if (c == b) {
        ++b;
        c = b->next;
        if (c == b) return alloc_last_rem(m, n, (int)(n >> 3) + 2);
      }
      bin_unlink_first(b, c);
      c->size |= CH_USED;
      return ch_mem(c);
    }
  }
  return alloc_large(m, size);
}

#ifdef ZAMO_POOL_POISON
// The chunk's area past `size` stays poisoned.
inline void hand_out(void *p, uint32_t size) {
  mem_hand_out(p, size, ch_size(mem_ch(p)) - 8);
}
#endif

void *bin_alloc(MemCtx *ctx, uint32_t size) {
  void *p = bin_take(ctx, size);
#ifdef ZAMO_POOL_POISON
  if (p) hand_out(p, size);
#endif
  return p;
}

[[gnu::noinline]] void free_direct(BinMem *m, BinChunk *c) {
  BinPiece *d = (BinPiece *)((char *)c - 24);
  held_sub(m, c->size);
  piece_unlink(d);
  parent_free(m, d);
}

[[gnu::noinline, gnu::cold]] void raise_free_err() {
  zm_raise(ERROR, ERR_MEM_FREE);
}

[[gnu::noinline]] void free_piece(BinMem *m, BinChunk *c) {
  BinPiece *pc = (BinPiece *)((char *)c - 24);
  held_sub(m, m->piece_size);
  piece_unlink(pc);
  parent_free(m, pc);
}

void bin_free(MemCtx *ctx, void *p) {
  BinMem *m = static_cast<BinMem *>(ctx);
  BinChunk *c = mem_ch(p);
  uint32_t ps = c->prev_size;
  uint32_t w = c->size;
  if (ps == DIRECT_MARK) [[unlikely]] {
    free_direct(m, c);
    return;
  }
  // Neighbours' boundary tags are checked before anything is changed; the
  // free ones among them are merged. Their unlinking is left to the end: a
  // neighbour already last on the merged chunk's list keeps or hands over
  // its place, which is what unlinking and appending would give.
  uint32_t s = w & ~CH_FLAGS;
  uint32_t flags = w & (CH_PREV | CH_NEXT);
  BinHead *b0 = &m->bins[0];
  bool to_bin0 = false;
  BinChunk *nx = nullptr, *pv = nullptr;
  if (w & CH_NEXT) {
    BinChunk *n = ch_at(c, s);
    uint32_t nw = n->size;
    if (!(nw & CH_PREV) || n->prev_size != s) [[unlikely]] {
      raise_free_err();
      return;
    }
    if (!(nw & CH_USED)) {
      nx = n;
      to_bin0 = b0->next == nx;
      s += nw & ~CH_FLAGS;
      flags = (flags & CH_PREV) | (nw & CH_NEXT);
    }
  }
  if (w & CH_PREV) {
    BinChunk *q = ch_at(c, -(int64_t)ps);
    uint32_t pw = q->size;
    if (!(pw & CH_NEXT) || (pw & ~CH_FLAGS) != ps) [[unlikely]] {
      raise_free_err();
      return;
    }
    if (!(pw & CH_USED)) {
      // nx is still listed: were it ahead of pv at the front of bin 0, it
      // was first itself and bin 0 is chosen anyway.
      pv = q;
      if (b0->next == pv) to_bin0 = true;
      s += ps;
      flags = (pw & CH_PREV) | (flags & CH_NEXT);
      c = pv;
    }
  }
  mem_poison(p, (w & ~CH_FLAGS) - 8);
  if (!(nx || pv)) {
    c->size = s | flags;
    // A chunk grown in place over its whole piece (realloc) has no
    // neighbour to merge, yet its piece goes back like any emptied one.
    if (s == m->piece_size && m->pieces.next->next != &m->pieces) [[unlikely]] {
      free_piece(m, c);
      return;
    }
    bin_push_back(&m->bins[bin_index_of(s)], c);
    return;
  }
  if (flags & CH_NEXT) ch_at(c, s)->prev_size = s;
  c->size = s | flags;
  if (s == m->piece_size && m->pieces.next->next != &m->pieces) [[unlikely]] {
    // A whole piece is free and it is not the last one: give it back.
    if (nx) bin_unlink(nx);
    if (pv) bin_unlink(pv);
    free_piece(m, c);
    return;
  }
  BinHead *bin = to_bin0 ? b0 : &m->bins[bin_index_of(s)];
  if (pv) {
    if (nx) bin_unlink(nx);
    if (pv->next == bin) return;
    bin_unlink(pv);
  } else if (nx->next == bin) {
    c->prev = nx->prev;
    c->next = bin;
    c->prev->next = c;
    bin->prev = c;
    return;
  } else {
    bin_unlink(nx);
  }
  bin_push_back(bin, c);
}

void *realloc_direct(BinMem *m, BinChunk *c, uint64_t n) {
  BinPiece *d = (BinPiece *)((char *)c - 24);
  uint32_t old = c->size;
  piece_unlink(d);
  held_sub(m, old);
  // On failure the block is still the caller's: keep it listed and counted
  // so that reset and free still find it.
  auto undo = [&] {
    piece_push_front(&m->directs, d);
    held_add(m, old);
  };
  BinPiece *nd;
  try {
    if (n > UINT32_MAX - 24) {
      if (!m->parent) top_mem_check_size(n + 24);
      nd = nullptr;
    } else if (m->parent) {
      nd = (BinPiece *)m->parent->realloc(m->parent, d, (uint32_t)(n + 24));
    } else {
      nd = (BinPiece *)top_mem_realloc(d, n + 24);
    }
  } catch (...) {
    undo();
    throw;
  }
  if (!nd) {
    undo();
    return nullptr;
  }
  nd->size = (uint32_t)n;
  BinChunk *nc = (BinChunk *)(nd + 1);
  nc->prev_size = DIRECT_MARK;
  nc->size = (uint32_t)n;
  mem_poison(nc, 8);
  held_add(m, n);
  piece_push_front(&m->directs, nd);
  return (char *)nd + 32;
}

// The resized block is handed out by bin_realloc. A block is unpoisoned
// whole before it is copied: what it holds past the size once asked for
// is copied too.
[[gnu::always_inline]] inline void *bin_resize(MemCtx *ctx, void *p, uint32_t size) {
  BinMem *m = static_cast<BinMem *>(ctx);
  if (!p) return bin_alloc(ctx, size);
  uint64_t n64 = chunk_size_of(size);
  BinChunk *c = mem_ch(p);
  if (c->prev_size == DIRECT_MARK) return realloc_direct(m, c, n64);
  uint32_t w = c->size;
  uint32_t cur = w & ~CH_FLAGS;
  if (n64 <= cur) {
    uint32_t n = (uint32_t)n64;
    if (cur < n + 24) return p;
    // The remainder is not merged with a free successor.
    bin_push_size(m, split_chunk(c, cur, n));
    mem_poison(ch_at(c, n), cur - n);
    return p;
  }
  uint32_t copy = size < cur - 8 ? size : cur - 8;
  if (w & CH_PREV) {
    BinChunk *pv = ch_at(c, -(int64_t)c->prev_size);
    if (!(pv->size & CH_USED)) {
      bool was_b0_last = m->bins[0].prev == pv;
      bin_unlink(pv);
      uint32_t pw = pv->size;
      uint32_t ms = (pw & ~CH_FLAGS) + cur;
      pv->size = ms | (pw & CH_PREV) | (w & CH_NEXT);
      if (w & CH_NEXT) ch_at(pv, ms)->prev_size = ms;
      if (ms >= n64) {
        uint32_t n = (uint32_t)n64;
        mem_unpoison(ch_mem(pv), ms - 8);
        memmove(ch_mem(pv), p, copy);
        if (ms < n + 24) {
          pv->size |= CH_USED;
        } else {
          BinChunk *r = split_chunk(pv, ms, n);
          if (was_b0_last)
            bin_push_back(&m->bins[0], r);
          else
            bin_push_size(m, r);
          mem_poison(r, ms - n);
        }
        return ch_mem(pv);
      }
      // Not enough: move the data out. Should that fail, the merge is
      // undone so the caller's block and its neighbours stay intact.
      auto undo = [&] {
        pv->size = pw;
        if (w & CH_NEXT) ch_at(c, cur)->prev_size = cur;
        if (was_b0_last)
          bin_push_back(&m->bins[0], pv);
        else
          bin_push_size(m, pv);
      };
      void *np;
      try {
        np = bin_alloc(ctx, size);
      } catch (...) {
        undo();
        throw;
      }
      if (!np) {
        undo();
        return nullptr;
      }
      mem_unpoison(p, copy);
      memcpy(np, p, copy);
      mem_poison(p, cur - 8);
      BinHead *b0 = &m->bins[0];
      if (was_b0_last && b0->next != b0)
        bin_push_back(b0, pv);
      else
        bin_push_size(m, pv);
      return np;
    }
  }
  void *np = bin_alloc(ctx, size);
  if (!np) return nullptr;
  mem_unpoison(p, copy);
  memcpy(np, p, copy);
  mem_poison(p, cur - 8);
  c->size = w & ~CH_USED;
  bin_push_size(m, c);
  return np;
}

void *bin_realloc(MemCtx *ctx, void *p, uint32_t size) {
  void *np = bin_resize(ctx, p, size);
#ifdef ZAMO_POOL_POISON
  if (np) hand_out(np, size);
#endif
  return np;
}

// Gives each block of `head`'s list back, taking the list from its last
// element; each is unlinked first, so the list stays whole should the
// parent's free raise.
void give_back_list(BinMem *m, BinPiece *head) {
  while (head->prev != head) {
    BinPiece *pc = head->prev;
    piece_unlink(pc);
    parent_free(m, pc);
  }
}

void give_back_all(BinMem *m) {
  give_back_list(m, &m->pieces);
  give_back_list(m, &m->directs);
  give_back_list(m, &m->spares);
  m->spare_num = 0;
  m->held.store(0, std::memory_order_relaxed);
}

void init_bins(BinMem *m) {
  for (BinHead &b : m->bins) {
    b.prev_size = 0;
    b.size = 0;
    b.prev = b.next = &b;
  }
  m->pieces.next = m->pieces.prev = &m->pieces;
}

// Every chunk becomes invalid and `held` drops to 0. The pieces go to the
// front of the spare list (see the file comment for how many stay); direct
// chunks go back. The context is consistent after each block given back.
void bin_reset(MemCtx *ctx) {
  BinMem *m = static_cast<BinMem *>(ctx);
  uint32_t used = 0;
  while (m->pieces.prev != &m->pieces) {
    BinPiece *pc = m->pieces.prev;
    piece_unlink(pc);
    piece_push_front(&m->spares, pc);
    mem_poison(pc + 1, m->piece_size);
    ++used;
  }
  uint32_t untouched = m->spare_num;
  m->spare_num += used;
  held_sub(m, (uint64_t)used * m->piece_size);
  init_bins(m);
  while (m->directs.prev != &m->directs) {
    BinPiece *d = m->directs.prev;
    piece_unlink(d);
    held_sub(m, d->size);
    parent_free(m, d);
  }
  uint64_t keep = (uint64_t)used + untouched / 2;
  uint32_t keep_max = bin_keep_max(m->piece_size);
  if (keep > keep_max) keep = keep_max;
  // The untouched spares sit at the back: they go first.
  while (m->spare_num > keep) {
    BinPiece *pc = m->spares.prev;
    piece_unlink(pc);
    --m->spare_num;
    parent_free(m, pc);
  }
}

// The guard unlocks on every way out, errors raised below included.
void *bin_alloc_locked(MemCtx *ctx, uint32_t size) {
  MutexLock g(static_cast<BinMem *>(ctx)->mutex);
  return bin_alloc(ctx, size);
}

void *bin_realloc_locked(MemCtx *ctx, void *p, uint32_t size) {
  MutexLock g(static_cast<BinMem *>(ctx)->mutex);
  return bin_realloc(ctx, p, size);
}

void bin_free_locked(MemCtx *ctx, void *p) {
  MutexLock g(static_cast<BinMem *>(ctx)->mutex);
  bin_free(ctx, p);
}

void bin_clear(MemCtx *ctx) {
  BinMem *m = static_cast<BinMem *>(ctx);
  if (ctx->alloc == bin_alloc_locked) m->mutex.destroy();
  give_back_all(m);
}

}  // namespace

int bin_mem_index(uint32_t size) { return bin_index_of(size); }

void init_bin_mem(BinMem *ctx, uint32_t piece_size, bool locked, MemCtx *parent) {
  memset(static_cast<void *>(ctx), 0, sizeof(MemCtx) + sizeof(MemCtx *));
  ctx->piece_size = piece_size;
  ctx->top_bin = bin_index_of(piece_size);
  ctx->parent = parent;
  ctx->held.store(0, std::memory_order_relaxed);
  init_bins(ctx);
  ctx->directs.next = ctx->directs.prev = &ctx->directs;
  ctx->spares.next = ctx->spares.prev = &ctx->spares;
  ctx->spare_num = 0;
  ctx->pad = 0;
  ctx->alloc = locked ? bin_alloc_locked : bin_alloc;
  ctx->realloc = locked ? bin_realloc_locked : bin_realloc;
  ctx->free = locked ? bin_free_locked : bin_free;
  ctx->reset = bin_reset;
  ctx->clear = bin_clear;
  ctx->alloc_nolock = bin_alloc;
  // Recursive: an error raised while the lock is held may itself take
  // memory from this context on the same thread.
  if (locked) ctx->mutex.init(true);
}
