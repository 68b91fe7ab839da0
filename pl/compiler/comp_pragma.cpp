// Pragmas of a routine's declarations (names compared without regard to
// case): AUTONOMOUS_TRANSACTION (or AUTONOMOUS) makes the routine run in a
// transaction of its own; EXCEPTION_INIT(e, n) gives the declared user
// exception e the number n, in the top routine only; every other pragma
// (DEPRECATE, INLINE, SERIALLY_REUSABLE, UDF, ...) is accepted and makes
// no code.
#include <strings.h>

#include "base/err.h"
#include "pl/compiler/comp_int.h"

namespace {

constexpr int32_t kExcInitMax = 99999;

void exception_init(Compiler *c, const PragmaDef *p) {
  // The grammar gives EXCEPTION_INIT(name, number) one argument node
  // holding both; any other argument list is malformed.
  auto *arg = p->args ? (Node *)lfirst(p->args) : nullptr;
  if (length(p->args) != 1 || !is_a(arg, T_ExceptionHandler)) zm_raise(ERROR, CE_EXC_INIT_ARG);
  auto *init = (ExceptionHandler *)arg;
  if (init->err_no < 1 || init->err_no > kExcInitMax) zm_raise(ERROR, CE_EXC_INIT_NO);
  const char *name = init->exc_name ? init->exc_name : "";
  for (List *l = c->exceptions; l; l = l->next) {
    auto *e = (ExceptionDef *)lfirst(l);
    if (e->exc_name && pl_name_eq(e->exc_name, name)) {
      e->err_no = init->err_no;
      return;
    }
  }
  zm_raise(ERROR, CE_EXC_UNDECLARED, name);
}

}  // namespace

void compile_pragma(Compiler *c, ProcDef *def, PragmaDef *p, bool top) {
  if (!p->name) return;
  if (strcasecmp(p->name, "AUTONOMOUS_TRANSACTION") == 0 || strcasecmp(p->name, "AUTONOMOUS") == 0) {
    proc_state(def)->autonomous = true;
  } else if (strcasecmp(p->name, "EXCEPTION_INIT") == 0) {
    if (top) exception_init(c, p);
  }
}
