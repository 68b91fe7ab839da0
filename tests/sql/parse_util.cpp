// Helpers of parse_util.h: the S-expression printer and the corpus splitter.
#include "parse_util.h"

#include <sstream>

namespace {

// Turns an expression tree into one line of text by recursive descent, and separately cuts a
// corpus text into statements. The tree walkers append to one shared string; sx picks the form by
// node tag and hands lists and name chains to sx_list and sx_ident, which call back into it for
// their elements, hence this early declaration. sexpr starts the walk with an empty string.
void sx(std::string &out, const void *n);

// A null list prints as [], so an empty list stays visible.
void sx_list(std::string &out, const List *l) {
  out += '[';
  for (const List *c = l; c; c = c->next) {
    if (c != l) out += ' ';
    sx(out, c->data.ptr);
  }
  out += ']';
}

// Follows the next chain: names are joined by dots, and a link of kind 5 adds call arguments to
// the name before it, giving F(1, 2).
void sx_ident(std::string &out, const Ident *id) {
  bool first = true;
  for (; id; id = (const Ident *)id->next) {
    if (id->kind == 5) {
      out += id->star ? "(*)" : "";
      if (!id->star) {
        out += '(';
        if (id->distinct) out += "DISTINCT ";
        for (const List *c = id->args; c; c = c->next) {
          if (c != id->args) out += ", ";
          sx(out, c->data.ptr);
        }
        out += ')';
      }
      continue;
    }
    if (!first) out += '.';
    // A parameter without a name prints its number, such as :3.
    if (id->kind == 6)
      out += id->name ? std::string(":") + id->name : ":" + std::to_string(id->param_no);
    else
      out += id->name ? id->name : "?";
    first = false;
  }
}

void sx(std::string &out, const void *n) {
  if (!n) {
    out += "null";
    return;
  }
  switch (node_tag(n)) {
    case T_A_Expr: {
      auto *e = (const A_Expr *)n;
      // Indexed by kind, which must lie in 0 to 5; kind 0 prints op_name instead.
      static const char *const kinds[] = {"", "AND", "OR", "NOT", "ISNULL", "NOTNULL"};
      out += '(';
      out += e->kind ? kinds[e->kind] : e->op_name;
      // An absent operand is skipped instead of printed as null, so unary forms come out as (NOT
      // A).
      if (e->lexpr) {
        out += ' ';
        sx(out, e->lexpr);
      }
      if (e->rexpr) {
        out += ' ';
        sx(out, e->rexpr);
      }
      out += ')';
      break;
    }
    case T_ConstExpr: {
      auto *c = (const ConstExpr *)n;
      switch (c->val.tag) {
        case T_Integer: out += std::to_string(c->val.val.ival); break;
        case T_Boolean:
          // 255 marks a null boolean and is tested first, since as a nonzero value it would print
          // TRUE.
          out += c->val.val.ival == 255 ? "BNULL" : c->val.val.ival ? "TRUE" : "FALSE";
          break;
        case T_Null: out += "NULL"; break;
        default: out += std::string("'") + c->val.val.str + "'"; break;
      }
      break;
    }
    case T_Ident: sx_ident(out, (const Ident *)n); break;
    case T_InList: {
      auto *e = (const InList *)n;
      out += e->negated ? "(NOTIN " : "(IN ";
      sx(out, e->expr);
      out += ' ';
      sx_list(out, e->values);
      out += ')';
      break;
    }
    case T_BetweenExpr: {
      auto *e = (const BetweenExpr *)n;
      out += e->negated ? "(NOTBETWEEN " : "(BETWEEN ";
      sx(out, e->expr);
      out += ' ';
      sx(out, e->low);
      out += ' ';
      sx(out, e->high);
      out += ')';
      break;
    }
    case T_CaseNode: {
      auto *e = (const CaseNode *)n;
      out += "(CASE";
      // Only a CASE with an operand has arg: CASE a WHEN 1 THEN 2 END prints (CASE A (WHEN 1 2)).
      if (e->arg) {
        out += ' ';
        sx(out, e->arg);
      }
      for (const List *c = e->whens; c; c = c->next) {
        auto *w = (const WhenClause *)c->data.ptr;
        out += " (WHEN ";
        sx(out, w->cond);
        out += ' ';
        sx(out, w->result);
        out += ')';
      }
      if (e->default_result) {
        out += " (ELSE ";
        sx(out, e->default_result);
        out += ')';
      }
      out += ')';
      break;
    }
    case T_CastExpr: {
      auto *e = (const CastExpr *)n;
      out += "(CAST ";
      sx(out, e->arg);
      out += ' ';
      // Length and precision are dropped, so casts to NUMERIC and NUMERIC(5,1) print alike.
      out += ((const Typenam *)e->type)->name ? ((const Typenam *)e->type)->name : "?";
      out += ')';
      break;
    }
    case T_SubqueryExpr: {
      auto *e = (const SubqueryExpr *)n;
      out += "(SUBLINK " + std::to_string(e->sub_type);
      if (e->op_name) out += std::string(" ") + e->op_name;
      if (e->lhs) {
        out += ' ';
        sx_list(out, e->lhs);
      }
      out += ')';
      break;
    }
    case T_PriorExpr:
      out += "(PRIOR ";
      sx(out, ((const PriorExpr *)n)->arg);
      out += ')';
      break;
    // Other nodes print their tag name without children.
    default: {
      const char *name = node_tag_name(node_tag(n));
      out += '<';
      out += name ? name : "?";
      out += '>';
    }
  }
}

}  // namespace

std::string sexpr(const void *node) {
  std::string out;
  sx(out, node);
  return out;
}

std::vector<std::string> split_statements(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, cur;
  while (std::getline(in, line)) {
    // Only a truly empty line separates; one holding spaces joins the block.
    if (line.empty()) {
      // Skips runs of blank lines without adding empty statements.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    if (!cur.empty()) cur += '\n';
    cur += line;
  }
  // Keeps a last block that no blank line follows.
  if (!cur.empty()) out.push_back(cur);
  return out;
}
