/*
 * Passes both operators straight to their PlHooks slots, looked up again on each call, so hooks
 * may be installed late.
 */
#include "types/udt_ops.h"

#include "types/late_hooks.h"
#include "types/not_impl.h"

void udt_e_cmp(ZMVar *args, ZMVar *res) {
  const PlHooks *h = pl_hooks();
  if (!h || !h->udt_e_cmp) type_not_impl("udt_e_cmp");
  h->udt_e_cmp(args, res);
}

void udt_ne_cmp(ZMVar *args, ZMVar *res) {
  const PlHooks *h = pl_hooks();
  if (!h || !h->udt_ne_cmp) type_not_impl("udt_ne_cmp");
  h->udt_ne_cmp(args, res);
}
