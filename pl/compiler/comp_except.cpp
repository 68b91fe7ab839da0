// Exception names: user exception declarations and the number a name
// stands for. A system error's symbolic name always wins over a user
// exception of the same name; user exceptions are numbered above 50000.
#include "base/err.h"
#include "pl/compiler/comp_int.h"

namespace {

constexpr int32_t kUserExceptBase = 50000;

ExceptionDef *find_user_except(Compiler *c, const char *name) {
  for (List *l = c->exceptions; l; l = l->next) {
    auto *e = (ExceptionDef *)lfirst(l);
    if (e->exc_name && pl_name_eq(e->exc_name, name)) return e;
  }
  return nullptr;
}

}  // namespace

int32_t get_except_id(Compiler *c, const char *name) {
  if (const ErrInfo *row = get_sys_err_info(name)) return row->code;
  if (ExceptionDef *e = find_user_except(c, name)) return e->err_no;
  return -1;
}

List *compile_exception_def(Compiler *c, ExceptionDef *def) {
  // The grammar keeps -1 for a declaration without a number.
  bool numbered = def->err_no >= 0;
  if (numbered && def->err_no <= kUserExceptBase) {
    add_parse_error(CE_EXC_NO_LOW, kUserExceptBase);
    return c->exceptions;
  }
  if (get_sys_err_info(def->exc_name)) {
    add_parse_error(CE_EXC_SYS_NAME, def->exc_name);
    return c->exceptions;
  }
  int32_t top = kUserExceptBase;
  for (List *l = c->exceptions; l; l = l->next) {
    auto *e = (ExceptionDef *)lfirst(l);
    if (pl_name_eq(e->exc_name, def->exc_name)) {
      add_parse_error(CE_EXC_DUP, def->exc_name);
      return c->exceptions;
    }
    if (numbered && e->err_no == def->err_no) {
      add_parse_error(CE_EXC_NO_USED, def->err_no);
      return c->exceptions;
    }
    if (e->err_no > top) top = e->err_no;
  }
  if (!numbered) def->err_no = top + 1;
  c->exceptions = lappend(c->exceptions, def);
  return c->exceptions;
}

void compile_exception(Compiler *c, List *handlers) {
  int32_t n = length(handlers);
  emit_word(c, n);
  int32_t pair = c->code_count;
  for (int32_t i = 0; i < 2 * n; ++i) emit_word(c, 0);
  List *ends = nullptr;  // the GOTO of each handler, to the section's end
  auto compile_handler = [&](ExceptionHandler *h, int32_t number) {
    c->code[pair++] = number;
    c->code[pair++] = c->code_count;
    compile_stmt_list(c, h->stmts);
    emit_op(c, OP_GOTO, {0, 0});
    ends = add_write_back(ends, nullptr, WB_JUMP, c->code_count - 2);
  };
  ExceptionHandler *others = nullptr;
  for (List *l = handlers; l; l = l->next) {
    auto *h = (ExceptionHandler *)lfirst(l);
    set_src_pos(h);
    if (h->err_no == 0 && h->exc_name && pl_name_eq(h->exc_name, "OTHERS")) {
      others = h;
      continue;
    }
    if (h->err_no == 0 && !h->exc_name) {
      // A FINALLY part: no exception chooses it.
      add_parse_error(ERR_NO_SUPPORT);
      continue;
    }
    if (h->err_no == 0) {
      int32_t id = get_except_id(c, h->exc_name);
      if (id == -1) {
        add_parse_error(CE_EXC_UNDEFINED, h->exc_name);
        others = nullptr;
        break;
      }
      h->err_no = id;
    }
    compile_handler(h, h->err_no);
  }
  if (others) {
    set_src_pos(others);
    compile_handler(others, EXCEPT_OTHERS);
  }
  clear_src_pos();
  for (List *l = ends; l; l = l->next) patch_word(c, ((WriteBack *)lfirst(l))->slot, c->code_count);
  freeListD(ends);
  emit_op(c, OP_CLR_EX);
}
