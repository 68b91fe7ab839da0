// Synonyms in name lookup: the target a name reaches when no object of
// the schema has it. The schema's own synonym comes first (the catalog
// cache, then its SYS_SYNONYMS row), then the public synonym of that name
// (schema 0). With `enable_find_synonym` off only the cache answers.
// Rows are read, not cached: loading synonyms into the cache (with their
// listeners) belongs to the synonym layer. Names compare by the catalog
// name rule.
#pragma once

#include <cstdint>
#include <string>

// One SYS_SYNONYMS row.
struct SynRow {
  int32_t syn_id = 0, schema_id = 0, user_id = 0, targ_schema = 0;
  bool is_public = false;
  std::string name, targ_name;
};
// The row of that name in that schema (0: public), case by the catalog
// name rule; false when there is none.
bool read_synonym_row(int32_t db, int32_t schema_id, const char *name, SynRow &out);

// One step: true with the target's schema id and name.
bool find_synonym(int32_t db, int32_t schema_id, const char *name, int32_t &targ_schema, std::string &targ_name);

// Synonyms followed to synonyms at most this deep.
inline constexpr int SYNONYM_DEPTH = 10;
