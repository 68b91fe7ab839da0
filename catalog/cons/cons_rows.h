// SYS_CONSTRAINTS rows kept by the constraint layer itself: the VALID
// mark of a check that no longer compiles, and the foreign-key row of a
// new table. Everything runs in the caller's transaction.
#pragma once

#include <cstdint>
#include <string>

struct Table;

// Sets VALID of the table's constraint of that name; nothing when none.
void set_cons_valid(int32_t db, int32_t table_id, const char *name, bool valid);

// A foreign key of a new child table as DDL hands it over: the column
// names of both sides, pairwise, already checked against the two tables.
struct FkDef {
  const char *name;                 // given or generated ("CONS_S...")
  int32_t col_num;
  const char *const *cols;          // child columns
  const char *const *ref_cols;      // parent columns
  const char *match;                // "FULL", "PARTIAL", anything else: unspecified
  int32_t actions;                  // bits 0-3 delete, 4-7 update: 0 1 2 4 8
  bool deferrable, initdeferred, enabled;
};

// The DEFINE text "(child list)(parent list)", names quoted, inner quotes
// doubled.
std::string fk_define_text(const FkDef &fk);
// The action letter of one action value; 229 for any other value.
char fk_action_letter(int32_t value);
// 333 when the table has a constraint of that type and name, 975 when one
// of that type (and parent) has the same DEFINE.
void check_exist_cons(int32_t db, int32_t table_id, int32_t ref_id, const char *name, char type,
                      const char *define);
// The referenced table opened in S mode: 1136 when there is none, 1235
// for a temporary table.
Table *open_fk_parent(int32_t db, const char *name);
// Writes the foreign key's row (229, 333, 975 before anything is written).
void reg_fkconstraint(int32_t db, int32_t child_id, int32_t parent_id, const FkDef &fk);

// A key text or foreign-key text with column `o` renamed `w` in its first
// column list (for a key text: its only one), names compared as catalog
// names; " DESC" after a name is kept.
std::string replace_pk_str(const char *text, const char *o, const char *w);
// A foreign-key text with `o` renamed `w` in its parent list.
std::string replace_fk_str(const char *text, const char *o, const char *w);
// After a column of the table is renamed: its keys', foreign keys' and
// NOT NULL rows' texts, its check conditions (through the expression
// door), and the parent lists of the foreign keys that reference it.
void update_cons_col_name(int32_t db, int32_t table_id, const char *o, const char *w);

// DROP TABLE: deletes every constraint row of the table and every foreign
// key of another table that references it; once the drop commits, the
// cached children forget those keys (a child's later rows need no parent).
void remove_constraints(int32_t db, int32_t table_id);
