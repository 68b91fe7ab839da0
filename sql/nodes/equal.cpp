// equal (equal.h), driven by the field tables of node_desc.h. A work stack
// of node pairs stands in for recursion; the first difference ends the walk.
#include "sql/nodes/equal.h"

#include <cstring>
#include <vector>

#include "base/setup.h"
#include "sql/nodes/node_desc.h"
#include "sql/nodes/query_nodes.h"

namespace {

// Tags in this range are compared by value_eq and never looked up in the field tables.
bool is_value_tag(NodeTag t) { return t >= T_Boolean && t <= T_MaxValue; }

// The ANY field of a TextPattern holds the term's text for '[' and 't'.
bool any_is_text(NodeTag tag, const char *n) {
  return tag == T_TextPattern &&
         (((const TextPattern *)n)->op == '[' || ((const TextPattern *)n)->op == 't');
}

// TM_NAME ignores case only while g_cata_caps is on, TM_NOCASE in either state.
enum TextMode { TM_EXACT, TM_NAME, TM_NOCASE };

// How a text (or each text of a text list) of a kind compares.
TextMode text_mode(NodeTag tag, const char *field) {
  // Fields are matched by the spelling they have in nodes.def. A field renamed there but not here
  // falls back to TM_EXACT without any compile error.
  switch (tag) {
    case T_AliasClause: return strcmp(field, "alias_name") == 0 ? TM_NAME : TM_EXACT;
    case T_JoinNode: return strcmp(field, "using_cols") == 0 ? TM_NAME : TM_EXACT;
    case T_ConstExpr: return strcmp(field, "type_name") == 0 ? TM_NAME : TM_EXACT;
    case T_DropStmt: return strcmp(field, "name") == 0 ? TM_NAME : TM_EXACT;
    case T_LockStmt: return strcmp(field, "rel_names") == 0 ? TM_NAME : TM_EXACT;
    case T_VariableSetStmt: return strcmp(field, "value") == 0 ? TM_NOCASE : TM_EXACT;
    default: return TM_EXACT;
  }
}

bool text_eq(const char *a, const char *b, TextMode mode) {
  // Also settles two nulls as equal. A null and an empty string are different.
  if (a == b) return true;
  if (!a || !b) return false;
  if (mode == TM_NOCASE || (mode == TM_NAME && g_cata_caps)) return astricmp(a, b) == 0;
  return strcmp(a, b) == 0;
}

bool texts_eq(const List *a, const List *b, TextMode mode) {
  for (; a && b; a = a->next, b = b->next)
    if (!text_eq((const char *)a->data.ptr, (const char *)b->data.ptr, mode)) return false;
  // Both lists must end together: for (a, b) against (a) the loop stops with a cell left in the
  // first, and the result is false.
  return !a && !b;
}

bool ints_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (a->data.ival != b->data.ival) return false;
  return !a && !b;
}

// A Value's union is read only for the kinds that hold something.
bool value_eq(const Value *a, const Value *b) {
  // Kinds are never converted, so the Integer 1 and the Numeric "1" are unequal.
  if (a->tag != b->tag) return false;
  switch (a->tag) {
    // Only the truth value counts: 1 and 2 are both true and compare equal.
    case T_Boolean: return (a->val.ival != 0) == (b->val.ival != 0);
    case T_Integer: return a->val.ival == b->val.ival;
    case T_Numeric:
    case T_String:
    // Numerics compare as written, so "1.0" and "1.00" are unequal.
    case T_BitString: return text_eq(a->val.str, b->val.str, TM_EXACT);
    case T_Null:
    case T_MaxValue: return true;
    default: return a == b;
  }
}

bool rec_eq(const DataFileRec *a, const DataFileRec *b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Here next is a plain number to compare, not a chain to walk.
  return text_eq(a->path, b->path, TM_EXACT) && a->max_size == b->max_size && a->size == b->size &&
         a->next == b->next;
}

bool recs_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (!rec_eq((const DataFileRec *)a->data.ptr, (const DataFileRec *)b->data.ptr)) return false;
  return !a && !b;
}

// The items of CREATE PROFILE keep their kind in the tag word: records.
bool profile_items_eq(const List *a, const List *b) {
  for (; a && b; a = a->next, b = b->next) {
    const void *x = a->data.ptr, *y = b->data.ptr;
    // Two null items match here, so memcmp below is reached only with two non-null pointers.
    if (x == y) continue;
    if (!x || !y || memcmp(x, y, sizeof(ProfileItem)) != 0) return false;
  }
  return !a && !b;
}

