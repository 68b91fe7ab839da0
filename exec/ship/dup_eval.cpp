// Deep copy of a compiled expression (see dup_eval.h).
#include "exec/ship/dup_eval.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"

namespace {

Eval *dup(MemCtx *mem, const Eval *e, bool stage);

template <class T>
T *dup_node(MemCtx *mem, const Eval *e) {
  auto *n = (T *)mc_alloc0(mem, sizeof(T));
  memcpy((void *)n, (const void *)e, sizeof(T));
  return n;
}

Eval **dup_arr(MemCtx *mem, Eval *const *args, int32_t n, bool stage) {
  if (!args || n <= 0) return nullptr;
  auto **out = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)n));
  for (int32_t i = 0; i < n; ++i) out[i] = dup(mem, args[i], stage);
  return out;
}

Eval *dup(MemCtx *mem, const Eval *e, bool stage) {
  if (!e) return nullptr;
  auto dup_eval = [stage](MemCtx *m, const Eval *x) { return dup(m, x, stage); };
  auto dup_args = [stage](MemCtx *m, Eval *const *a, int32_t n) { return dup_arr(m, a, n, stage); };
  switch (e->kind) {
    case EV_FIELD: {
      auto *n = dup_node<EvField>(mem, e);
      n->def = dup_eval(mem, n->def);
      return n;
    }
    case EV_KEY_COL: return dup_node<EvKeyCol>(mem, e);
    case EV_NEW_COL:
    case EV_OLD_COL: return dup_node<EvTrigCol>(mem, e);
    case EV_PRIOR_COL:
    case EV_LTREE_COL:
    case EV_CONNECT_ROOT: return dup_node<EvTreeCol>(mem, e);
    case EV_CONNECT_PATH: {
      auto *n = dup_node<EvConnectPath>(mem, e);
      eval_copy_const(mem, &n->sep, &static_cast<const EvConnectPath *>(e)->sep);
      return n;
    }
    case EV_SCAN_DATA: {
      auto *d = static_cast<const EvScanData *>(e);
      // A RANGE bound's stand-in (no operator) stays one.
      if (stage && d->scan)
        return make_row_img_col(mem, (int16_t)d->scan->input_side, d->col, e->type);
      return dup_node<EvScanData>(mem, e);
    }
    case EV_ROW_IMG_COL: return dup_node<EvRowImgCol>(mem, e);
    case EV_FUNCALL: {
      auto *n = dup_node<EvFuncall>(mem, e);
      n->args = dup_args(mem, n->args, n->argc);
      return n;
    }
    case EV_CAST: {
      auto *n = dup_node<EvCast>(mem, e);
      n->arg = dup_eval(mem, n->arg);
      if (n->fmt) {
        size_t len = strlen(n->fmt) + 1;
        char *f = (char *)mc_alloc(mem, (uint32_t)len);
        memcpy(f, n->fmt, len);
        n->fmt = f;
      }
      return n;
    }
    case EV_OPER: {
      auto *n = dup_node<EvOper>(mem, e);
      n->left = dup_eval(mem, n->left);
      n->right = dup_eval(mem, n->right);
      n->third = dup_eval(mem, n->third);
      return n;
    }
    case EV_IS_NULL:
    case EV_NOT_NULL:
    case EV_NOT: {
      auto *n = dup_node<EvUnary>(mem, e);
      n->arg = dup_eval(mem, n->arg);
      return n;
    }
    case EV_AND:
    case EV_OR: {
      auto *n = dup_node<EvBool2>(mem, e);
      n->left = dup_eval(mem, n->left);
      n->right = dup_eval(mem, n->right);
      return n;
    }
    case EV_MAX2:
    case EV_MIN2: {
      auto *n = dup_node<EvMinMax2>(mem, e);
      n->first = dup_eval(mem, n->first);
      n->second = dup_eval(mem, n->second);
      return n;
    }
    case EV_LEAST:
    case EV_GREATEST: {
      auto *n = dup_node<EvLeastGreatest>(mem, e);
      n->args = dup_args(mem, n->args, n->argc);
      return n;
    }
    case EV_CASE: {
      auto *n = dup_node<EvCase>(mem, e);
      EvWhen **tail = &n->when;
      for (const EvWhen *w = static_cast<const EvCase *>(e)->when; w; w = w->next) {
        auto *c = (EvWhen *)mc_alloc0(mem, sizeof(EvWhen));
        c->cond = dup_eval(mem, w->cond);
        c->result = dup_eval(mem, w->result);
        *tail = c;
        tail = &c->next;
      }
      *tail = nullptr;
      n->els = dup_eval(mem, n->els);
      return n;
    }
    case EV_NVL: {
      auto *n = dup_node<EvNvl>(mem, e);
      n->tested = dup_eval(mem, n->tested);
      n->repl = dup_eval(mem, n->repl);
      n->third = dup_eval(mem, n->third);
      return n;
    }
    case EV_CONST: {
      auto *n = dup_node<EvConst>(mem, e);
      eval_copy_const(mem, &n->val, &static_cast<const EvConst *>(e)->val);
      return n;
    }
    case EV_IN: {
      auto *src = static_cast<const EvIn *>(e);
      auto *n = dup_node<EvIn>(mem, e);
      n->arg = dup_eval(mem, n->arg);
      n->buckets = nullptr;
      if (src->buckets && src->bucket_num > 0) {
        // Same bucket count, so every value keeps its bucket.
        n->buckets = (EvInCell **)mc_alloc0(mem, (uint32_t)(sizeof(EvInCell *) * src->bucket_num));
        for (uint32_t b = 0; b < src->bucket_num; ++b) {
          EvInCell **tail = &n->buckets[b];
          for (const EvInCell *c = src->buckets[b]; c; c = c->next) {
            auto *d = (EvInCell *)mc_alloc0(mem, sizeof(EvInCell));
            eval_copy_const(mem, &d->val, &c->val);
            *tail = d;
            tail = &d->next;
          }
        }
      }
      return n;
    }
    case EV_VIN: {
      auto *src = static_cast<const EvVIn *>(e);
      auto *n = dup_node<EvVIn>(mem, e);
      n->tested = dup_args(mem, src->tested, src->n);
      if (src->cmps && src->n > 0) {
        n->cmps = (CmpFunc *)mc_alloc(mem, (uint32_t)(sizeof(CmpFunc) * (size_t)src->n));
        memcpy(n->cmps, src->cmps, sizeof(CmpFunc) * (size_t)src->n);
      }
      n->rows = nullptr;
      if (src->rows && src->m > 0) {
        n->rows = (Eval ***)mc_alloc0(mem, (uint32_t)(sizeof(Eval **) * (size_t)src->m));
        for (int32_t r = 0; r < src->m; ++r) n->rows[r] = dup_args(mem, src->rows[r], src->n);
      }
      return n;
    }
    case EV_GROUPING:
    case EV_GROUPING_ID: {
      auto *src = static_cast<const EvGrouping *>(e);
      auto *n = dup_node<EvGrouping>(mem, e);
      n->arg = dup_eval(mem, n->arg);
      if (src->arg_bits && src->arg_num > 0) {
        auto *bits = (uint32_t *)mc_alloc(mem, (uint32_t)(sizeof(uint32_t) * (size_t)src->arg_num));
        memcpy(bits, src->arg_bits, sizeof(uint32_t) * (size_t)src->arg_num);
        n->arg_bits = bits;
      }
      return n;
    }
    // What a stage's sender computes in place travels as it is.
    default: return stage ? const_cast<Eval *>(e) : nullptr;
  }
}

}  // namespace

Eval *dup_eval(MemCtx *mem, const Eval *e) { return dup(mem, e, false); }

Eval *dup_eval_for_stage(MemCtx *mem, const Eval *e) { return dup(mem, e, true); }
