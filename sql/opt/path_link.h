// Link paths (path_link.cpp): a sub-query link of the block's link list
// joined like a relation, once an outer path covers what it refers to.
// Kind 309 hashes the sub-query's rows once; kind 310 probes an index,
// of the outer path's table (direction 0) or of the sub-query's single
// table (direction 1).
#pragma once

#include "sql/opt/path.h"

// All-rows search: the cheapest link path over `outer` by total cost;
// null when `outer` does not cover the link.
Path *path_sublk(Query *q, Path *outer, ExprSubLink *link, List *exports);
// First-rows search: the candidates over the pair's paths, cheapest to
// start and cheapest in total; both null when the first does not cover.
PathPair path_sublk2(Query *q, PathPair *outer, ExprSubLink *link, List *exports);
Path *make_hash_sublk(Query *q, Path *outer, ExprSubLink *link, List *exports);
Path *make_idx_sublk1(Query *q, Path *outer, ExprSubLink *link, List *exports);
Path *make_idx_sublk2(Query *q, Path *outer, ExprSubLink *link, List *exports);
// The outer expressions of a link: its correlation values, else its
// left-hand expressions.
List *sublk_outer_exprs(const ExprSubLink *link);