// Good for one comparison: when run() stops at a difference, the pairs not yet visited stay in
// pairs_.
class Comparer {
 public:
  bool run(const void *a, const void *b) {
    push(a, b);
    while (!pairs_.empty()) {
      // Copied out before the pop, since one() may push and so move the vector's storage.
      Pair p = pairs_.back();
      pairs_.pop_back();
      // Pairs come off newest first, so the order of the walk differs from the order of the
      // source. The result does not, as a single unequal pair decides it.
      if (!one(p.a, p.b)) return false;
    }
    return true;
  }

 private:
  struct Pair {
    const void *a;
    const void *b;
  };

  void push(const void *a, const void *b) {
    // One pointer on both sides needs no walk, which covers shared sub-trees and two nulls. A null
    // on one side only is pushed and fails in one().
    if (a != b) pairs_.push_back({a, b});
  }

  // True means only that the lengths agree; the elements are still waiting on the stack. Lists of
  // different length fail at once, even though some pairs were pushed.
  bool nodes(const List *a, const List *b) {
    for (; a && b; a = a->next, b = b->next) push(a->data.ptr, b->data.ptr);
    return !a && !b;
  }

  // Row boundaries count: ((a), (b)) and ((a, b)) are unequal although they hold the same nodes.
  bool node_lists(const List *a, const List *b) {
    for (; a && b; a = a->next, b = b->next)
      if (!nodes((const List *)a->data.ptr, (const List *)b->data.ptr)) return false;
    return !a && !b;
  }

  bool one(const void *an, const void *bn) {
    if (!an || !bn) return false;
    NodeTag tag = node_tag(an);
    if (tag != node_tag(bn)) return false;
    if (is_value_tag(tag)) return value_eq((const Value *)an, (const Value *)bn);
    const NodeDesc *d = node_desc(tag);
    // Without a field table there is nothing to compare by, so two distinct nodes of such a kind
    // are unequal.
    if (!d) return false;
    if (d->has_header) {
      // Just these two header words take part; the positions are left out on purpose.
      auto *ha = (const ParseNode *)an, *hb = (const ParseNode *)bn;
      if (ha->parallel != hb->parallel || ha->dml_flags != hb->dml_flags) return false;
    }
    const char *a = (const char *)an, *b = (const char *)bn;
    for (int i = 0; i < d->nfields; ++i) {
      const FieldDesc &f = d->fields[i];
      // Skips the same fields as the copier, so a value left out of a copy does not make it differ
      // from its source.
      if (f.flags & FIELD_NOCOPY) continue;
      const char *x = a + f.offset, *y = b + f.offset;
      bool ok = true;
      switch (f.kind) {
        case FK_TEXT:
          ok = text_eq(*(const char *const *)x, *(const char *const *)y, text_mode(tag, f.name));
          break;
        case FK_NODE: push(*(void *const *)x, *(void *const *)y); break;
        case FK_ANY:
          // The op (compared before: it precedes the field) says what it holds.
          if (any_is_text(tag, a))
            ok = text_eq(*(const char *const *)x, *(const char *const *)y, TM_EXACT);
          else
            push(*(void *const *)x, *(void *const *)y);
          break;
        case FK_LIST:
          // Profile items are plain records whose tag word must not reach one(), so they are
          // compared on the spot.
          ok = tag == T_CreateProfileStmt ? profile_items_eq(field_list(x), field_list(y))
                                          : nodes(field_list(x), field_list(y));
          break;
        case FK_LLIST: ok = node_lists(field_list(x), field_list(y)); break;
        case FK_TLIST: ok = texts_eq(field_list(x), field_list(y), text_mode(tag, f.name)); break;
        case FK_ILIST: ok = ints_eq(field_list(x), field_list(y)); break;
        case FK_VALUE: ok = value_eq((const Value *)x, (const Value *)y); break;
        case FK_RECS: ok = recs_eq(field_list(x), field_list(y)); break;
        case FK_REC:
          ok = rec_eq(*(const DataFileRec *const *)x, *(const DataFileRec *const *)y);
          break;
        // Any non-zero byte is true; the memcmp below would tell 1 from 2.
        case FK_BOOL: ok = (*x != 0) == (*y != 0); break;
        // FK_SHARED falls here too and compares the pointers, not what they point to.
        default: ok = memcmp(x, y, field_scalar_size(f.kind)) == 0; break;
      }
      if (!ok) return false;
    }
    // The node's own fields match; its children are judged when run() pops them.
    return true;
  }

  std::vector<Pair> pairs_;
};

}  // namespace

int equal(const void *a, const void *b) {
  if (a == b) return 1;
  if (!a || !b) return 0;
  // Expression nodes have their own comparison and do not go through the field tables.
  if (is_expr_tag(node_tag(a))) return expr_equal((const Expr *)a, (const Expr *)b);
  return Comparer().run(a, b) ? 1 : 0;
}
