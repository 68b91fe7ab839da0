// The SQL printer's queries and statements: SELECT with its WITH clause,
// set operations, FOR UPDATE and options; INSERT, multi-table INSERT,
// MERGE, UPDATE, DELETE, views, calls and EXECUTE IMMEDIATE; transaction
// control, cursors, EXPLAIN, PREPARE, LOCK, DROP and TRUNCATE. Every
// statement prints the options it carries so the text reads back to the
// same tree.
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/nodes/print_int.h"
#include "text/charset.h"

namespace sql_print {

// ---- queries ----

void Printer::with_clause(const SelectStmt *s) {
  out_ += "WITH ";
  for (const List *l = s->with_clause; l; l = l->next) {
    auto *item = (const Node *)l->data.ptr;
    if (is_a(item, T_SubqueryRef)) {
      auto *r = (const SubqueryRef *)item;
      auto *al = (const AliasClause *)r->alias;
      if (al) {
        name(al->alias_name);
        if (al->col_names) {
          out_ += '(';
          names(al->col_names, ",");
          out_ += ')';
        }
      }
      out_ += " AS (";
      node(r->subquery);
      out_ += l->next ? "),\r\n" : ")\r\n";
    } else if (is_a(item, T_CreProcedureStmt)) {
      // A WITH FUNCTION item is its own source text: the first item's
      // starts at WITH, which is already written with its blank, so the
      // blanks after it are not written again (each print would add one).
      auto *h = (const ParseNode *)item;
      int from = h->start_pos + (l == s->with_clause ? 4 : 0);
      int len = h->end_pos - from;
      if (!src_ || from < 0 || len < 0 || strnlen(src_, (size_t)h->end_pos) < (size_t)h->end_pos)
        zm_raise(3, 850);
      if (l == s->with_clause)
        while (len > 0 && (src_[from] == ' ' || src_[from] == '\t' || src_[from] == '\r' || src_[from] == '\n')) {
          ++from;
          --len;
        }
      if (src_cs_ && src_cs_ != utf8_set()) {
        int n = 0;
        char *u = strconv(curr_mem(), src_cs_, utf8_set(), src_ + from, len, &n);
        out_.append(u, (size_t)n);
        mc_free(curr_mem(), u);
      } else {
        out_.append(src_ + from, (size_t)len);
      }
    }
  }
}

void Printer::for_update(const SelectStmt *s) {
  bool first = true;
  for (const List *l = s->for_update; l; l = l->next) {
    out_ += ' ';
    auto *n = (const char *)l->data.ptr;
    if (!n) {
      out_ += " FOR UPDATE";
      continue;
    }
    out_ += first ? "FOR UPDATE OF " : ",";
    first = false;
    // At most three dotted parts: schema.table.column.
    int dots = 0;
    for (const char *p = n; *p; ++p) dots += *p == '.';
    if (dots > 2) {
      char *head = mc_strdup(curr_mem(), n);
      *strchr(head, '.') = 0;
      zm_raise(3, OBJ_NAME_ERR, head);
    }
    name(n);
  }
}

// A query in parentheses reads back with the statement options (PARALLEL,
// wait) set to their defaults, which a query written bare never has. So an
// operand that carries none is written bare where the grammar allows it:
// INTERSECT binds tighter than UNION and EXCEPT, all group to the left.
static bool needs_parens(const Node *q, int parent_op, bool left) {
  if (!is_a(q, T_SelectStmt)) return true;
  auto *s = (const SelectStmt *)q;
  if (s->parallel != 0 || s->with_clause) return true;
  if (!s->set_op || parent_op == 0) return false;
  int prec = s->set_op == 2 ? 2 : 1, parent = parent_op == 2 ? 2 : 1;
  return left ? prec < parent : prec <= parent;
}

void Printer::set_operand(const Node *q, int parent_op, bool left) {
  bool parens = needs_parens(q, parent_op, left);
  if (parens) out_ += '(';
  node(q);
  if (parens) out_ += ')';
}

void Printer::select(const SelectStmt *s) {
  // CREATE TABLE ... AS SELECT keeps its new table on the leftmost simple
  // SELECT; the outermost print of the query writes it, once, in front.
  const SelectStmt *left = s;
  while (left->set_op && left->larg) left = (const SelectStmt *)left->larg;
  // A query that went through the statement options was written in
  // parentheses (only they take options there): it is printed so again.
  bool ctas_parens = false;
  if (left->into_table && left != ctas_) {
    ctas_ = left;
    out_ += "CREATE ";
    if (left->into_temp == 2)
      out_ += "GLOBAL TEMPORARY ";
    else if (left->into_temp == 1)
      out_ += "TEMPORARY ";
    out_ += "TABLE ";
    if (left->into_if_not_exists) out_ += "IF NOT EXISTS ";
    name(left->into_table);
    if (left->into_cols) {
      out_ += '(';
      for (const List *c = left->into_cols; c; c = c->next) {
        if (c != left->into_cols) out_ += ',';
        name(((const ColumnSpec *)c->data.ptr)->col_name);
      }
      out_ += ')';
    }
    ctas_parens = ((const ParseNode *)s)->parallel != 0;
    out_ += ctas_parens ? " AS\r\n(" : " AS\r\n";
  }
  if (s->with_clause) with_clause(s);
  if (s->set_op) {
    set_operand(s->larg, s->set_op, true);
    out_ += s->set_op == 1 ? "\r\nUNION " : s->set_op == 2 ? "\r\nINTERSECT " : "\r\nEXCEPT ";
    if (s->set_all) out_ += " ALL ";
    if (s->corresponding) {
      out_ += " CORRESPONDING ";
      if (s->corresponding->data.ptr) {
        out_ += " BY ";
        names(s->corresponding, ",");
        out_ += ' ';
      }
    }
    out_ += "\r\n";
    set_operand(s->rarg, s->set_op, false);
    if (s->sort) {
      out_ += "\r\nORDER BY ";
      list(s->sort, ",");
    }
  } else {
    out_ += " SELECT";
    if (s->hint) {
      out_ += " /*+";
      out_ += s->hint;
      out_ += "*/";
    }
    out_ += s->distinct ? " DISTINCT\r\n" : "\r\n";
    list(s->targets, ",\r\n");
    into(s->bulk, s->into);
    if (s->from) {
      out_ += "\r\nFROM\r\n";
      list(s->from, ",\r\n");
    }
    if (s->where) {
      out_ += "\r\nWHERE ";
      node(s->where);
    }
    if (s->connect_by) {
      const char *nocycle = s->nocycle ? "NOCYCLE " : "";
      if (s->start_first && s->start_with) {
        out_ += "\r\nSTART WITH ";
        node(s->start_with);
        out_ += "\r\nCONNECT BY ";
        out_ += nocycle;
        node(s->connect_by);
      } else {
        out_ += "\r\nCONNECT BY ";
        out_ += nocycle;
        node(s->connect_by);
        if (s->start_with) {
          out_ += "\r\nSTART WITH ";
          node(s->start_with);
        }
      }
      if (s->keep) {
        out_ += "\r\nKEEP ";
        node(s->keep);
      }
    }
    if (s->group_by) {
      out_ += "\r\nGROUP BY ";
      list(s->group_by, ",");
    }
    if (s->having) {
      out_ += "\r\nHAVING ";
      node(s->having);
    }
    if (s->sort) {
      out_ += "\r\nORDER BY ";
      list(s->sort, ",");
    }
  }
  // The grammar reads FOR UPDATE (or FOR SNAPSHOT) before LIMIT.
  for_update(s);
  if (s->is_snapshot) {
    char buf[96];
    snprintf(buf, sizeof buf, " FOR SNAPSHOT OF %d AFTER %lld START AT %lld", s->snapshot_of,
             (long long)s->snapshot_after, (long long)s->snapshot_start);
    out_ += buf;
  }
  auto count = [&] {
    if (is_a(s->limit_count, T_Integer) && intVal(s->limit_count) == LIMIT_ALL)
      out_ += "ALL";
    else
      node(s->limit_count);
  };
  if (s->limit_count && s->limit_comma_form && s->limit_offset) {
    out_ += "\r\nLIMIT ";
    node(s->limit_offset);
    out_ += ',';
    count();
  } else {
    if (s->limit_count) {
      out_ += "\r\nLIMIT ";
      count();
    }
    if (s->limit_offset) {
      out_ += "\r\nOFFSET ";
      node(s->limit_offset);
    }
  }
  stmt_opts(s);
  if (ctas_parens) out_ += ')';
}

// ---- data changes ----

void Printer::values_rows(const List *rows) {
  out_ += " VALUES ";
  for (const List *r = rows; r; r = r->next) {
    out_ += '(';
    list((const List *)r->data.ptr, ",");
    out_ += r->next ? ")," : ")";
  }
}

// The options a data-change statement or query ends with. A node that
// never went through them has parallel 0, and then its wait 0 means
// nothing (NOWAIT is 0 only where parallel is set).
void Printer::stmt_opts(const void *stmt) {
  auto *h = (const ParseNode *)stmt;
  int32_t wait = 0;
  switch (h->tag) {
    case T_SelectStmt: wait = ((const SelectStmt *)stmt)->wait; break;
    case T_InsertStmt: wait = ((const InsertStmt *)stmt)->wait; break;
    case T_UpdateStmt: wait = ((const UpdateStmt *)stmt)->wait; break;
    case T_DeleteStmt: wait = ((const DeleteStmt *)stmt)->wait; break;
    case T_MergeIntoStmt: wait = ((const MergeIntoStmt *)stmt)->wait; break;
    default: break;
  }
  if (h->parallel > 1) {
    out_ += " PARALLEL ";
    out_ += h->parallel;
  } else if (h->parallel < 0) {
    out_ += " PARALLEL";
  }
  if (h->parallel != 0) wait_opt(wait);
  if (h->dml_flags & 2) out_ += " WITH NO UNDO";
}

// -2: none written; 0 NOWAIT; -1 WAIT; n WAIT n.
void Printer::wait_opt(int32_t wait) {
  if (wait == -2) return;
  if (wait == 0) {
    out_ += " NOWAIT";
  } else if (wait == -1) {
    out_ += " WAIT";
  } else {
    out_ += " WAIT ";
    out_ += wait;
  }
}

// Transaction control, cursors, EXPLAIN, PREPARE and LOCK: the statements
// a procedural body embeds besides queries and data changes.
void Printer::other_stmt(const Node *n) {
  switch (n->tag) {
    case T_TransactionStmt: {
      auto *t = (const TransactionStmt *)n;
      switch (t->kind) {
        case 6: out_ += "BEGIN"; break;
        case 7: out_ += "COMMIT"; break;
        case 8:
          out_ += "ROLLBACK";
          if (t->savepoint) {
            out_ += " TO SAVEPOINT ";
            name(t->savepoint);
          }
          break;
        case 9:
          out_ += "SAVEPOINT ";
          name(t->savepoint);
          break;
        default: break;
      }
      return;
    }
    case T_ExplainStmt: {
      auto *e = (const ExplainStmt *)n;
      out_ += e->verbose ? "EXPLAIN VERBOSE " : "EXPLAIN ";
      node(e->query);
      return;
    }
    case T_PrepareStmt: {
      // A statement the printer has no text for leaves the PREPARE without
      // one too: "PREPARE p AS " alone would not read back.
      auto *p = (const PrepareStmt *)n;
      XString inner;
      Printer sub(inner, scans_, counter_);
      sub.set_source(src_, src_cs_);
      sub.depth_ = depth_;
      sub.node(p->stmt);
      if (inner.length() == 0) return;
      out_ += "PREPARE ";
      name(p->name);
      out_ += " AS ";
      char *t = inner.copy_out();
      out_.append(t, inner.length());
      mc_free(curr_mem(), t);
      return;
    }
    case T_DeallocateStmt:
      out_ += "DEALLOCATE ";
      name(((const DeallocateStmt *)n)->name);
      return;
    case T_LockStmt: {
      auto *l = (const LockStmt *)n;
      static const char *const kModes[] = {"", " IN SHARE MODE", " IN EXCLUSIVE MODE",
                                           " IN ROW SHARE MODE", " IN ROW EXCLUSIVE MODE"};
      out_ += "LOCK TABLE ";
      names(l->rel_names, ",");
      if (l->mode >= 1 && l->mode <= 4) out_ += kModes[l->mode];
      wait_opt(l->wait);
      return;
    }
    case T_OpenCursorStmt: {
      auto *o = (const OpenCursorStmt *)n;
      out_ += "OPEN ";
      name(o->cursor);
      if (o->select || o->expr) {
        out_ += " FOR ";
        node(o->select ? o->select : o->expr);
        if (o->using_) {
          out_ += " USING ";
          list(o->using_, ",");
        }
      } else if (o->using_) {
        out_ += " (";
        list(o->using_, ",");
        out_ += ')';
      }
      return;
    }
    case T_FetchStmt: {
      auto *f = (const FetchStmt *)n;
      out_ += "FETCH ";
      if (f->how_many) {
        out_ += f->how_many;
        out_ += " FROM ";
        name(f->cursor);
        return;
      }
      name(f->cursor);
      into(f->bulk, f->into);
      if (f->limit > 0) {
        out_ += " LIMIT ";
        out_ += f->limit;
      }
      return;
    }
    case T_DropStmt: {
      auto *d = (const DropStmt *)n;
      const char *word = nullptr;
      switch (d->obj_type) {
        case 1: word = "DATABASE "; break;
        case 2: word = "TABLESPACE "; break;
        case 3: word = "SCHEMA "; break;
        case 4: word = d->if_exists ? "TABLE IF EXISTS " : "TABLE "; break;
        case 5: word = "SEQUENCE "; break;
        case 6: word = "VIEW "; break;
        case 7: word = "PROCEDURE "; break;
        case 8: word = "INDEX "; break;
        case 10: word = "TRIGGER "; break;
        case 11: word = "TYPE "; break;
        case 12: word = "USER "; break;
        case 13: word = "ROLE "; break;
        case 14: word = "DATABASE LINK "; break;
        case 15: word = "SYNONYM "; break;
        case 16: word = "PUBLIC SYNONYM "; break;
        case 17: word = "MATERIALIZED VIEW "; break;
        case 20: word = "POLICY "; break;
        case 22: word = "PACKAGE "; break;
        case 24: word = "CONTEXT "; break;
        default: return;
      }
      out_ += "DROP ";
      out_ += word;
      name(d->name);
      if (d->keep_table) out_ += " KEEP TABLE";
      if (d->behavior == 1) out_ += " CASCADE";
      return;
    }
    case T_TruncateStmt: {
      auto *t = (const TruncateStmt *)n;
      out_ += "TRUNCATE TABLE ";
      name(t->rel_name);
      wait_opt(t->wait);
      return;
    }
    case T_CloseCursorStmt: {
      auto *c = (const CloseCursorStmt *)n;
      out_ += "CLOSE";
      if (c->cursor) {
        out_ += ' ';
        name(c->cursor);
      }
      return;
    }
    case T_CreateUserStmt:
    case T_AlterUserStmt:
      user_stmt(n);
      return;
    default:
      return;
  }
}

// CREATE USER and ALTER USER. Printed text is kept and shown (prepared
// statements, logs, procedure bodies), so a password or an ENCRYPT BY text
// is written as a mask and never in the clear; such a print reads back
// with the mask in place of the secret, everything else as parsed.
void Printer::user_stmt(const Node *n) {
  if (n->tag == T_CreateUserStmt) {
    auto *u = (const CreateUserStmt *)n;
    out_ += "CREATE USER ";
    name(u->user);
    if (u->alias) {
      out_ += " LOGIN ";
      name(u->alias);
    }
    user_opts(u->priority, u->password, u->roles, u->valid_until, u->account_lock, u->password_expire,
              u->trust_ip, u->quotas);
    if (u->encrypt) {
      out_ += " ENCRYPT BY ";
      out_ += kSecretMask;
    }
    return;
  }
  auto *u = (const AlterUserStmt *)n;
  out_ += "ALTER USER ";
  name(u->user);
  if (u->new_name) {
    out_ += " RENAME TO ";
    name(u->new_name);
    return;
  }
  if (u->alias) {
    out_ += " LOGIN ";
    name(u->alias);
  }
  user_opts(u->priority, u->password, nullptr, u->valid_until, u->account_lock, u->password_expire, u->trust_ip,
            u->quotas);
}

// The clauses the two user statements share, in the grammar's order.
void Printer::user_opts(int32_t priority, const char *password, const List *roles, const char *valid_until,
                        int32_t account_lock, bool password_expire, const char *trust_ip, const List *quotas) {
  if (priority) {
    out_ += " PRIORITY ";
    out_ += priority;
  }
  if (password) {
    out_ += " IDENTIFIED BY ";
    out_ += kSecretMask;
  }
  if (roles) {
    out_ += " DEFAULT ROLE ";
    names(roles, ",");
  }
  if (valid_until) {
    out_ += " VALID UNTIL ";
    put_quoted(out_, valid_until, strlen(valid_until));
  }
  if (account_lock) out_ += account_lock > 0 ? " ACCOUNT LOCK" : " ACCOUNT UNLOCK";
  if (password_expire) out_ += " PASSWORD EXPIRE";
  if (trust_ip) {
    out_ += ' ';
    put_quoted(out_, trust_ip, strlen(trust_ip));
  }
  // Space limits are kept in kilobytes, so they print with the K unit.
  static const struct {
    const char *resource, *words;
    bool space;
  } kQuotas[] = {{"MEMORY", "MEMORY", true},        {"TEMP_SPACE", "TEMP TABLESPACE", true},
                 {"UNDO_SPACE", "UNDO TABLESPACE", true}, {"SPACE", "TABLESPACE", true},
                 {"CURSOR", "CURSOR", false},       {"SESSION", "SESSION", false},
                 {"IO", "IO", false},               {"PROC", "PROCEDURE", false}};
  for (const List *c = quotas; c; c = c->next) {
    auto *q = (const UserQuota *)c->data.ptr;
    for (const auto &k : kQuotas) {
      if (!q->resource || strcmp(q->resource, k.resource) != 0) continue;
      out_ += " QUOTA ";
      if (q->limit < 0) {
        out_ += "UNLIMITED";
      } else {
        out_ += q->limit;
        if (k.space) out_ += " K";
      }
      out_ += " ON ";
      out_ += k.words;
      break;
    }
  }
}

// [BULK COLLECT] INTO targets.
void Printer::into(bool bulk, const List *targets) {
  if (bulk) out_ += " BULK COLLECT";
  if (targets) {
    out_ += " INTO ";
    list(targets, ",");
  }
}

void Printer::insert(const InsertStmt *s) {
  // REPLACE (256) and IGNORE (512) are words of the statement itself.
  out_ += s->dml_flags & 256 ? " REPLACE INTO " : s->dml_flags & 512 ? " INSERT IGNORE INTO " : " INSERT INTO ";
  node(s->relation);
  if (s->cols) {
    out_ += '(';
    list(s->cols, ",");
    out_ += ')';
  }
  if (s->values) {
    values_rows(s->values);
  } else if (s->select) {
    out_ += ' ';
    set_operand(s->select, 0, true);
  } else {
    out_ += " DEFAULT VALUES ";
  }
  if (s->returning) {
    out_ += " RETURNING ";
    list(s->returning, ",");
  }
  into(s->bulk, s->into);
  stmt_opts(s);
}

void Printer::insert_multi(const InsertMultiTabStmt *s) {
  out_ += "INSERT ";
  out_ += s->is_all ? "ALL " : "FIRST ";
  auto target = [&](const InsertStmt *t, bool else_branch) {
    out_ += "INTO ";
    node(t->relation);
    if (t->cols) {
      out_ += '(';
      list(t->cols, ",");
      out_ += else_branch ? ")" : ") ";
    }
    if (t->values) {
      out_ += " VALUES(";
      list((const List *)t->values->data.ptr, ",");
      out_ += ") ";
    }
  };
  for (const List *w = s->whens; w; w = w->next) {
    auto *iw = (const InsertWhen *)w->data.ptr;
    if (iw->cond) {
      out_ += "WHEN ";
      node(iw->cond);
      out_ += " THEN ";
    }
    for (const List *t = iw->targets; t; t = t->next) target((const InsertStmt *)t->data.ptr, false);
  }
  if (s->else_targets) {
    out_ += "ELSE ";
    for (const List *t = s->else_targets; t; t = t->next)
      target((const InsertStmt *)t->data.ptr, true);
  }
  node(s->select);
  out_ += ';';
}

void Printer::update_targets(const List *targets) {
  for (const List *l = targets; l; l = l->next) {
    if (l != targets) out_ += ',';
    auto *t = (const UpdateTarget *)l->data.ptr;
    node(t->target);
    out_ += '=';
    if (t->val)
      node(t->val);
    else
      out_ += "DEFAULT";
  }
}

void Printer::merge(const MergeIntoStmt *s) {
  out_ += " MERGE INTO  ";
  node(s->target);
  out_ += " USING\r\n";
  // The source is the join made for MERGE: its right side and condition.
  const List *from = is_a(s->source, T_SelectStmt) ? ((const SelectStmt *)s->source)->from : nullptr;
  for (const List *l = from; l; l = l->next) {
    if (!is_a(l->data.ptr, T_JoinNode)) continue;
    auto *j = (const JoinNode *)l->data.ptr;
    node(j->rarg);
    out_ += " ON (";
    node(j->quals);
    out_ += " ) ";
    alias(j->alias);
  }
  if (s->update) {
    auto *u = (const UpdateStmt *)s->update;
    out_ += "\r\nWHEN MATCHED THEN UPDATE SET ";
    update_targets(u->targets);
    if (s->update_where) {
      out_ += " WHERE ";
      node(s->update_where);
    }
    if (s->delete_where) {
      out_ += " DELETE WHERE ";
      node(s->delete_where);
    }
  }
  if (s->insert) {
    auto *i = (const InsertStmt *)s->insert;
    out_ += "\r\nWHEN NOT MATCHED THEN INSERT ";
    if (i->cols) {
      out_ += '(';
      list(i->cols, ",");
      out_ += ')';
    }
    if (i->values)
      values_rows(i->values);
    else
      out_ += " DEFAULT VALUES ";
    if (s->insert_where) {
      out_ += " WHERE ";
      node(s->insert_where);
    }
  }
  stmt_opts(s);
}

// WHERE, WHERE CURRENT OF, RETURNING and INTO of DELETE and UPDATE.
void Printer::dml_tail(const Node *where, const char *cursor_name, const List *returning, bool bulk,
                       const List *into_targets) {
  if (where) {
    out_ += " WHERE ";
    node(where);
  }
  if (cursor_name) {
    out_ += " WHERE CURRENT OF ";
    name(cursor_name);
  }
  if (returning) {
    out_ += " RETURNING ";
    list(returning, ",");
  }
  into(bulk, into_targets);
}

void Printer::del(const DeleteStmt *s) {
  out_ += " DELETE ";
  node(s->relation);
  if (s->from) {
    out_ += " FROM ";
    list(s->from, ",");
  }
  dml_tail(s->where, s->cursor_name, s->returning, s->bulk, s->into);
  stmt_opts(s);
}

void Printer::update(const UpdateStmt *s) {
  out_ += " UPDATE ";
  list(s->relations, ",");
  out_ += " SET ";
  if (s->sub_select) {
    out_ += " ( ";
    for (const List *l = s->targets; l; l = l->next) {
      if (l != s->targets) out_ += ',';
      node(((const UpdateTarget *)l->data.ptr)->target);
    }
    out_ += " ) = (";
    node(s->sub_select);
    out_ += ')';
  } else {
    update_targets(s->targets);
  }
  // FROM follows SET: the grammar reads it only there.
  if (s->from) {
    out_ += " FROM ";
    list(s->from, ",");
  }
  dml_tail(s->where, s->cursor_name, s->returning, s->bulk, s->into);
  stmt_opts(s);
}

void Printer::view(const ViewStmt *s) {
  out_ += "CREATE ";
  if (s->replace & 1) out_ += "OR REPLACE ";
  if (s->replace & 2) out_ += "FORCE ";
  out_ += "VIEW ";
  name(s->view_name);
  if (s->cols) {
    out_ += '(';
    list(s->cols, ",");
    out_ += ')';
  }
  out_ += "\r\nAS\r\n";
  node(s->query);
  if (s->view_option == 1)
    out_ += "\r\nWITH READ ONLY";
  else if (s->view_option == 2)
    out_ += "\r\nWITH CHECK OPTION";
  if (s->comment) {
    out_ += " COMMENT ";
    put_quoted(out_, s->comment, strlen(s->comment));
  }
}

void Printer::execute(const ExecuteStmt *s) {
  if (s->target) {
    // A call written without EXECUTE or CALL keeps limit 0.
    if (s->limit != 0) out_ += "EXECUTE ";
    node(s->target);
    out_ += ' ';
    list(s->using_, ",");
    return;
  }
  out_ += "EXECUTE IMMEDIATE ";
  node(s->sql_expr);
  out_ += ' ';
  if (s->using_) {
    out_ += "USING ";
    list(s->using_, ",");
  }
  into(s->returning, s->into);
  if (s->limit > 0) {
    out_ += " LIMIT ";
    out_ += s->limit;
  }
}

}  // namespace sql_print
