// A string of the current memory context freed at scope end (catalog
// look-ups hand out such copies).
#pragma once

#include "base/mem_ctx.h"

struct CtxStr {
  char *p;
  explicit CtxStr(char *s) : p(s) {}
  ~CtxStr() {
    if (p) mc_free(mc_owner(p), p);
  }
  CtxStr(const CtxStr &) = delete;
  CtxStr &operator=(const CtxStr &) = delete;
  const char *c_str() const { return p ? p : ""; }
};
