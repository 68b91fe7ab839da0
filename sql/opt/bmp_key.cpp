// Bitmap index keys: comparisons and BETWEEN bound one index's leading
// key columns, IN lists give one equality per value, AND / OR / AND NOT
// combine the sides' key trees. The scan's filter keeps every condition,
// so a tree need only cover the rows the condition allows.
#include "sql/opt/bkey.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/tab_stats.h"

using namespace opt;

namespace {

// Counting stops at the first column with neither bound: bounds on columns 0 and 2 alone give 1.
// The last slot is not a key column, hence `slots - 1`.
int bmp_key_count(const BKey *k) {
  int n = 0;
  while (n < k->slots - 1 && (k->bounds[n].low || k->bounds[n].high)) n++;
  return n;
}

// `keys` stays null from the zero-filled node, which is how is_valid_bmp_key tells an operator
// node from a list of keys.
KeyList *bmp_op_node(char op, void *l, void *r) {
  auto *k = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
  k->op = op;
  k->left = l;
  k->right = r;
  return k;
}

}  // namespace

void *get_bmpscan_ikeys(RTable *r, List *idxs, Expr *cond) {
  if (!cond || !idxs) return nullptr;
  switch ((int)cond->tag) {
    case T_ExprOp:
    case T_ExprBetween:
      // The first index whose leading column gets a bound wins; later indexes are not compared
      // with it.
      for (List *c = idxs; c; c = c->next) {
        auto *ix = (Index *)lfirst(c);
        BKey *k = make_bkey(ix);
        get_btscan_ikey(r, ix, cond, k, true, false);
        k->count = bmp_key_count(k);
        if (k->count > 0) return k;
      }
      return nullptr;
    case T_ExprAnd: {
      auto *a = (ExprBool *)cond;
      bool ln = a->left && a->left->tag == T_ExprNot, rn = a->right && a->right->tag == T_ExprNot;
      // Two negated sides leave no positive row set to subtract from.
      if (ln && rn) return nullptr;
      if (ln || rn) {
        Expr *s = ln ? a->right : a->left;
        Expr *n = ((ExprNot *)(ln ? a->left : a->right))->arg;
        void *sk = get_bmpscan_ikeys(r, idxs, s);
        if (!sk) return nullptr;
        void *nk = get_bmpscan_ikeys(r, idxs, n);
        return nk ? bmp_op_node('-', sk, nk) : sk;
      }
      void *l = get_bmpscan_ikeys(r, idxs, a->left);
      void *rr = get_bmpscan_ikeys(r, idxs, a->right);
      if (l && rr) return bmp_op_node('&', l, rr);
      // One side's key is enough for an AND, as it covers a superset of the rows and the filter
      // checks the other side.
      return l ? l : rr;
    }
    case T_ExprOr: {
      auto *o = (ExprBool *)cond;
      void *l = get_bmpscan_ikeys(r, idxs, o->left);
      // An OR needs keys for both sides, because one alone would miss rows that only the other
      // side allows. The right side is not tried once the left fails.
      void *rr = l ? get_bmpscan_ikeys(r, idxs, o->right) : nullptr;
      return l && rr ? bmp_op_node('|', l, rr) : nullptr;
    }
    case T_ExprIn: {
      auto *in = (ExprIn *)cond;
      if (in->negated || !in->values) return nullptr;
      for (List *c = idxs; c; c = c->next) {
        auto *ix = (Index *)lfirst(c);
        if (!is_idx_key_expr(ix, in->x, r)) continue;
        List *keys = nullptr;
        for (List *v = in->values; v; v = v->next) {
          BKey *k = make_bkey(ix);
          // The same pointer in both bounds marks an equality, so x IN (3, 7) gives two keys, 3..3
          // and 7..7, read as a union.
          k->bounds[0].low = k->bounds[0].high = (Expr *)lfirst(v);
          k->count = 1;
          keys = lappend(keys, k);
        }
        // A single value needs no list node and is returned as a bare BKey.
        if (!keys->next) return lfirst(keys);
        auto *kl = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
        kl->keys = keys;
        return kl;
      }
      return nullptr;
    }
    default: return nullptr;
  }
}

// The whole tree must be valid: one unusable key, or a null operand under an operator node,
// rejects it all.
bool is_valid_bmp_key(void *key) {
  if (!key) return false;
  if (node_tag(key) == T_BKey) return ((BKey *)key)->count > 0;
  if (node_tag(key) != T_KeyList) return false;
  auto *k = (KeyList *)key;
  if (k->keys) {
    for (List *c = k->keys; c; c = c->next)
      if (!is_valid_bmp_key(lfirst(c))) return false;
    return true;
  }
  return is_valid_bmp_key(k->left) && is_valid_bmp_key(k->right);
}
