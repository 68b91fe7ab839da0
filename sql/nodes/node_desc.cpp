// The field tables of node_desc.h, generated from nodes.def, and the
// look-up by tag.
#include "sql/nodes/node_desc.h"

#include <cstddef>

// The nodes derive from ParseNode, so they are not standard-layout; g++ and
// clang lay them out base first and support offsetof on them.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// Short flag names for the entries of nodes.def, which is included twice below with different
// macros.
#define NC FIELD_NOCOPY
#define NOCOPY NODE_NOCOPY

// The first pass makes one field array per node. The header makes no difference yet, so NODE and
// NODE_NH expand alike.
#define NODE(name, tag, flags) const FieldDesc k_##name[] = {
#define NODE_NH(name, tag, flags) const FieldDesc k_##name[] = {
#define F(node, kind, field, flags) {#field, (uint16_t)offsetof(node, field), FK_##kind, flags},
// The null name ends the array, and count_fields stops at it.
#define END(name) {nullptr, 0, FK_TEXT, 0}};
#include "sql/nodes/nodes.def"
#undef NODE
#undef NODE_NH
#undef F
#undef END

// The end marker is not counted: three fields and the marker give 3.
constexpr int count_fields(const FieldDesc *f) {
  int n = 0;
  while (f[n].name) ++n;
  return n;
}

// In the second pass each node yields one catalogue row, and F and END expand to nothing.
#define NODE(name, tag, flags) {T_##name, #name, sizeof(name), true, flags, k_##name, count_fields(k_##name)},
#define NODE_NH(name, tag, flags) {T_##name, #name, sizeof(name), false, flags, k_##name, count_fields(k_##name)},
#define F(node, kind, field, flags)
#define END(name)
const NodeDesc kNodes[] = {
#include "sql/nodes/nodes.def"
};
#undef NODE
#undef NODE_NH
#undef F
#undef END

// Every catalogue tag must be below this, because by_tag() stores by tag without a range check.
constexpr int kMaxTag = 1024;

const NodeDesc *const *by_tag() {
  // Filled on the first call; C++ runs the initialiser of a local static once, even with several
  // threads calling.
  static const NodeDesc *const *table = [] {
    static const NodeDesc *t[kMaxTag] = {};
    for (const NodeDesc &d : kNodes) t[d.tag] = &d;
    return t;
  }();
  return table;
}

}  // namespace

const NodeDesc *node_desc(NodeTag tag) {
  if (tag < 0 || tag >= kMaxTag) return nullptr;
  // Tags in range but without a catalogue entry give null, as the array starts out zeroed.
  return by_tag()[tag];
}

const char *node_tag_name(NodeTag tag) {
  switch (tag) {
    case T_Value: return "Value";
    case T_Boolean: return "Boolean";
    case T_Integer: return "Integer";
    case T_Numeric: return "Numeric";
    case T_String: return "String";
    case T_BitString: return "BitString";
    case T_Null: return "Null";
    case T_MaxValue: return "MaxValue";
    default: break;
  }
  const NodeDesc *d = node_desc(tag);
  return d ? d->name : nullptr;
}

uint32_t field_scalar_size(FieldKind k) {
  switch (k) {
    case FK_I16: return 2;
    case FK_I32: return 4;
    case FK_I64:
    case FK_WORD:
    case FK_SHARED: return 8;
    case FK_BOOL:
    case FK_CHAR:
    case FK_BYTE: return 1;
    default: return 0;
  }
}
