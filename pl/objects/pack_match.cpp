/*
 * Scores how well a call's arguments fit each overload of a package member and picks the best one.
 * The search filters the members by name, and the list matcher adds up one type score per
 * argument, where a single misfit rejects the whole candidate. The matcher reads an argument's
 * x_word as a type, so lists that come from query analysis must pass through typed_args first.
 */
#include "pl/objects/pack_match.h"

#include <strings.h>

#include <cstring>

#include "base/setup.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/query_nodes.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kExact = 100, kNullArg = 50, kNoFit = -1;

bool pm_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

const TType *arg_type(const RParam *a) { return (const TType *)(intptr_t)a->x_word; }

}  // namespace

int32_t type_match_core(const TType *arg, const TType *param) {
  if (is_same_type(arg, param) || param->type_id == arg->base_type || param->type_id == arg->type_id) return kExact;
  if (arg->type_id == TID_NULL) return kNullArg;
  int rank = get_conver_core(arg, param);
  return rank > 0 ? rank : kNoFit;
}

int32_t compute_param_match_core(List *fparams, List *rparams) {
  // Lets a member without parameters win a call without arguments: it scores 100, while an
  // overload whose parameters all have defaults scores 1.
  if (!fparams && !rparams) return kExact;
  if (length(rparams) > length(fparams)) return kNoFit;
  // Starting at 1 keeps a call that relies on defaults alone above the 0 a candidate must beat.
  // Two arguments, one exact and one NULL, give 1 + 100 + 50 = 151.
  int32_t score = 1;
  auto *first = rparams ? (const RParam *)lfirst(rparams) : nullptr;
  if (first && first->name) {
    // The pass over the parameters below would not notice an argument whose name matches none of
    // them, so that is checked here first. An unnamed argument after a named one fails here too.
    for (List *a = rparams; a; a = a->next) {
      auto *r = (const RParam *)lfirst(a);
      bool names_one = false;
      for (List *f = fparams; f && !names_one; f = f->next)
        names_one = pm_name_eq(((const FParam *)lfirst(f))->name, r->name);
      if (!names_one) return kNoFit;
    }
    for (List *f = fparams; f; f = f->next) {
      auto *fp = (const FParam *)lfirst(f);
      const RParam *hit = nullptr;
      for (List *a = rparams; a && !hit; a = a->next)
        if (pm_name_eq(fp->name, ((const RParam *)lfirst(a))->name)) hit = (const RParam *)lfirst(a);
      if (!hit) {
        if (!fp->def_val) return kNoFit;
        continue;
      }
      if (!fp->type || !arg_type(hit)) return kNoFit;
      int32_t s = type_match_core(arg_type(hit), fp->type);
      if (s < 0) return kNoFit;
      score += s;
    }
    return score;
  }
  List *f = fparams, *a = rparams;
  for (; f && a; f = f->next, a = a->next) {
    auto *fp = (const FParam *)lfirst(f);
    const TType *t = arg_type((const RParam *)lfirst(a));
    if (!fp->type || !t) return kNoFit;
    int32_t s = type_match_core(t, fp->type);
    if (s < 0) return kNoFit;
    score += s;
  }
  for (; f; f = f->next)
    if (!((const FParam *)lfirst(f))->def_val) return kNoFit;
  return score;
}

Procedure *get_pack_member_proc(const PLPackage *pack, const char *name, List *rparams, bool kind0_only) {
  Procedure *best = nullptr;
  int32_t best_score = 0;
  for (List *l = pack ? pack->members : nullptr; l; l = l->next) {
    auto *p = (Procedure *)lfirst(l);
    if (!pm_name_eq(p->name, name) || (kind0_only && p->member_kind != 0)) continue;
    int32_t s = compute_param_match_core(p->params, rparams);
    // The strict comparison from 0 both shuts out the -1 of a misfit and keeps the earlier member
    // on a tie.
    if (s > best_score) {
      best = p;
      best_score = s;
    }
  }
  return best;
}

List *typed_args(List *analysed) {
  List *out = nullptr;
  for (List *l = analysed; l; l = l->next) {
    auto *r = (const RParam *)lfirst(l);
    auto *e = (const Expr *)(intptr_t)r->x_word;
    // New nodes are made because the analysed list still needs its Expr pointers. An argument
    // without an Expr gets a null type, which the matcher rejects.
    auto *t = make_node<RParam>();
    t->name = r->name;
    t->x_word = (int64_t)(intptr_t)(e ? e->type : nullptr);
    t->x_int1 = r->x_int1;
    t->expr = r->expr;
    out = lappend(out, t);
  }
  return out;
}
