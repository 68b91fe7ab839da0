// Action helpers of the query grammar: the data-change wrapper options,
// transaction statements, DELETE, UPDATE and MERGE, CONNECT BY, set
// operations, LIMIT, grouping sets, table references and joins.
#include "base/mem_ctx.h"
#include "sql/parser/parse_actions.h"

// Builds and completes the parse-tree nodes of queries, data changes and transactions. The node
// makers allocate a node and store the pointers they are given, so a subtree is shared with its
// caller and not copied. Two helpers return plain carrier blocks from the current memory context
// instead of nodes: make_merge_branch feeds make_merge, and make_connect_by feeds set_connect_by,
// which move the contents into the statement. The set_ functions change an existing node in place,
// so they run after it has been built.
Node *set_dml_opts(Node *stmt, int parallel, int wait, int dml_flags) {
  if (!stmt) return stmt;
  auto *h = (ParseNode *)stmt;
  h->parallel = parallel;
  // Flags are added to those already on the statement, whereas parallel and wait replace the
  // earlier value.
  h->dml_flags |= dml_flags;
  switch (stmt->tag) {
    case T_SelectStmt: ((SelectStmt *)stmt)->wait = wait; break;
    case T_UpdateStmt: ((UpdateStmt *)stmt)->wait = wait; break;
    case T_InsertStmt: ((InsertStmt *)stmt)->wait = wait; break;
    case T_DeleteStmt: ((DeleteStmt *)stmt)->wait = wait; break;
    case T_MergeIntoStmt: ((MergeIntoStmt *)stmt)->wait = wait; break;
    default: break;  // InsertMultiTabStmt has no wait field
  }
  return stmt;
}

Node *make_transaction(int kind, char *savepoint) {
  auto *n = make_node<TransactionStmt>();
  n->kind = kind;
  n->savepoint = savepoint;
  return (Node *)n;
}

Node *make_delete(Node *relation, List *from, Node *where, char *cursor, List *returning,
                  int bulk, List *into) {
  auto *n = make_node<DeleteStmt>();
  n->relation = relation;
  n->from = from;
  n->where = where;
  n->cursor_name = cursor;
  n->returning = returning;
  n->bulk = bulk;
  n->into = into;
  return (Node *)n;
}

Node *make_update(List *relations, List *targets, List *from, Node *where, char *cursor,
                  Node *sub_select, List *returning, int bulk, List *into) {
  auto *n = make_node<UpdateStmt>();
  n->relations = relations;
  n->targets = targets;
  n->from = from;
  n->where = where;
  n->cursor_name = cursor;
  n->sub_select = sub_select;
  n->returning = returning;
  n->bulk = bulk;
  n->into = into;
  return (Node *)n;
}

// One carrier serves both kinds of branch: make_merge reads targets and delete_where from the
// matched one and insert from the other; where is read from both.
void *make_merge_branch(Node *insert, List *targets, Node *where, Node *delete_where) {
  auto *b = (MergeBranch *)mc_alloc0(curr_mem(), sizeof(MergeBranch));
  b->insert = insert;
  b->targets = targets;
  b->where = where;
  b->delete_where = delete_where;
  return b;
}

// The source is SELECT * FROM (target JOIN source ON cond): a right join
// when rows may be inserted, an inner join when they are only updated.
Node *make_merge(Node *target, Node *source, Node *on, MergeBranch *matched,
                 MergeBranch *not_matched) {
  auto *join = make_node<JoinNode>();
  join->join_type = not_matched ? 3 : 0;
  join->is_merge = 1;
  join->larg = target;
  // The source must stay on the right: join type 3 then keeps source rows without a match, and
  // those are the rows to insert.
  join->rarg = source;
  join->quals = on;
  auto *n = make_node<MergeIntoStmt>();
  // The same target node is also the join's left side, the update's relation and the insert's
  // relation, so a later in-place change to it shows in all of them.
  n->target = target;
  n->source = (Node *)makeSelectStmt4JoinNode((Node *)join);
  if (matched) {
    auto *u = make_node<UpdateStmt>();
    u->relations = lappend(nullptr, target);
    u->targets = matched->targets;
    n->update = (Node *)u;
    n->update_where = matched->where;
    n->delete_where = matched->delete_where;
    // Bit 1 stands for update and bit 2 for insert: a MERGE with both branches ends with actions 3
    // and join type 3, one with only the matched branch with actions 1 and join type 0.
    n->actions |= 1;
  }
  if (not_matched) {
    // The branch must carry an InsertStmt here, since the cast is unchecked and the node is
    // written to at once.
    auto *ins = (InsertStmt *)not_matched->insert;
    ins->relation = target;
    n->insert = (Node *)ins;
    n->insert_where = not_matched->where;
    n->actions |= 2;
  }
  return (Node *)n;
}

