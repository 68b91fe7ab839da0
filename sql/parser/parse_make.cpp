// Parser driver hooks and the node-making functions shared by every part of
// the grammar: the syntax-error hook, the parser's stack memory, positions,
// texts, operator nodes, row comparisons and row NULL tests, and the
// ORDER BY / FOR UPDATE / LIMIT options of a SELECT.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "sql/parser/parse_actions.h"
#include "sql/parser/parser.h"

int psql_yyparse_run(List **result, LexInfo *lex);

// The result is stored only when the whole text was accepted; after a
// return of 1 or 2 the caller's list stays as it was given. The first
// token of a text follows no other (a parse that ended by an exception may
// have left its last token behind).
int psql_yyparse(List **result, LexInfo *lex) {
  if (Thd *thd = curr_thd) thd->last_token = 0;
  parse_errors_next_stmt();
  List *stmts = nullptr;
  int rc = psql_yyparse_run(&stmts, lex);
  if (rc == 0) *result = stmts;
  return rc;
}

void base_yyerror(LexInfo *lex, const char *msg) {
  if (Thd *thd = curr_thd) {
    thd->err_start_pos = (int32_t)(lex->token - lex->text);
    thd->err_end_pos = (int32_t)(lex->cursor - lex->text);
    thd->err_start_loc = (int32_t)lex->prev_cursor_loc;
    thd->err_end_loc = (int32_t)lex->prev_cursor_loc;
  }
  add_parse_error(1009, msg);
}

void *parse_stack_alloc(size_t size) {
  if (size > 0x7FFFFF00u) return nullptr;
  MemCtx *ctx = curr_mem();
  auto *block = (char *)ctx->alloc(ctx, (uint32_t)size + 8);
  if (!block) return nullptr;
  *(MemCtx **)block = ctx;
  return block + 8;
}

void parse_stack_free(void *p) {
  if (p) mc_free(mc_owner(p), p);
}

void set_pos(void *node, const PSQL_YYLTYPE &loc) {
  if (!node) return;
  auto *h = (ParseNode *)node;
  h->start_pos = (int32_t)loc.start_pos;
  h->end_pos = (int32_t)loc.end_pos;
  h->start_loc = (int32_t)loc.start_loc;
  h->end_loc = (int32_t)loc.end_loc;
}

void set_err_pos(const PSQL_YYLTYPE &loc) {
  Thd *thd = curr_thd;
  if (!thd) return;
  thd->err_start_pos = (int32_t)loc.start_pos;
  thd->err_end_pos = (int32_t)loc.end_pos;
  thd->err_start_loc = (int32_t)loc.start_loc;
  thd->err_end_loc = (int32_t)loc.end_loc;
}

char *pstrdup(const char *s) { return mc_strdup(curr_mem(), s); }

char *concat_text(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  auto *t = (char *)mc_alloc(curr_mem(), (uint32_t)(la + lb + 2));
  memcpy(t, a, la);
  memcpy(t + la, b, lb + 1);
  return t;
}

char *concat_texts(const List *parts) {
  if (parts && !parts->next) return (char *)parts->data.ptr;
  size_t len = 0;
  for (const List *c = parts; c; c = c->next) len += strlen((const char *)c->data.ptr);
  auto *t = (char *)mc_alloc(curr_mem(), (uint32_t)len + 2);
  char *p = t;
  for (const List *c = parts; c; c = c->next) {
    size_t n = strlen((const char *)c->data.ptr);
    memcpy(p, c->data.ptr, n);
    p += n;
  }
  *p = 0;
  return t;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;  // the lexer keeps hexadecimal digits only
}

}  // namespace

// Two digits a byte, in place; a lone last digit is dropped. A text that
// yields no byte stays as it is.
char *decode_hex_terminator(char *hex) {
  size_t n = 0;
  for (const char *p = hex; p[0] && p[1]; p += 2) {
    hex[n++] = (char)(hex_value(p[0]) << 4 | hex_value(p[1]));
  }
  if (n) hex[n] = 0;
  return hex;
}

A_Expr *makeA_Expr(int kind, const char *op, Node *lexpr, Node *rexpr) {
  auto *n = make_node<A_Expr>();
  n->kind = kind;
  n->op_name = const_cast<char *>(op);
  n->lexpr = lexpr;
  n->rexpr = rexpr;
  return n;
}

namespace {

// e1 TEST AND e2 TEST AND ..., left-deep: AND(AND(t1, t2), t3).
Node *row_null_test(List *exprs, int test_kind) {
  Node *acc = nullptr;
  for (List *c = exprs; c; c = c->next) {
    Node *t = (Node *)makeA_Expr(test_kind, nullptr, (Node *)c->data.ptr, nullptr);
    acc = acc ? (Node *)makeA_Expr(1, nullptr, acc, t) : t;
  }
  return acc;
}

}  // namespace

Node *makeRowIsNull(List *exprs) { return row_null_test(exprs, 4); }

// A row is NOT NULL when every element is: the tests are joined with AND,
// as SQL defines it (an OR would call (1, NULL) not null).
Node *makeRowNotNull(List *exprs) { return row_null_test(exprs, 5); }

