// Synonyms: second names of tables, views, sequences, procedures, packages
// and types. A private synonym lives in a schema, a public one in schema 0
// and is found from every schema; each is a SYS_SYNONYMS row (no
// SYS_OBJECTS row). A node caches the synonyms it reads (cache_obj.h,
// under (db, schema, name) and (db, id)) and listens on (db, id).
//
// get_synonym answers from the cache; on a miss (and with
// enable_find_synonym on) it takes the database's node-local catalog-name
// lock (tab_build_lock_id, X; released again when this call took it),
// looks again, reads the schema's row, else the public row of that name,
// and caches what it found. With the setting off only the cache answers
// (the schema's entry, then the public one).
//
// reg_synonym creates (or with `replace` replaces) a synonym. Names are
// "name" (the current schema; schema 0 when public) or "schema.name":
// 280 for an unknown schema, 279 for a second dot, 305 for a part over 128
// bytes, 191 while SYS_SYNONYMS is not open; 876 (public) / 877 when the
// name is taken and no replace is asked; 364 when an object of its schema
// has the name (only objects: a private synonym may shadow a public one,
// and a replace looks past the synonym it replaces); 438 when the target
// resolves to nothing, 245 when it is a trigger. A replace updates the row
// and drops every node's cached copy (notice 26).
//
// drop_synonym: 878 (public) / 879 when there is none, 168 without the
// drop right; the row goes, the cached copy here and, by notice 32, on the
// other nodes. drop_synonym_of drops every synonym that points at an
// object (notice 26 each). Both refuse (245) while change capture is on for
// the synonym's database or schema: the modify log is not built, and a
// captured drop must not go unrecorded.
//
// They run in the caller's DDL transaction and under its locks.
#pragma once

#include <cstdint>

struct Synonym;

// The target name as a copy in the current memory context and its schema
// in targ_schema; null (targ_schema untouched) when there is none. A
// schema below 1 means the thread's current schema.
char *get_synonym(int db, int schema, const char *name, int &targ_schema);
void reg_synonym(int db, const char *name, const char *target, bool is_public, bool replace);
void drop_synonym(int db, const char *name, bool is_public);
void drop_synonym_of(int db, int targ_schema, const char *targ_name);
// Frees a cached synonym taken out of the cache (its texts and record).
void free_synonym(Synonym *syn);

inline constexpr int DDL_ACT_CHANGED = 26;
inline constexpr int DDL_ACT_DROPPED = 32;
