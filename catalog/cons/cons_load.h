// Loading a table's constraints from SYS_CONSTRAINTS into descriptors
// (cons.h), from both sides of each foreign key, and their release.
//
// `load_constraints` runs while the table opens (the table layer's door),
// after its columns and indexes are in place. Rows that cannot become
// descriptors are left out: a "P"/"U" row without an index whose key text
// equals its DEFINE, an "F" row naming an unknown column. A foreign key
// whose parent cannot be opened or has no qualifying index is still
// loaded on the child's side, without a parent index, so its checks fail
// (977) rather than pass unchecked.
//
// Concurrency: runs on the opening thread under the table-opening locks;
// other tables' lists change only through cons_append / cons_take.
#pragma once

#include <cstdint>
#include <string>

struct Table;
struct Index;
struct MemCtx;
struct CheckFKey;

// The next token of a column-list text at `*pos` (advanced past it) into
// `buf`: "(" or ")", a quoted name (a doubled quote read as one) or an
// unquoted one up to the next comma; null for an empty token.
const char *next_token(const char *text, int *pos, std::string &buf);
// The child and parent column numbers of a foreign-key text, in `mem`;
// 0 with both null when a name is unknown in either table. Without a
// parent the parent array stays zero.
int32_t parse_fk_fields(MemCtx *mem, Table *child, Table *parent, const char *text, int32_t **child_cols,
                        int32_t **parent_cols);
// The parent index serving the foreign key (its first n key columns are
// exactly the parent columns), both arrays rewritten into its key order;
// null (arrays unchanged) when none qualifies.
Index *pick_fk_index(Table *parent, int32_t *child_cols, int32_t *parent_cols, int32_t n);

void load_constraints(Table *tab);
// Completes a child descriptor whose parent index is missing; false when
// the row, the parent or a qualifying index is not there.
bool load_check_fkey(Table *child, CheckFKey *k);
// Another open table's foreign key uses `idx` as its parent index.
bool have_fk_depend(Index *idx);
// Takes the first FkeyCons of `tab` whose child table has that id out of
// its list.
void remove_fkey_cons(Table *tab, int32_t child_id);
// Takes every CheckFKey of `child` referencing `parent_id` out of its list.
void remove_check_fkey(Table *child, int32_t parent_id);
// Before a table's memory goes: its descriptors leave the other tables'
// lists (their FkeyCons of it), their parent indexes in it are forgotten.
void unload_constraints(Table *tab);
// The unique descriptor built on `idx` leaves the table's list.
void forget_key_constraint(Table *tab, Index *idx);
