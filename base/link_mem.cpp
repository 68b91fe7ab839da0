// LinkMem: a context that keeps every block on a circular list, so that
// reset can hand them all back to the parent (or the heap) at once.
//
// Each block starts with a LinkMemBlk {next, prev}; the caller's address is
// 16 bytes after it. A block whose prev is null is not on the list (a failed
// realloc leaves it so), and free then leaves the list alone.
//
// Entry point: init_link_mem; the rest is reached through the slots.
// Under the sanitizer the parent poisons what is not handed out; the link
// stays readable for the leak checker, which follows no pointer held in
// poisoned memory.
//
// Concurrency: the locked slots wrap the unlocked functions in the
// context's mutex; reset and clear take no lock.
#include <pthread.h>
#include <cstring>

#include "base/mem_ctx.h"

namespace {

inline LinkMemBlk *blk_of(void *p) { return (LinkMemBlk *)((char *)p - 16); }

inline void link_front(LinkMem *m, LinkMemBlk *b) {
  b->next = m->head.next;
  b->prev = &m->head;
  m->head.next->prev = b;
  m->head.next = b;
}

inline void unlink_blk(LinkMemBlk *b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
  b->next = b->prev = nullptr;
}

inline void parent_free(LinkMem *m, void *b) {
  if (m->parent)
    m->parent->free(m->parent, b);
  else
    top_mem_free(b);
}

void *link_alloc(MemCtx *ctx, uint32_t size) {
  LinkMem *m = static_cast<LinkMem *>(ctx);
  uint64_t n = (uint64_t)size + 16;
  LinkMemBlk *b;
  if (!m->parent)
    b = (LinkMemBlk *)top_mem_alloc(n);
  else if (n > UINT32_MAX)
    b = nullptr;
  else
    b = (LinkMemBlk *)m->parent->alloc(m->parent, (uint32_t)n);
  if (!b) return nullptr;
  link_front(m, b);
  return b + 1;
}

void *link_realloc(MemCtx *ctx, void *p, uint32_t size) {
  LinkMem *m = static_cast<LinkMem *>(ctx);
  if (!p) return link_alloc(ctx, size);
  LinkMemBlk *b = blk_of(p);
  if (b->prev) unlink_blk(b);
  uint64_t n = (uint64_t)size + 16;
  LinkMemBlk *nb;
  if (!m->parent)
    nb = (LinkMemBlk *)top_mem_realloc(b, n);
  else if (n > UINT32_MAX)
    nb = nullptr;
  else
    nb = (LinkMemBlk *)m->parent->realloc(m->parent, b, (uint32_t)n);
  if (!nb) return nullptr;
  link_front(m, nb);
  return nb + 1;
}

void link_free(MemCtx *ctx, void *p) {
  if (!p) return;
  LinkMem *m = static_cast<LinkMem *>(ctx);
  LinkMemBlk *b = blk_of(p);
  if (b->prev)
    unlink_blk(b);
  else
    b->next = nullptr;
  parent_free(m, b);
}

void link_reset(MemCtx *ctx) {
  LinkMem *m = static_cast<LinkMem *>(ctx);
  while (m->head.prev != &m->head) {
    LinkMemBlk *b = m->head.prev;
    unlink_blk(b);
    parent_free(m, b);
  }
}

// The guard unlocks on every way out, errors raised below included.
void *link_alloc_locked(MemCtx *ctx, uint32_t size) {
  MutexLock g(static_cast<LinkMem *>(ctx)->mutex);
  return link_alloc(ctx, size);
}

void *link_realloc_locked(MemCtx *ctx, void *p, uint32_t size) {
  MutexLock g(static_cast<LinkMem *>(ctx)->mutex);
  return link_realloc(ctx, p, size);
}

void link_free_locked(MemCtx *ctx, void *p) {
  MutexLock g(static_cast<LinkMem *>(ctx)->mutex);
  link_free(ctx, p);
}

void link_clear(MemCtx *ctx) {
  if (ctx->alloc == link_alloc_locked) static_cast<LinkMem *>(ctx)->mutex.destroy();
  link_reset(ctx);
}

}  // namespace

void init_link_mem(LinkMem *ctx, bool locked, MemCtx *parent) {
  memset(static_cast<void *>(ctx), 0, sizeof(LinkMem));
  ctx->head.next = ctx->head.prev = &ctx->head;
  ctx->parent = parent;
  ctx->alloc = locked ? link_alloc_locked : link_alloc;
  ctx->realloc = locked ? link_realloc_locked : link_realloc;
  ctx->free = locked ? link_free_locked : link_free;
  ctx->reset = link_reset;
  ctx->clear = link_clear;
  ctx->alloc_nolock = link_alloc;
  // Recursive: an error raised while the lock is held may itself take
  // memory from this context on the same thread.
  if (locked) ctx->mutex.init(true);
}
