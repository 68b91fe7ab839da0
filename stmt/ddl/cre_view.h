// CREATE [OR REPLACE] [FORCE] VIEW and CREATE MATERIALIZED VIEW (kept as
// a plain view: its refresh clauses have no effect). The query is
// analysed as the creating user in the view's schema; the catalog keeps
// the statement printed back with its completed column names
// (catalog/view/view_rows.h). FORCE keeps a view whose query does not
// analyse, with VALID false.
//
// Errors (level 3): 279 / 280 names; 364 the name is taken; 1001 a
// built-in view; 307 a temporary table of the session has the name; 168
// rights; 955 no FROM; 1267 a sub-query in the filter of a WITH CHECK
// OPTION view; 1245 a local temporary table; 1043 more names than
// columns; 493 two equal column names; 989 a table of another database.
#pragma once

#include "sql/nodes/nodes.h"

struct Query;
class DdlFrame;

void ddl_cre_view(ViewStmt *stmt);
void ddl_cre_mview(CreateMViewStmt *stmt);

// ALTER VIEW ... RECOMPILE inside the caller's frame: the stored text
// analysed again as the owner; on success VALID true with new column and
// dependency rows, on failure the error (206 no such view, 168 rights,
// the analysis's own) and the view unchanged.
void recompile_view(DdlFrame &frame, const char *name);

// 989 when an entry of an analysed FROM list reads a table of a database
// other than db (system tables are shared by all).
void check_view_member(int db, Node *from_entry);
// 493 on the first name of the list equal to a later one (catalog rule).
void chk_view_filed_aliase(ViewStmt *stmt);
// Completes the column-name list from the analysed select list: an
// unnamed column takes its expression's name, else "#COL%d" with its
// position from 1; 1043 when more names than columns are given.
void complete_view_cols(ViewStmt *stmt, Query *q);
