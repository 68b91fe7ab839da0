// Field tables of the node catalogue: for every parse-node kind its name,
// size, whether it has the parse header, and each field's name, offset,
// kind and copy flag, generated from nodes.def. Generic tree code (the
// debug dump; the copier and comparer) walks these instead of repeating the
// catalogue.
//
// The tables are constant; node_desc() may be called from any thread.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

enum FieldKind : uint8_t {
  FK_TEXT, FK_NODE, FK_LIST, FK_LLIST, FK_TLIST, FK_ILIST, FK_I16, FK_I32,
  FK_I64, FK_BOOL, FK_CHAR, FK_BYTE, FK_SHARED, FK_WORD, FK_VALUE, FK_ANY,
  FK_RECS, FK_REC,
};

// Field flag: the tree copier leaves the field empty (NC in nodes.def).
inline constexpr uint8_t FIELD_NOCOPY = 1;
// Node flag: the tree copier does not copy the kind at all (NOCOPY).
inline constexpr uint8_t NODE_NOCOPY = 1;

struct FieldDesc {
  const char *name;
  uint16_t offset;
  FieldKind kind;
  uint8_t flags;
};

// Bytes of a field of a scalar kind; 0 for the pointer and record kinds.
uint32_t field_scalar_size(FieldKind k);
// The list at a field's place; read only for the list kinds (a one-byte
// field may end the node).
inline const List *field_list(const char *p) { return *(List *const *)p; }

struct NodeDesc {
  NodeTag tag;
  const char *name;
  uint32_t size;
  bool has_header;
  uint8_t flags;
  const FieldDesc *fields;
  int nfields;
};

// The catalogue entry of a parse-node kind, or null for other tags.
const NodeDesc *node_desc(NodeTag tag);
// Kind name of a catalogue tag or a Value kind; null for other tags.
const char *node_tag_name(NodeTag tag);
