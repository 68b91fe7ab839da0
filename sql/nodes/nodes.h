// Parse nodes: the tag space of every tree the server builds, the seven-word
// header of the parse nodes, the small `Value` node, node allocation and the
// node catalogue (one struct per kind, generated from nodes.def).
//
// Every node is one block taken from a memory context through the owner-
// header helpers (mem_ctx.h), so it can be freed without knowing its
// context. Nodes are never reference-counted: a tree lives as long as the
// context it was built in, and parse trees may share a sub-tree (NULLIF and
// COALESCE put one expression in two places).
//
// Concurrency: none. A tree is used by one thread at a time; trees in
// cata_mem only under the catalog cache's locks.
//
// See also: list.h (List), node_desc.h (field tables), node_alloc.cpp.
#pragma once

#include <cstdint>

#include "sql/nodes/list.h"

struct MemCtx;

// One enumeration for the whole server; values between the ranges are not
// assigned and no tag may ever change.
enum NodeTag : int32_t {
  T_Invalid = 0,
  // Type descriptors in node form (type registry, procedural compiler).
  T_ObjectType = 11,
  T_RecordType = 12,
  T_NestTabType = 13,
  T_VarrayType = 14,
  T_TType = 15,
  // Value: allocated as T_Value, then set to its kind.
  T_Value = 150,
  T_Boolean = 151,
  T_Integer = 152,
  T_Numeric = 153,   // numeric given as text
  T_String = 154,
  T_BitString = 155,
  T_Null = 156,
  T_MaxValue = 157,  // partition bound
  // Analysed query tree (query analysis); PartiClip (214) is below.
  T_Query = 200,
  T_RTable = 202,
  T_RSubJoin = 203,
  T_RSubQry = 204,
  T_RSetOp = 205,
  T_ExprConst = 222,
  T_ExprParam = 224,
  T_ExprOp = 227,
  T_ExprBetween = 228,
  T_ExprAnd = 229,
  T_ExprOr = 230,
  T_ExprNot = 231,
  T_ExprLeast = 234,
  T_ExprGreatest = 235,
  T_ExprSubLink = 237,
  T_WhenNode = 239,
  T_ExprIn = 253,
  T_ExprVIn = 254,
  // Plan nodes (planner, plan shipping).
  T_InsertNode = 882,
  T_InsertMultiTabNode = 883,
  T_SelectNode = 884,
  T_UpdateNode = 885,
  T_DeleteNode = 886,
  T_MergeIntoNode = 887,
  // The parse-node catalogue.
#define NODE(name, tag, flags) T_##name = tag,
#define NODE_NH(name, tag, flags) T_##name = tag,
#define F(node, kind, field, flags)
#define END(name)
#include "sql/nodes/nodes.def"
#undef NODE
#undef NODE_NH
#undef F
#undef END
};

struct Node {
  NodeTag tag;
};

inline NodeTag node_tag(const void *n) { return ((const Node *)n)->tag; }
inline bool is_a(const void *n, NodeTag t) { return n && node_tag(n) == t; }

// The header shared by the parse nodes of tags 100..134 and 400..751: the
// construct's byte offsets in the statement text (start, just past the end)
// and its line << 16 | column words (both from 0), then the degree of
// parallelism of a statement (0 none) and the options of a data change
// (2: WITH NO UNDO / WITH NO ROLLBACK; 256 REPLACE; 512 IGNORE).
struct ParseNode {
  NodeTag tag;
  int32_t start_pos;
  int32_t end_pos;
  int32_t start_loc;
  int32_t end_loc;
  int32_t parallel;
  int32_t dml_flags;
};
static_assert(sizeof(ParseNode) == 28);

// A literal or a name: the tag word (its kind), then an 8-byte union.
struct Value {
  NodeTag tag;
  union {
    int32_t ival;
    char *str;
  } val;
};
static_assert(sizeof(Value) == 16);

// A data file of CREATE/ALTER TABLESPACE: a plain record, not a node.
struct DataFileRec {
  char *path;
  int64_t max_size;
  int64_t size;
  int64_t next;
};

// The node catalogue. Field kinds map to these member types.
#define ZM_FT_TEXT char *
#define ZM_FT_NODE Node *
#define ZM_FT_LIST List *
#define ZM_FT_LLIST List *
#define ZM_FT_TLIST List *
#define ZM_FT_ILIST List *
#define ZM_FT_I16 int16_t
#define ZM_FT_I32 int32_t
#define ZM_FT_I64 int64_t
#define ZM_FT_BOOL bool
#define ZM_FT_CHAR char
#define ZM_FT_BYTE uint8_t
#define ZM_FT_SHARED void *
#define ZM_FT_WORD int64_t
#define ZM_FT_VALUE Value
#define ZM_FT_ANY void *
#define ZM_FT_RECS List *
#define ZM_FT_REC DataFileRec *
#define NODE(name, tag_no, flags)                               \
  struct name : ParseNode {                                     \
    static constexpr NodeTag kTag = (NodeTag)tag_no;
#define NODE_NH(name, tag_no, flags)                            \
  struct name {                                                 \
    NodeTag tag;                                                \
    static constexpr NodeTag kTag = (NodeTag)tag_no;
#define F(node, kind, field, flags) ZM_FT_##kind field;
#define END(name) };
#include "sql/nodes/nodes.def"
#undef NODE
#undef NODE_NH
#undef F
#undef END

// Node allocation: zero-filled, tag set, `size` the node's full size.
Node *newNode(uint32_t size, NodeTag tag);                // curr_mem()
Node *mcNewNode(MemCtx *ctx, uint32_t size, NodeTag tag); // ctx, or g_mem
Node *cataNewNode(uint32_t size, NodeTag tag);            // cata_mem
Node *gNewNode(uint32_t size, NodeTag tag);               // g_mem

template <class T>
inline T *make_node() {
  return (T *)newNode(sizeof(T), T::kTag);
}

// Value makers (current context); the text itself is stored, not copied.
Value *makeInteger(int32_t i);
Value *makeNumeric(char *text);
Value *makeString(char *text);
Value *makeBitString(char *text);
int64_t longVal(const Value *v);
inline int32_t intVal(const void *v) { return ((const Value *)v)->val.ival; }
// The count of LIMIT ALL: no limit. No literal reads negative, and LIMIT 0
// keeps no row, so neither can stand for it.
inline constexpr int32_t LIMIT_ALL = -1;
inline char *strVal(const void *v) { return ((const Value *)v)->val.str; }
