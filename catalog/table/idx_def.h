// Index definitions: the key entries of an `Index` from a CREATE INDEX
// description (`form_index`) or from the stored key text
// (`parse_index_keys`), the key text itself (`index_key2str`:
// "A","B" DESC), lookups over a table's indexes, and index partition keys.
//
// Function key entries are analysed and printed by the SQL layer, and the
// full-text vocable dictionary is loaded by the text-index layer; both are
// reached through `IdxFuncIf`, whose calls raise 245 until those layers
// fill it. Plain column entries need neither.
//
// Every check raises at level 3; the caller discards the half-built Index.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/table/table.h"

struct MemCtx;

// One element of a CREATE INDEX key list: a column name, or a function
// call (`func`, the SQL layer's parse node) named `name`.
struct IdxElem {
  const char *name;
  const void *func;        // null for a plain column
  bool is_desc;
};

struct IdxDefStmt {
  const char *kind;        // "BTREE", "RTREE", "FULL_TEXT", "FULLTEXT", "BITMAP", "DEFAULT"
  int32_t elem_num;
  const IdxElem *elems;
  const char *filter;      // full-text options; null when not named
  const char *lexer;
  const char *vocable;
  int32_t word_len;
  int32_t enable_trans;    // the option's value
};

// Filled by: stmt/ddl/idx_func.cpp `fill_idx_func_doors`
//  (parse_func_idx_elem, get_func_idx_type, func_key_text,
//  parse_func_key_text, rename_func_key); server/ftidx_doors.cpp
//  `fill_ftidx_doors` (load_vocable_table).
struct IdxFuncIf {
  // A complete function entry (errors 1052-1055), in `mem`.
  IdxKey (*parse_func_idx_elem)(MemCtx *mem, Table *tab, const IdxElem &e);
  // The result type of a function element.
  TType *(*get_func_idx_type)(Table *tab, const IdxElem &e);
  // A function entry printed back as SQL, in the current memory context.
  char *(*func_key_text)(const IdxKey &k);
  // A function entry from its printed text, in `mem`.
  IdxKey (*parse_func_key_text)(MemCtx *mem, Table *tab, const char *text);
  // The vocable dictionary of that name; null (with the loader's error
  // recorded on the thread) when it cannot be loaded.
  void *(*load_vocable_table)(const char *name);
  // A function entry's text with the column `o` renamed `w`, in the
  // current memory context.
  char *(*rename_func_key)(const char *text, const char *o, const char *w);
};
void set_idx_func_if(const IdxFuncIf &f);
// The installed table and its defaults (the start-up check of the doors).
IdxFuncIf idx_func_if_now();
IdxFuncIf idx_func_if_defaults();
void reset_idx_func_if();

// The vocable dictionary of that name; the loader's error when it fails.
// A name with a path (a slash or backslash, "." or "..") or of more than
// 128 bytes raises 816 before the loader sees it.
void *idx_load_vocable(const char *name);

void form_index(Table *tab, Index *idx, const IdxDefStmt &stmt);
void parse_index_keys(Table *tab, Index *idx, const char *keys);
char *index_key2str(const Index *idx);
// A key text (SYS_INDEXES.KEYS, a key constraint's DEFINE) with the column
// `o` renamed `w`: plain entries by name, function entries inside their
// arguments only.
std::string rename_key_text(const char *keys, const char *o, const char *w);

// By id: an index-organised table tests only its own index; other kinds
// than heap and index-organised have none.
Index *find_index(Table *tab, int32_t index_id);
// The index whose leading plain columns cover most of `cols` (first on a
// tie); the own index of any table that is not a heap table.
Index *find_index(Table *tab, const int32_t *cols, int32_t n);
Index *find_index_by_keys(Table *tab, const char *keys);
Index *find_puk_index(Table *tab, const char *keys);
int get_idx_field_no(const Index *idx, const char *name);
void parse_parti_keys(Index *idx, const char *text);
void parse_subparti_keys(Index *idx, const char *text);
