// Memory manager: the process-wide contexts (g_mem, cata_mem, tran_mem),
// heap access with its size limit and retry, context creation, the
// thread's current context, the memory error and the owner-header helpers.
//
// Entry points: init_mem_mgr (once at start-up, before any other thread),
// top_mem_*, create_link_mem, create_bin_mem, curr_mem, raise_mem_err,
// mc_alloc/mc_alloc0/mc_realloc/mc_free/mc_strdup.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bin_mem_int.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mem_poison.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"

BinMem g_mem_ctx, cata_mem_ctx, tran_mem_ctx[4];
MemCtx *const g_mem = &g_mem_ctx;
MemCtx *const cata_mem = &cata_mem_ctx;
MemCtx *const tran_mem[4] = {&tran_mem_ctx[0], &tran_mem_ctx[1],
                             &tran_mem_ctx[2], &tran_mem_ctx[3]};

namespace {

constexpr uint32_t PROC_PIECE = 2u << 20;

}  // namespace

void init_mem_mgr() {
  init_bin_mem(&g_mem_ctx, PROC_PIECE, true, nullptr);
  init_bin_mem(&cata_mem_ctx, PROC_PIECE, true, nullptr);
  for (BinMem &t : tran_mem_ctx) init_bin_mem(&t, PROC_PIECE, true, nullptr);
  // One block each, freed at once: every context starts with the one piece
  // it then keeps.
  g_mem->free(g_mem, g_mem->alloc(g_mem, 1024));
  cata_mem->free(cata_mem, cata_mem->alloc(cata_mem, 1024));
  for (MemCtx *t : tran_mem) t->free(t, t->alloc(t, 4));
}

void top_mem_check_size(uint64_t size) {
  if (size > (uint64_t)max_malloc_once * 1048576)
    zm_raise(SYSEX, 569, (int)max_malloc_once);
}

void *top_mem_alloc(uint64_t size) {
  top_mem_check_size(size);
  void *p = malloc(size);
  if (!p) p = malloc(size);
  if (!p) raise_mem_err(ERR_MEM_ALLOC);
  return p;
}

void *top_mem_realloc(void *block, uint64_t size) {
  top_mem_check_size(size);
  void *p = realloc(block, size);
  if (!p) p = realloc(block, size);
  if (!p) raise_mem_err(ERR_MEM_ALLOC);
  return p;
}

void top_mem_free(void *block) {
  if (block) free(block);
}

namespace {

// A context object with an owner header, from the parent or else g_mem.
void *ctx_obj_alloc(MemCtx *parent, uint32_t size) {
  if (!parent) {
    fputs(get_xmsg("create_link_mem no parent.\r\n"), stdout);
    fflush(stdout);
    parent = g_mem;
  }
  return mc_alloc0(parent, size);
}

}  // namespace

LinkMem *create_link_mem(MemCtx *parent, bool locked) {
  LinkMem *ctx = (LinkMem *)ctx_obj_alloc(parent, sizeof(LinkMem));
  init_link_mem(ctx, locked, parent);
  return ctx;
}

BinMem *create_bin_mem(MemCtx *parent, uint32_t piece_size, bool locked) {
  BinMem *ctx = (BinMem *)ctx_obj_alloc(parent, sizeof(BinMem));
  init_bin_mem(ctx, piece_size, locked, parent);
  return ctx;
}

MemCtx *curr_mem() {
  Thd *t = curr_thd;
  return t ? t->curr_mem : g_mem;
}

// Every caller passes ERR_MEM_ALLOC, whose message takes no arguments, so
// nothing further is passed on (err.h offers no va_list form).
void raise_mem_err(int err_no, ...) {
  zm_raise(MEMER, err_no);
  abort();  // level 9 always throws
}

// The first 4 bytes of the caller's area are cleared on allocation and on
// free, so a block always has room for them.
static inline uint32_t mc_room(uint32_t n) { return n < 4 ? 4 : n; }

void *mc_alloc(MemCtx *ctx, uint32_t n) {
  if (n > UINT32_MAX - 8 - MC_RED_ZONE) raise_mem_err(ERR_MEM_ALLOC);
  char *b = (char *)ctx->alloc(ctx, mc_room(n) + 8 + MC_RED_ZONE);
  if (!b) raise_mem_err(ERR_MEM_ALLOC);
  mem_poison(b + 8 + mc_room(n), MC_RED_ZONE);
  *(MemCtx **)b = ctx;
  memset(b + 8, 0, 4);
  return b + 8;
}

void *mc_alloc0(MemCtx *ctx, uint32_t n) {
  void *p = mc_alloc(ctx, n);
  memset(p, 0, n);
  return p;
}

void *mc_realloc(MemCtx *ctx, void *p, uint32_t n) {
  if (n > UINT32_MAX - 8 - MC_RED_ZONE) raise_mem_err(ERR_MEM_ALLOC);
  void *old = p ? (char *)p - 8 : nullptr;
  char *b = (char *)ctx->realloc(ctx, old, mc_room(n) + 8 + MC_RED_ZONE);
  if (!b) raise_mem_err(ERR_MEM_ALLOC);
  mem_poison(b + 8 + mc_room(n), MC_RED_ZONE);
  *(MemCtx **)b = ctx;
  return b + 8;
}

void mc_free(MemCtx *ctx, void *p) {
  if (!p) return;
  memset(p, 0, 4);
  ctx->free(ctx, (char *)p - 8);
}

char *mc_strdup(MemCtx *ctx, const char *s) {
  if (!s) return nullptr;
  size_t len = strlen(s);
  char *d = (char *)mc_alloc(ctx, (uint32_t)(len + 2));
  memcpy(d, s, len + 1);
  return d;
}
