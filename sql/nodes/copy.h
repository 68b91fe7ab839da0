// Deep copy of parse trees into a memory context that outlives the
// statement: prepared statements, the procedural compiler's type names and
// package declarations, and the type registry keep such copies.
//
// The copy is made only of blocks of the target context (texts duplicated,
// records rebuilt); it shares nothing with the source except the pointers
// that are meant to be shared (`Typenam::resolved_type`, `RParam::x_word`),
// so the source's context may be reset once the copy is made. It keeps
// every field that changes what a statement does; the four position words
// of the parse header and the fields marked NC in nodes.def stay zero.
//
// Trees of any depth are copied without recursion. A sub-tree shared by two
// places of the source (NULLIF, COALESCE) is copied twice.
//
// Failure: only out-of-memory (error 64, raised by the allocator); a partly
// built copy stays in the target context and goes with it.
//
// Concurrency: none of its own; the caller owns both contexts (copies into
// shared contexts are made under the owning cache's lock).
#pragma once

#include "sql/nodes/nodes.h"

// The copy of `node` in ctx (g_mem when null), or null for a null node or a
// tag outside the node catalogue (query-tree, planner and type nodes).
Node *clone_node(MemCtx *ctx, const void *node);
// A new list in ctx whose cells hold copies of the nodes of `list`, in
// order; a null element stays null.
List *clone_list(MemCtx *ctx, const List *list);
// A new list in ctx whose cells hold duplicates of the texts of `list`.
List *clone_slist(MemCtx *ctx, const List *list);
