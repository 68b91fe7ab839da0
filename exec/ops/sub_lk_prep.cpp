// Preparing a sub-query link (sub_lk.h): the one run of an uncorrelated or
// decorrelated sub-query that leaves a decided answer, a kept row, the
// rows with NULLs or a hash table for every later evaluation.
//
//   mode 0        decided answer (kinds 0, 1, 2, 8) or the one row (6, 7; 892)
//   modes 1, 2    least or greatest row, rows with NULLs
//   mode 3        the one row (960 on a second)
//   modes 4, 5    the one distinct row and the rows with NULLs, or an
//                 answer decided at the second distinct row (plan stopped)
//   modes 6, 7    a hash table over the leading key columns; rows with a
//                 NULL key go to the null-row list
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/sub_lk_int.h"
#include "exec/scan.h"
#include "storage/heap/row_image.h"

namespace {

constexpr int E_MANY_ROWS = 892;
constexpr int E_SGA_SHORT = 1040;

void push_null_row(SubLkState *s, ZMVar *cells, int n) {
  int data;
  int len = hash_image_len(cells, n, &data);
  auto *e = (HashRow *)mc_alloc(curr_mem(), (uint32_t)(HASH_ROW_HEAD + len));
  build_srow(cells, n, (SRow *)hrow_srow(e), len - data, data);
  hrow_set_hash(e, 0);
  // Kept in arrival order is not needed: every null row is compared.
  hrow_set_next(e, s->null_rows);
  s->null_rows = e;
}

// A hash row: the first 2,000 from the link's own context, later ones from
// SGA work memory; null when the SGA refuses.
HashRow *new_hash_row(SubLkState *s, int64_t nth, int len) {
  if (nth < HASH_MEM_ROWS) {
    if (!s->small) s->small = create_link_mem(curr_mem(), false);
    return (HashRow *)mc_alloc(s->small, (uint32_t)(HASH_ROW_HEAD + len));
  }
  if (!s->sga_ready) {
    init_sga_ctl(s->sga, curr_mem());
    s->sga_ready = 1;
  }
  return (HashRow *)alloc_sga_mem(s->sga, (uint32_t)(HASH_ROW_HEAD + len));
}

void build_hash_table(SubLkState *s, HashRow *chain, int64_t count) {
  uint32_t n = hash_bucket_num(count);
  s->buckets = (HashRow **)mc_alloc0(curr_mem(), (uint32_t)(n * sizeof(HashRow *)));
  s->bucket_num = n;
  while (chain) {
    HashRow *next = hrow_next(chain);
    HashRow *&b = s->buckets[hash_bucket(hrow_hash(chain), n)];
    hrow_set_next(chain, b);
    b = chain;
    chain = next;
  }
}

// Stops the plan and raises `no` (the plan must not stay begun).
[[noreturn]] void stop_and_raise(Scan *sub, char *frame, int no) {
  sub->stop(frame);
  zm_raise(ERROR, no);
  __builtin_unreachable();
}

// The row of every target's value, for a link without a plan.
void prepare_bare(SubLk *l, SubLkState *s, char *frame) {
  for (int i = 0; i < l->target_num; ++i) compute_expr(l->targets[i], &s->tvals[i], frame);
  s->kept = sublk_image(s->tvals, l->target_num);
  s->any_rows = 1;
}

// Whether two rows without NULLs in their compared columns differ there.
bool rows_differ(SubLk *l, const uint8_t *a, const uint8_t *b) {
  for (int k = 0; k < l->cmp_num; ++k) {
    const uint8_t *pa, *pb;
    int la, lb;
    srow_field(a, l->positions[k], &pa, &la);
    srow_field(b, l->positions[k], &pb, &lb);
    if (sublk_cmp(l->cmps[k], pa, la, pb, lb) != 0) return true;
  }
  return false;
}

// rec_cmp_row: the row's compared columns against a stored row.
int rec_cmp_row(SubLk *l, SubLkState *s, const uint8_t *row) {
  for (int i = 0; i < l->cmp_num; ++i) {
    int p = l->positions[i];
    const uint8_t *d;
    int len;
    srow_field(row, p, &d, &len);
    ZMVar *v = var_deref(&s->tvals[p]);
    int c = sublk_cmp(l->cmps[i], var_ptr(v), (int)var_len(v), d, len);
    if (c) return c;
  }
  return 0;
}

bool compared_null(SubLk *l, SubLkState *s) {
  for (int i = 0; i < l->cmp_num; ++i)
    if (var_is_null(&s->tvals[l->positions[i]])) return true;
  return false;
}

void prepare_plan(SubLk *l, SubLkState *s, char *frame) {
  Scan *sub = l->sub;
  int n = l->target_num;
  sub->init(frame);
  HashRow *chain = nullptr;
  int64_t hashed = 0;
  int64_t rows = 0;
  bool begun = sub->begin(frame);
  while (begun && sub->next(frame)) {
    ++rows;
    s->any_rows = 1;
    switch (l->mode) {
      case 0:
        switch (l->link_kind) {
          case SLK_EXISTS: s->decided = 1; break;
          case SLK_NOT_EXISTS: s->decided = -1; break;
          case SLK_ONE_EXISTS:
            if (rows > 1) stop_and_raise(sub, frame, E_SECOND_ROW);
            s->decided = 1;
            continue;
          case SLK_UNIQUE:
            s->decided = rows > 1 ? -1 : 1;
            continue;
          default:
            if (rows > 1) stop_and_raise(sub, frame, E_MANY_ROWS);
            sublk_eval_targets(l, s, frame, 0);
            s->kept = sublk_image(s->tvals, n);
            continue;
        }
        break;  // the answer is decided by the first row
      case 1:
      case 2:
        sublk_eval_targets(l, s, frame, 0);
        if (compared_null(l, s)) {
          push_null_row(s, s->tvals, n);
        } else if (!s->kept) {
          s->kept = sublk_image(s->tvals, n);
        } else {
          int c = rec_cmp_row(l, s, s->kept);
          if ((l->mode == 1 && c < 0) || (l->mode == 2 && c > 0)) {
            mc_free(mc_owner(s->kept), (void *)s->kept);
            s->kept = sublk_image(s->tvals, n);
          }
        }
        continue;
      case 3:
        if (rows > 1) stop_and_raise(sub, frame, E_SECOND_ROW);
        sublk_eval_targets(l, s, frame, 0);
        s->kept = sublk_image(s->tvals, n);
        continue;
      case 4:
      case 5: {
        sublk_eval_targets(l, s, frame, 0);
        if (compared_null(l, s)) {
          push_null_row(s, s->tvals, n);
          continue;
        }
        uint8_t *img = sublk_image(s->tvals, n);
        if (!s->kept) {
          s->kept = img;
          continue;
        }
        bool differ = rows_differ(l, s->kept, img);
        mc_free(mc_owner(img), img);
        if (!differ) continue;
        s->decided = l->mode == 4 ? -1 : 1;
        break;
      }
      default: {  // 6, 7
        sublk_eval_targets(l, s, frame, 0);
        bool null_key = false;
        int32_t h = 0;
        for (int i = 0; i < l->key_num; ++i) {
          if (var_is_null(&s->tvals[i])) null_key = true;
          h = hash_key_cell(h, &s->tvals[i], sublk_num_key(l->targets[i]), false);
        }
        if (null_key) {
          push_null_row(s, s->tvals, n);
          continue;
        }
        int data;
        int len = hash_image_len(s->tvals, n, &data);
        if (len > ROW_MAX_LEN) stop_and_raise(sub, frame, ERR_REC_LEN);
        HashRow *e = new_hash_row(s, hashed, len);
        if (!e) stop_and_raise(sub, frame, E_SGA_SHORT);
        build_srow(s->tvals, n, (SRow *)hrow_srow(e), len - data, data);
        hrow_set_hash(e, h);
        hrow_set_next(e, chain);
        chain = e;
        ++hashed;
        continue;
      }
    }
    break;  // decided: read no further
  }
  sub->stop(frame);
  if (l->mode == 0 && rows == 0) {
    if (l->link_kind == SLK_EXISTS || l->link_kind == SLK_ONE_EXISTS) s->decided = -1;
    if (l->link_kind == SLK_NOT_EXISTS || l->link_kind == SLK_UNIQUE) s->decided = 1;
  }
  if (l->mode == 6 || l->mode == 7) build_hash_table(s, chain, hashed);
}

}  // namespace

