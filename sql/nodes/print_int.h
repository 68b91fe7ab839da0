// Internal to the SQL printer (print_expr.cpp, print_stmt.cpp): the tree
// walk and the text helpers both halves use. Other files include print.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sql/nodes/print.h"

struct CharSet;

namespace sql_print {

const CharSet *utf8_set();
// len bytes of s in single quotes, each single quote doubled.
void put_quoted(XString &out, const char *s, size_t len);

// The walk recurses once per tree level; a left-deep chain (a + a + ...,
// one OR after another) can be far deeper than a thread's stack allows, so
// deeper trees are refused with an error instead of overrunning it.
constexpr int kMaxPrintDepth = 10000;

class Printer {
 public:
  Printer(XString &out, XVector<VerbScan> *scans, int32_t *counter)
      : out_(out), scans_(scans), counter_(counter) {}
  // The text the tree was parsed from and its character set (null: UTF-8
  // or no conversion); WITH FUNCTION items are printed from it.
  void set_source(const char *text, const CharSet *cs) {
    src_ = text;
    src_cs_ = cs;
  }

  void node(const void *n);

 private:
  void list(const List *l, const char *sep);
  void names(const List *l, const char *sep);  // text list, each quoted
  void name(const char *s) { std_name(s, out_); }

  void relation_ref(const RelationRef *r);
  void alias(const Node *a);
  void join(const JoinNode *j);
  void sort_item(const SortItem *s);
  void a_expr(const A_Expr *e);
  void const_expr(const ConstExpr *c);
  void value(const Value &v);
  void ident(const Ident *id);
  void type_name(const Typenam *t);
  void cast(const CastExpr *c);
  void sublink(const SubqueryExpr *s);
  void case_node(const CaseNode *c);
  void window(const WindowCall *w);
  void frame_bound(const WindowCall *w, bool start);
  void text_pattern(const TextPattern *t);
  void select(const SelectStmt *s);
  void set_operand(const Node *q, int parent_op, bool left);
  void with_clause(const SelectStmt *s);
  void for_update(const SelectStmt *s);
  void values_rows(const List *rows);
  void insert(const InsertStmt *s);
  void insert_multi(const InsertMultiTabStmt *s);
  void merge(const MergeIntoStmt *s);
  void update_targets(const List *targets);
  void update(const UpdateStmt *s);
  void del(const DeleteStmt *s);
  void view(const ViewStmt *s);
  void execute(const ExecuteStmt *s);
  void stmt_opts(const void *stmt);
  void wait_opt(int32_t wait);
  void other_stmt(const Node *n);
  void user_stmt(const Node *n);
  void user_opts(int32_t priority, const char *password, const List *roles, const char *valid_until,
                 int32_t account_lock, bool password_expire, const char *trust_ip, const List *quotas);
  void into(bool bulk, const List *targets);
  void dml_tail(const Node *where, const char *cursor_name, const List *returning, bool bulk,
                const List *into_targets);

  XString &out_;
  XVector<VerbScan> *scans_;  // null: plain printing
  int32_t *counter_;
  const char *src_ = nullptr;
  const CharSet *src_cs_ = nullptr;
  int depth_ = 0;
  const SelectStmt *ctas_ = nullptr;  // the query whose new table is written
};

}  // namespace sql_print