// Element-wise row comparison. Built from the last pair backwards, without
// recursion, so that a row of any length cannot exhaust the C stack:
//   "="  : AND(rest, l = r)            "<>" : OR(rest, l <> r)
//   "<", "<=" : OR(l < r, AND(l = r, rest))
//   ">", ">=" : OR(l > r, AND(l = r, rest))
// The last pair carries the operator as written, earlier pairs its strict
// form. Rows of different length record 153 and use the shorter one.
Node *makeRowExpr(const char *op, List *left, List *right) {
  int nl = length(left), nr = length(right);
  if (nl != nr) add_parse_error(ERR_ROW_EXPR);
  int n = nl < nr ? nl : nr;
  enum { EQ, NE_, LESS, GREATER, OTHER } form;
  if (!strcmp(op, "="))
    form = EQ;
  else if (!strcmp(op, "<>"))
    form = NE_;
  else if (!strcmp(op, "<") || !strcmp(op, "<="))
    form = LESS;
  else if (!strcmp(op, ">") || !strcmp(op, ">="))
    form = GREATER;
  else
    form = OTHER;
  if (form == OTHER) {
    add_parse_error(ERR_ROW_EXPR_OP, op);
    return nullptr;
  }
  // Pairs into arrays so that they can be walked from the end.
  auto **ls = (Node **)mc_alloc(curr_mem(), (uint32_t)(n + 1) * sizeof(Node *));
  auto **rs = (Node **)mc_alloc(curr_mem(), (uint32_t)(n + 1) * sizeof(Node *));
  List *a = left, *b = right;
  for (int i = 0; i < n; ++i, a = a->next, b = b->next) {
    ls[i] = (Node *)a->data.ptr;
    rs[i] = (Node *)b->data.ptr;
  }
  Node *acc = nullptr;
  for (int i = n - 1; i >= 0; --i) {
    bool last = i == n - 1;
    Node *l = ls[i], *r = rs[i];
    switch (form) {
      case EQ:
      case NE_: {
        Node *cmp = (Node *)makeA_Expr(0, form == EQ ? "=" : "<>", l, r);
        acc = last ? cmp : (Node *)makeA_Expr(form == EQ ? 1 : 2, nullptr, acc, cmp);
        break;
      }
      default: {
        if (last) {
          acc = (Node *)makeA_Expr(0, op, l, r);
          break;
        }
        const char *strict = form == LESS ? "<" : ">";
        Node *eq_rest = (Node *)makeA_Expr(1, nullptr, (Node *)makeA_Expr(0, "=", l, r), acc);
        acc = (Node *)makeA_Expr(2, nullptr, (Node *)makeA_Expr(0, strict, l, r), eq_rest);
        break;
      }
    }
  }
  mc_free(curr_mem(), ls);
  mc_free(curr_mem(), rs);
  return acc;
}

// Sets each given part; a part the statement already has is reported
// first (136..139) and then replaced. The comma flag is always stored.
void insertSelectOptions(SelectStmt *stmt, List *sort, List *for_update, Node *offset,
                         Node *count, bool comma_form) {
  if (sort) {
    if (stmt->sort) add_parse_error(ERR_MULT_ORDER);
    stmt->sort = sort;
  }
  if (for_update) {
    if (stmt->for_update) add_parse_error(ERR_MULT_FOR_UPDATE);
    stmt->for_update = for_update;
  }
  if (offset) {
    if (stmt->limit_offset) add_parse_error(ERR_MULT_OFFSET);
    stmt->limit_offset = offset;
  }
  if (count) {
    if (stmt->limit_count) add_parse_error(ERR_MULT_LIMIT);
    stmt->limit_count = count;
  }
  stmt->limit_comma_form = comma_form;
}

// SELECT * FROM join.
SelectStmt *makeSelectStmt4JoinNode(Node *join) {
  auto *star = make_node<AliasClause>();
  star->alias_name = pstrdup("*");
  auto *target = make_node<TargetItem>();
  target->val = (Node *)star;
  auto *s = make_node<SelectStmt>();
  s->targets = lappend(nullptr, target);
  s->from = lappend(nullptr, join);
  return s;
}

bool exprIsGeoOp(const Node *node) {
  static const char *const kGeomOps[] = {
      "CONTAINS", "WITHIN",   "TOUCHES", "DISJOINT",  "OVERLAPS",    "CROSSES",   "INTERSECTS",
      "EQUALS",   "BCONTAINS", "BWITHIN", "BINTERSECTS", "BOVERLAPS", "ABOVE",    "UNDER",
      "LEFTOF",   "RIGHTOF",  "LOVERLAPS", "ROVERLAPS", "AOVERLAPS",   "UOVERLAPS"};
  if (!is_a(node, T_A_Expr)) return false;
  auto *e = (const A_Expr *)node;
  if (e->kind != 0 || !e->op_name) return false;
  for (const char *op : kGeomOps)
    if (!astricmp(e->op_name, op)) return true;
  return false;
}