uint8_t *sublk_image(ZMVar *cells, int n) {
  int data;
  int len = hash_image_len(cells, n, &data);
  if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_REC_LEN);
  auto *img = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
  build_srow(cells, n, (SRow *)img, len - data, data);
  return img;
}

void sublk_prepare(SubLk *l, char *frame) {
  SubLkState *s = sublk_state(l, frame);
  if (s->prepared) return;
  sublk_cells(l, s);
  s->null_rows = nullptr;
  s->kept = nullptr;
  s->decided = 0;
  s->any_rows = 0;
  SubLkRowCtx keep;
  try {
    if (l->sub)
      prepare_plan(l, s, frame);
    else
      prepare_bare(l, s, frame);
  } catch (...) {
    sublk_pause(l, frame);
    throw;
  }
  s->prepared = 1;
}

void sublk_pause(SubLk *l, char *frame) {
  SubLkState *s = sublk_state(l, frame);
  if (s->sga_ready) free_sga_mems(s->sga);
  if (s->small) {
    s->small->clear(s->small);
    mc_free(mc_owner(s->small), s->small);
    s->small = nullptr;
  }
  if (s->buckets) mc_free(mc_owner(s->buckets), s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
  s->kept = nullptr;
  s->prepared = 0;
}

void sublk_end(SubLk *l, char *frame) {
  sublk_pause(l, frame);
  SubLkState *s = sublk_state(l, frame);
  if (!s->memo) return;
  for (uint32_t b = 0; b < SUBLK_MEMO_BUCKETS; ++b)
    for (HashRow *e = s->memo[b], *nx; e; e = nx) {
      nx = hrow_next(e);
      mc_free(mc_owner(e), e);
    }
  mc_free(mc_owner(s->memo), s->memo);
  s->memo = nullptr;
}
