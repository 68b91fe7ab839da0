// The partitioning door (parti_if.h).
#include "catalog/parti/parti_if.h"

#include "base/err.h"

namespace {

PartiIf defaults() {
  PartiIf f{};
  f.eval_bound = [](const Table *, MemCtx *, const int32_t *, int32_t, Key *, const char *, bool) {
    zm_raise(ERROR, ERR_NO_SUPPORT);
  };
  return f;
}

PartiIf g_if = defaults();

}  // namespace

// A null eval_bound installs the raising default, not what an earlier call had set, so callers of
// parti_if() can call through the pointer without a null test.
void set_parti_if(const PartiIf &f) {
  PartiIf d = defaults();
  g_if.eval_bound = f.eval_bound ? f.eval_bound : d.eval_bound;
}

void reset_parti_if() { g_if = defaults(); }

const PartiIf &parti_if() { return g_if; }
PartiIf parti_if_defaults() { return defaults(); }