Node *make_alias(char *name, List *cols) {
  auto *n = make_node<AliasClause>();
  n->alias_name = name;
  n->col_names = cols;
  return (Node *)n;
}

void *make_connect_by(int nocycle, Node *connect_by, Node *start_with, Node *keep,
                      int start_first) {
  auto *cb = (ConnectBy *)mc_alloc0(curr_mem(), sizeof(ConnectBy));
  cb->nocycle = nocycle;
  cb->connect_by = connect_by;
  cb->start_with = start_with;
  cb->keep = keep;
  cb->start_first = start_first;
  return cb;
}

// A null cb leaves the statement as it is; otherwise all five fields are overwritten, null clauses
// included.
void set_connect_by(SelectStmt *stmt, ConnectBy *cb) {
  if (!cb) return;
  stmt->nocycle = cb->nocycle;
  stmt->connect_by = cb->connect_by;
  stmt->start_with = cb->start_with;
  stmt->keep = cb->keep;
  stmt->start_first = cb->start_first;
}

// A set operation is itself a SelectStmt, told from a simple one by a nonzero set_op. make_ctas
// relies on this when it follows larg down: for (A op B) op C it stops at A.
Node *make_set_op(int op, Node *larg, Node *rarg, int all, List *corresponding) {
  auto *n = make_node<SelectStmt>();
  n->set_op = op;
  n->set_all = all;
  n->larg = larg;
  n->rarg = rarg;
  n->corresponding = corresponding;
  return (Node *)n;
}

Node *make_limit(Node *count, Node *offset, int comma_form) {
  auto *n = make_node<LimitClause>();
  n->count = count;
  n->offset = offset;
  n->comma_form = comma_form;
  return (Node *)n;
}

Node *make_grouping_set(int kind, List *items) {
  auto *n = make_node<GroupingSet>();
  n->kind = kind;
  n->items = items;
  return (Node *)n;
}

Node *make_subquery_ref(Node *query, Node *alias) {
  auto *n = make_node<SubqueryRef>();
  n->subquery = query;
  n->alias = alias;
  return (Node *)n;
}

// The tag decides which struct holds the alias, and a new alias replaces one given earlier, such
// as by make_subquery_ref. ref must not be null.
Node *set_ref_alias(Node *ref, Node *alias) {
  switch (ref->tag) {
    case T_RelationRef: ((RelationRef *)ref)->alias = alias; break;
    case T_SubqueryRef: ((SubqueryRef *)ref)->alias = alias; break;
    case T_JoinNode: ((JoinNode *)ref)->alias = alias; break;
    default: break;
  }
  return ref;
}

Node *make_parti_clip(int is_sub, List *names) {
  auto *n = make_node<PartiClip>();
  n->is_sub = is_sub;
  n->names = names;
  return (Node *)n;
}

// Join types share their codes with make_merge, 0 for inner and 3 for right; is_merge is left
// unset here.
Node *make_join(int type, Node *larg, Node *rarg, int natural, List *using_cols, Node *quals) {
  auto *n = make_node<JoinNode>();
  n->join_type = type;
  n->is_natural = natural;
  n->larg = larg;
  n->rarg = rarg;
  n->using_cols = using_cols;
  n->quals = quals;
  return (Node *)n;
}
