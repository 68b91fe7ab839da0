// Node allocation in the current, a given, the catalog or the global
// context, and the Value makers and reader.
#include "base/mem_ctx.h"
#include "sql/nodes/nodes.h"

Node *mcNewNode(MemCtx *ctx, uint32_t size, NodeTag tag) {
  auto *n = (Node *)mc_alloc0(ctx ? ctx : g_mem, size);
  n->tag = tag;
  return n;
}

Node *newNode(uint32_t size, NodeTag tag) { return mcNewNode(curr_mem(), size, tag); }

Node *cataNewNode(uint32_t size, NodeTag tag) { return mcNewNode(cata_mem, size, tag); }

Node *gNewNode(uint32_t size, NodeTag tag) { return mcNewNode(g_mem, size, tag); }

namespace {

Value *new_value(NodeTag kind) {
  auto *v = (Value *)newNode(sizeof(Value), T_Value);
  v->tag = kind;
  return v;
}

}  // namespace

Value *makeInteger(int32_t i) {
  Value *v = new_value(T_Integer);
  v->val.ival = i;
  return v;
}

Value *makeNumeric(char *text) {
  Value *v = new_value(T_Numeric);
  v->val.str = text;
  return v;
}

Value *makeString(char *text) {
  Value *v = new_value(T_String);
  v->val.str = text;
  return v;
}

Value *makeBitString(char *text) {
  Value *v = new_value(T_BitString);
  v->val.str = text;
  return v;
}

// Integers as stored; texts digit by digit, where any '-' makes the result
// negative and any other non-digit makes it 0.
int64_t longVal(const Value *v) {
  if (v->tag == T_Integer) return v->val.ival;
  const char *s = v->val.str;
  if (!s) return 0;
  uint64_t acc = 0;
  bool neg = false;
  for (; *s; ++s) {
    if (*s == '-') {
      neg = true;
    } else if (*s >= '0' && *s <= '9') {
      acc = acc * 10 + (uint64_t)(*s - '0');
    } else {
      return 0;
    }
  }
  return neg ? (int64_t)(0 - acc) : (int64_t)acc;
}
