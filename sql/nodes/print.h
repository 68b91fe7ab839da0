// Printing trees as SQL text. The server stores SQL as text wherever a
// definition outlives its statement (defaults, CHECK constraints, key
// expressions, view queries, trigger conditions, procedural statements) and
// parses it again on load, so the text must read back to the same tree:
// every name goes through std_name, every operand of an operator is in
// parentheses and string literals are re-quoted. Printed text is UTF-8.
//
// verb_strof is the EXPLAIN VERBOSE variant: a sub-query met inside an
// expression is replaced by a label "SublkExpr_<n>" and recorded in a
// VerbScan entry, so EXPLAIN can show that sub-query's plan afterwards.
//
// Errors: 850 (a literal with no SQL form, e.g. a bit string), 279 (a
// FOR UPDATE OF name of more than three parts), 64 (memory). The texts
// returned live in the current memory context.
// Concurrency: reads the tree only; no locks, no shared state.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/mem_ctx.h"
#include "base/xstring.h"
#include "base/xvector.h"
#include "sql/nodes/nodes.h"

struct CharSet;

// What a password or other secret of a user statement prints as: a string
// literal, so the text still parses, that never carries the secret.
inline constexpr const char *kSecretMask = "'******'";

// Appends name in double quotes: an inner quote doubled, each '.' closes
// the part and opens the next ("a"."b"), and the byte 0x01 by which the
// lexer keeps a dot written inside a quoted name prints as that dot.
void std_name(const char *name, XString &out);

// Appends the SQL text of node; a null node, or a kind with no SQL form
// here, appends nothing.
void node2str(const void *node, XString &out);
// The text of node in a new block of the current context, followed by two
// zero bytes.
char *strof(const void *node);
// As strof, for a tree parsed from `source` (in `source_cs`; null: no
// conversion): a WITH FUNCTION item of a query is printed as its own text
// cut from the source. Without the source such an item raises 850.
char *strof(const void *node, const char *source, const CharSet *source_cs);

// One sub-query met by the verbose printer.
struct VerbScan {
  void *sub_plan;  // the sub-query's plan operator (here: its query tree)
  char label[24];  // "SublkExpr_<n>"
  int32_t kind;    // always 1
};

void verb_node2str(const void *node, XString &out, XVector<VerbScan> &scans, int32_t &counter);
char *verb_strof(const void *node, XVector<VerbScan> &scans, int32_t &counter);
