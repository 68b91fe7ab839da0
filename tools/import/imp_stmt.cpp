// ImportStmt readers (imp_stmt.h).
#include "tools/import/imp_stmt.h"

#include <algorithm>

#include "sql/nodes/nodes.h"

// Turns raw statement fields into usable values, replacing an unknown importer choice and clamping
// task counts instead of raising errors.
char import_delim(const ImportStmt *n) { return n->field_term != nullptr ? n->field_term[0] : 0; }

int import_choice(const ImportStmt *n) {
  int c = n->import_mode;
  return c >= IMPORTER_AUTO && c <= IMPORTER_CHUNK ? c : IMPORTER_BATCH;
}

int import_mode(const ImportStmt *n) { return n->append_mode; }

bool import_rebuild(const ImportStmt *n) { return n->reindex; }

int load_parse_tasks(int32_t word) {
  // Unsigned, so the shift brings in no sign bits: 0x00280002 gives 40, clamped to 32.
  int p = (int)((uint32_t)word >> 16);
  return std::clamp(p, 1, LOAD_MAX_PARSE);
}

int load_insert_tasks(int32_t word) {
  int i = (int)((uint32_t)word & 0xFFFF);
  return std::clamp(i, 1, LOAD_MAX_INSERT);
}
