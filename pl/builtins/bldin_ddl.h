// The DDL text of a table and its indexes and constraints, and the
// GET_DDL built-in over it.
//
// Every table, column, index and constraint name is written through the
// SQL printer's quoting, so a crafted name cannot change the statements an
// export replays. Texts are UTF-8, new NUL-terminated strings (a second
// zero byte follows) in the current memory context.
#pragma once

#include <cstdint>

struct Table;
struct ZMVar;

// CREATE [LOCAL TEMP |GLOBAL TEMP ]TABLE name (columns) and the partition
// clauses; with as_template the name is the two characters "%s".
char *table2sql(Table *tab, bool as_template);
// One statement a line: primary and unique keys, B-tree indexes, CHECK
// and FOREIGN KEY constraints; count is set to the number written, and
// the text is null when it is 0. With as_template the table reference
// of each statement is "%s", else the quoted schema and table names.
char *index2sql(Table *tab, bool as_template, int32_t &count);

// (kind, name, schema): TABLE or INDEX in any case; NULL for other kinds.
void bldin_get_ddl(ZMVar *args, ZMVar *res);
