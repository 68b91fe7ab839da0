// The scope stack: pushes and their guard, declaration lookup by name,
// labels and loop labels. Scope entries are the nodes that opened them:
// ProcDef, StmtBlock, LoopStmt, ForStmt, ForallStmt.
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "base/setup.h"
#include "pl/compiler/comp_int.h"

namespace {

// The statement list of a scope entry whose labels it holds.
List *scope_stmts(const Node *n) {
  switch (node_tag(n)) {
    case T_StmtBlock: return ((const StmtBlock *)n)->stmts;
    case T_LoopStmt: return ((const LoopStmt *)n)->stmts;
    case T_ForStmt: return ((const ForStmt *)n)->stmts;
    case T_ProcDef: return ((const ProcDef *)n)->body;
    // A scope without a statement list gives null, which find_label reads as an empty list.
    default: return nullptr;
  }
}

const char *decl_name(const Node *n) {
  switch (node_tag(n)) {
    case T_VarDef: return ((const VarDef *)n)->var_name;
    case T_CursorDef: return ((const CursorDef *)n)->cursor_name;
    case T_FuncArg: return ((const FuncArg *)n)->name;
    default: return nullptr;
  }
}

Node *find_decl(List *decls, const char *name) {
  for (List *l = decls; l; l = l->next) {
    const char *n = decl_name((Node *)lfirst(l));
    // Entries whose tag decl_name doesn't know have a null name and are passed over; of equal
    // names the first in the list wins.
    if (n && pl_name_eq(n, name)) return (Node *)lfirst(l);
  }
  return nullptr;
}

// The first label `name` of a statement list; a second one is error 708.
// <<a>> <<b>> s stands both labels at s.
LabelStmt *find_label(List *stmts, const char *name) {
  // The scan goes on after a match only to detect a duplicate within this list. The same label in
  // an outer scope's list is no duplicate.
  LabelStmt *found = nullptr;
  for (List *l = stmts; l; l = l->next) {
    for (auto *n = (Node *)lfirst(l); is_a(n, T_LabelStmt); n = ((LabelStmt *)n)->stmt) {
      auto *lab = (LabelStmt *)n;
      if (!lab->label || !pl_name_eq(lab->label, name)) continue;
      if (found == nullptr) {
        found = lab;
      } else {
        add_parse_error(CE_DUP_LABEL);
        return found;
      }
    }
  }
  return found;
}

}  // namespace

bool pl_name_eq(const char *a, const char *b) { return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

void push_scope(Compiler *c, Node *node) {
  // The check must precede the store, since the depth is the index of the next free entry.
  if (c->scope_depth >= MAX_SCOPE_DEPTH) zm_raise(ERROR, TANTO_NEST_LEVEL, MAX_SCOPE_DEPTH);
  c->scopes[c->scope_depth++] = node;
  // Only blocks count as frames; loops and routines take a scope entry but leave frame_depth
  // alone, and get_label counts the same way.
  if (is_a(node, T_StmtBlock)) ++c->frame_depth;
}

ProcDef *nearest_routine(Compiler *c) {
  for (int32_t i = c->scope_depth - 1; i >= 0; --i)
    if (is_a(c->scopes[i], T_ProcDef)) return (ProcDef *)c->scopes[i];
  return nullptr;
}

SmartSp::SmartSp(Compiler *c) : c_(c), scope_depth_(c->scope_depth), frame_depth_(c->frame_depth) {}

// Leaving the guarded region, by an exception too, drops every scope pushed since. The variable
// lists are cleared here because push_scope doesn't do it, and the next scope at that index would
// inherit them.
SmartSp::~SmartSp() {
  for (int32_t i = c_->scope_depth - 1; i >= scope_depth_; --i) {
    freeList(c_->scope_vars[i]);
    c_->scope_vars[i] = nullptr;
  }
  c_->scope_depth = scope_depth_;
  c_->frame_depth = frame_depth_;
}

void unreg_var(Compiler *c, Node *decl) {
  for (int32_t i = c->scope_depth - 1; i >= 0; --i) {
    if (!member(decl, c->scope_vars[i])) continue;
    c->scope_vars[i] = lremove(decl, c->scope_vars[i]);
    return;
  }
}

// Variables of the open scopes come first, from the innermost outwards, then the nearest routine's
// parameters, then the package's declarations.
Node *get_var_node(Compiler *c, const char *name) {
  for (int32_t i = c->scope_depth - 1; i >= 0; --i)
    if (Node *d = find_decl(c->scope_vars[i], name)) return d;
  if (ProcDef *r = nearest_routine(c))
    if (Node *d = find_decl(r->args, name)) return d;
  return find_decl(c->pack_decls, name);
}

LabelStmt *get_label(Compiler *c, const char *name, int32_t *blocks) {
  int32_t passed = 0;
  for (int32_t i = c->scope_depth - 1; i >= 0; --i) {
    Node *scope = c->scopes[i];
    if (LabelStmt *lab = find_label(scope_stmts(scope), name)) {
      // This is the frame depth of the label's block. From a block at depth 3 to a label two
      // blocks further out, passed is 2 and the result 1.
      lab->x_int2 = c->frame_depth - passed;
      if (blocks) *blocks = passed;
      return lab;
    }
    // Counted after the scope's own labels were searched, so a label in the current block leaves 0
    // blocks.
    if (is_a(scope, T_StmtBlock)) ++passed;
  }
  return nullptr;
}

// The innermost match wins. The label is read from the loop node itself, so give_loop_label must
// have copied it there before the loop's body is compiled.
Node *get_label_loop(Compiler *c, const char *name) {
  for (int32_t i = c->scope_depth - 1; i >= 0; --i) {
    Node *n = c->scopes[i];
    const char *label = is_a(n, T_LoopStmt) ? ((LoopStmt *)n)->label
                        : is_a(n, T_ForStmt) ? ((ForStmt *)n)->label
                                             : nullptr;
    if (label && pl_name_eq(label, name)) return n;
  }
  return nullptr;
}
