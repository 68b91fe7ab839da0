// Session variables: the list on the session record and its name match.
#include "net/sess_vars.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The stored name has exactly the given bytes (up to a NUL in them).
bool name_match(const char *stored, const char *name, int len) {
  int i = 0;
  for (; i < len && name[i]; ++i)
    if (!stored[i] || upper(stored[i]) != upper(name[i])) return false;
  return stored[i] == 0;
}

SessVar *&head_of(DBC *s) { return *reinterpret_cast<SessVar **>(&s->sess_vars); }

void free_record(SessVar *v) {
  if (v->name) mc_free(mc_owner(v->name), v->name);
  var_release(&v->val);
  mc_free(mc_owner(v), v);
}

DBC *hook_session() {
  DBC *s = curr_dbc();
  // Internal work without a session has no variables to keep.
  if (!s) zm_raise(ERROR, ERR_NO_SUPPORT);
  return s;
}

}  // namespace

SessVar *get_session_var(DBC *s, const char *name, int len) {
  if (!name) return nullptr;
  for (SessVar *v = head_of(s); v; v = v->next)
    if (v->name && name_match(v->name, name, len)) return v;
  return nullptr;
}

SessVar *create_session_var(DBC *s, const char *name, int len) {
  if (SessVar *v = get_session_var(s, name, len)) {
    v->kind = 0;
    var_release(&v->val);
    return v;
  }
  auto *v = (SessVar *)mc_alloc0(s->mem, sizeof(SessVar));
  if (name) {
    // The record goes back when the name cannot be had: the list stays.
    try {
      v->name = (char *)mc_alloc0(s->mem, (uint32_t)len + 2);
    } catch (...) {
      mc_free(s->mem, v);
      throw;
    }
    memcpy(v->name, name, (size_t)len);
  }
  v->next = head_of(s);
  head_of(s) = v;
  return v;
}

void del_all_session_var(DBC *s) {
  while (SessVar *v = head_of(s)) {
    head_of(s) = v->next;
    free_record(v);
  }
}

int del_session_var(DBC *s, const char *name, int len) {
  if (!name) return 0;
  for (SessVar **at = &head_of(s); *at; at = &(*at)->next) {
    SessVar *v = *at;
    if (!v->name || !name_match(v->name, name, len)) continue;
    *at = v->next;
    free_record(v);
    return 1;
  }
  return 0;
}

void install_sess_var_hooks() {
  static const SessVarHooks hooks = {
      [](const char *name, int len) { return get_session_var(hook_session(), name, len); },
      [](const char *name, int len) { return create_session_var(hook_session(), name, len); },
      [] { del_all_session_var(hook_session()); },
      []() -> MemCtx * { return hook_session()->mem; },
      [](const char *ns, const char *attr) -> const char * {
        SessCtxEntry *e = get_session_context(hook_session(), ns, attr);
        return e ? e->value : nullptr;
      },
  };
  set_sess_var_hooks(&hooks);
}
