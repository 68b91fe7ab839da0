// Memory contexts: every byte of the server comes from one.
//
// A context (`MemCtx`) is a table of six operations. Two kinds implement it:
//   LinkMem  keeps every block on a list and frees them all together;
//   BinMem   a binned allocator with boundary tags that carves chunks out of
//            large fixed-size pieces (the thread and process contexts).
// Each context draws its memory from a parent context, or from the process
// heap (top_mem_alloc) when it has none, so contexts form a tree whose
// leaves are reset or cleared as a whole.
//
// Blocks handed out by the mc_ helpers carry their owning MemCtx* in the 8
// bytes in front of them, so any code can free or grow a block through
// mc_free / mc_realloc without knowing where it came from.
//
// Allocation failure never returns null to callers of the helpers: it raises
// error 64 (ERR_MEM_ALLOC) at level 9. The context operations themselves
// pass a parent's null result back.
//
// reset empties a context for its next use. A BinMem keeps the pieces it
// needed (up to a mark) as spares for the next fill, so a context that is
// reset and filled again does not go back to its parent or the heap each
// time; clear gives everything back and ends the context (a locked one's
// mutex is destroyed): a context that stays in use is reset, never
// cleared. Spares are still the parent's blocks:
// clear a child context before its parent is reset or cleared, as for a
// child that holds blocks.
//
// Concurrency: a context belongs to one thread unless created locked; the
// locked variant serialises alloc/realloc/free with its own recursive
// mutex, taken through a scoped guard (a raise inside releases it). reset
// and clear take no lock: they run when no other thread uses the context.
//
// See also: link_mem.cpp, bin_mem.cpp, mem_mgr.cpp (process contexts,
// helpers, heap access).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"

struct MemCtx {
  void *(*alloc)(MemCtx *ctx, uint32_t size);
  void *(*realloc)(MemCtx *ctx, void *block, uint32_t size);
  void (*free)(MemCtx *ctx, void *block);
  void (*reset)(MemCtx *ctx);
  void (*clear)(MemCtx *ctx);
  void *(*alloc_nolock)(MemCtx *ctx, uint32_t size);
};

// Link in front of every LinkMem block; `prev` null means "not on the list".
struct LinkMemBlk {
  LinkMemBlk *next;
  LinkMemBlk *prev;
};

struct LinkMem : MemCtx {
  MemCtx *parent;          // null: blocks come from the process heap
  Mutex mutex;             // locked variant only (recursive)
  LinkMemBlk head;         // circular list of the context's blocks
};

// Header of every piece and every direct chunk taken from the parent.
struct BinPiece {
  BinPiece *next;
  BinPiece *prev;
  uint32_t size;           // piece size, or chunk size for a direct chunk
  uint32_t pad;
};
static_assert(sizeof(BinPiece) == 24);

// Free-list head of one bin; shaped like a free chunk (header, prev, next).
struct BinHead {
  uint32_t prev_size;
  uint32_t size;
  BinHead *prev;
  BinHead *next;
};
static_assert(sizeof(BinHead) == 24);

inline constexpr int BIN_NUM = 127;

struct BinMem : MemCtx {
  MemCtx *parent;          // null: pieces come from the process heap
  Mutex mutex;             // locked variant only (recursive)
  uint32_t piece_size;
  int32_t top_bin;         // bin index of piece_size
  // Bytes held from the parent (pieces + direct chunks). One writer at a
  // time (the owner, or the holder of `mutex`), so writers add with a
  // relaxed load and store; other threads (the thread and session views)
  // read it relaxed: a size shown to users, publishing nothing.
  std::atomic<uint64_t> held;
  BinPiece pieces;         // list of pieces
  BinPiece directs;        // list of direct chunks
  BinHead bins[BIN_NUM];   // bin 0: last remainder; 1..63 exact sizes
  // Empty pieces kept by reset for the next fill (see bin_mem.cpp); still
  // the parent's blocks, but not counted in `held`.
  BinPiece spares;
  uint32_t spare_num;
  uint32_t pad;
};

// Process-wide contexts made by init_mem_mgr (locked BinMem, 2 MiB pieces).
extern BinMem g_mem_ctx, cata_mem_ctx, tran_mem_ctx[4];
extern MemCtx *const g_mem;
extern MemCtx *const cata_mem;
extern MemCtx *const tran_mem[4];

void init_mem_mgr();
void init_link_mem(LinkMem *ctx, bool locked, MemCtx *parent);
void init_bin_mem(BinMem *ctx, uint32_t piece_size, bool locked, MemCtx *parent);
LinkMem *create_link_mem(MemCtx *parent, bool locked);
BinMem *create_bin_mem(MemCtx *parent, uint32_t piece_size, bool locked);
int bin_mem_index(uint32_t size);

void *top_mem_alloc(uint64_t size);
void *top_mem_realloc(void *block, uint64_t size);
void top_mem_free(void *block);

// The calling thread's current context (its record's); g_mem on a thread
// that has no record.
MemCtx *curr_mem();
[[noreturn]] void raise_mem_err(int err_no, ...);

// Owner-header helpers. Blocks from these are freed with mc_free(owner, p)
// where any caller may read the owner with mc_owner(p).
void *mc_alloc(MemCtx *ctx, uint32_t n);
void *mc_alloc0(MemCtx *ctx, uint32_t n);
void *mc_realloc(MemCtx *ctx, void *p, uint32_t n);
void mc_free(MemCtx *ctx, void *p);
char *mc_strdup(MemCtx *ctx, const char *s);
inline MemCtx *mc_owner(const void *p) { return *((MemCtx *const *)p - 1); }
