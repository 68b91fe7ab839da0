// Differential query test: seeded random schemas (INTEGER, VARCHAR,
// NUMERIC and DATE columns with NULLs, duplicates, primary keys and
// indexes), data and queries (inner, LEFT, RIGHT and FULL joins, IN / NOT
// IN / EXISTS / NOT EXISTS sub-queries, correlated scalar and COUNT
// sub-queries, FROM sub-queries with GROUP BY, DISTINCT or LIMIT,
// aggregates, UNION / INTERSECT / EXCEPT, ORDER BY with LIMIT where the
// order is total; scalar sub-queries in select lists, HAVING with
// aggregates and sub-queries, WITH items read once or twice, CASE,
// COALESCE and NVL in conditions and join keys, BETWEEN and IN lists over
// columns of both sides, FROM sub-queries two levels deep, grouped queries
// ordered by an aggregate, window functions whose answer the rows decide).
// Every query runs without a hint and under each hint the
// optimizer reads (FULL, INDEX, NOINDEX, USE_HASH, in any block), in each
// optimizer mode (ALL_ROWS, FIRST_ROWS, FIRST_ROWS(10)); the answers must
// be one multiset (one sequence under a total ORDER BY). When a
// PostgreSQL 15 server can be started (bench/bench_pg.h) the same schema,
// data and queries run there too and must give the same rows, for the
// queries whose constructs both dialects read alike (NVL is a function made
// there); numbers and dates compare by value.
//
// A fresh schema every 100 queries. Environment:
//   ZAMO_DIFF_SEED=n     the seed (default 57; printed)
//   ZAMO_DIFF_QUERIES=n  how many queries (default 300; 40 under the
//                        sanitizers, which also skip PostgreSQL)
//   ZAMO_DIFF_PG=0|1     compare with PostgreSQL or not (default: plain
//                        tree yes, sanitizer trees no)
//   ZAMO_DIFF_ONLY=s:q   only query q of schema s (as a mismatch names it)
//   ZAMO_DIFF_SQL=text   with ZAMO_DIFF_ONLY: this query instead, over that
//                        schema, in each mode (ZAMO_DIFF_ORDERED: ordered)
// A mismatch prints the seed, the schema's script, the query, the hint and
// mode and both answers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/bench_pg.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace diffq {

enum Kind { K_INT, K_NUM, K_STR, K_DATE };

bool comparable(Kind a, Kind b) {
  auto numeric = [](Kind k) { return k == K_INT || k == K_NUM; };
  return a == b || (numeric(a) && numeric(b));
}

const char *type_text(Kind k) {
  switch (k) {
    case K_INT: return "INTEGER";
    case K_NUM: return "NUMERIC(8,2)";
    case K_STR: return "VARCHAR(8)";
    default: return "DATE";
  }
}

struct Col {
  std::string name;
  Kind kind;
};

struct Table {
  std::string name;
  std::vector<Col> cols;
  std::vector<std::string> indexes;
};

// A FROM item of a block as its conditions see it.
struct Src {
  std::string alias;
  std::vector<Col> cols;
  int table = -1;   // base table, -1 a FROM sub-query
};

struct Query {
  std::string sql;              // with a mark \x01n\x01 where block n's hint goes
  std::vector<std::string> hints;   // "n:hint text"
  bool pg_safe = true;
  bool ordered = false;
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : e_(seed) {}
  int below(int n) { return n <= 1 ? 0 : (int)(e_() % (uint64_t)n); }
  bool chance(int pct) { return below(100) < pct; }
  template <class T>
  const T &pick(const std::vector<T> &v) { return v[(size_t)below((int)v.size())]; }

 private:
  std::mt19937_64 e_;
};

class Gen {
 public:
  Gen(uint64_t seed) : r_(seed) {}

  // CREATE TABLE / INDEX and INSERT statements of a fresh schema.
  std::vector<std::string> schema() {
    tabs_.clear();
    std::vector<std::string> out;
    const int ntab = 3 + r_.below(2);
    for (int t = 0; t < ntab; ++t) {
      Table tab;
      tab.name = "t" + std::to_string(t);
      const bool pk = r_.chance(50);
      tab.cols.push_back({"k", K_INT});
      const int ncol = 2 + r_.below(3);
      for (int c = 1; c <= ncol; ++c) tab.cols.push_back({"c" + std::to_string(c), (Kind)r_.below(4)});
      std::string ddl = "CREATE TABLE " + tab.name + " (";
      for (size_t c = 0; c < tab.cols.size(); ++c)
        ddl += (c ? ", " : "") + tab.cols[c].name + " " + type_text(tab.cols[c].kind) +
               (c == 0 && pk ? " PRIMARY KEY" : "");
      out.push_back(ddl + ")");
      // One index per column list (the server refuses a second one).
      std::vector<std::string> lists;
      if (pk) lists.push_back("k");
      const int nidx = r_.below(3);
      for (int i = 0; i < nidx; ++i) {
        std::string name = "ix" + std::to_string(t) + "_" + std::to_string(i);
        std::string cols = tab.cols[(size_t)r_.below((int)tab.cols.size())].name;
        if (r_.chance(30)) {
          std::string second = tab.cols[(size_t)r_.below((int)tab.cols.size())].name;
          if (second != cols) cols += ", " + second;
        }
        if (std::find(lists.begin(), lists.end(), cols) != lists.end()) continue;
        lists.push_back(cols);
        out.push_back("CREATE INDEX " + name + " ON " + tab.name + " (" + cols + ")");
        tab.indexes.push_back(name);
      }
      static const int sizes[] = {0, 1, 4, 8, 12, 20, 30};
      const int rows = sizes[r_.below(7)];
      std::vector<int> keys;
      for (int i = 0; i < rows; ++i) keys.push_back(i + 1);
      for (int i = rows - 1; i > 0; --i) std::swap(keys[(size_t)i], keys[(size_t)r_.below(i + 1)]);
      for (int i = 0; i < rows; ++i) {
        std::string ins = "INSERT INTO " + tab.name + " VALUES (";
        ins += pk ? std::to_string(keys[(size_t)i]) : r_.chance(10) ? std::string("NULL") : std::to_string(r_.below(12));
        for (size_t c = 1; c < tab.cols.size(); ++c) ins += ", " + (r_.chance(15) ? "NULL" : lit(tab.cols[c].kind));
        out.push_back(ins + ")");
      }
      tabs_.push_back(tab);
    }
    return out;
  }

  std::vector<std::string> drops() const {
    std::vector<std::string> out;
    for (const Table &t : tabs_) out.push_back("DROP TABLE " + t.name);
    return out;
  }

  Query query() {
    q_ = Query{};
    blocks_ = 0;
    aliases_ = 0;
    ctes_.clear();
    top_agg_.clear();
    std::string with;
    if (r_.chance(12)) {
      // WITH items, each readable by the later ones and by every block.
      const int n = 1 + r_.below(2);
      for (int i = 0; i < n; ++i) {
        std::vector<Kind> kinds;
        std::string sub;
        if (r_.chance(15)) {
          kinds = some_kinds();
          sub = set_op(kinds, 1);
        } else {
          sub = select(kinds, {}, 1, SEL_FROM);
        }
        Src w;
        w.alias = "w" + std::to_string(i);
        for (size_t c = 0; c < kinds.size(); ++c) w.cols.push_back({"c" + std::to_string(c), kinds[c]});
        with += (i ? ", " : "WITH ") + w.alias + " AS (" + sub + ")";
        ctes_.push_back(w);
      }
      with += " ";
      force_cte_ = true;
    }
    std::vector<Kind> kinds;
    std::string body;
    if (r_.chance(15)) {
      kinds = some_kinds();
      body = set_op(kinds, 1);
    } else {
      body = select(kinds, {}, 0, SEL_TOP);
    }
    if (r_.chance(30)) {
      body += " ORDER BY ";
      // A grouped query by an aggregate first: its grouping keys are among
      // the output columns, which come next, so the order stays total.
      // (Not one that is also an output column: the server refuses a
      // repeated sort item, 19061.)
      if (!top_agg_.empty() && body.find(top_agg_ + " AS c") == std::string::npos && r_.chance(60))
        body += top_agg_ + (r_.chance(50) ? " DESC, " : ", ");
      for (size_t i = 0; i < kinds.size(); ++i) body += (i ? ", " : "") + std::to_string(i + 1) + (r_.chance(30) ? " DESC" : "");
      body += " LIMIT " + std::to_string(1 + r_.below(6));
      q_.ordered = true;
    }
    q_.sql = with + body;
    return q_;
  }

 private:
  enum { SEL_TOP = 1, SEL_ONE_COL = 2, SEL_FROM = 4, SEL_SCALAR = 8, SEL_NEST = 32 };

  std::string lit(Kind k) {
    switch (k) {
      case K_INT: return std::to_string(r_.below(12));
      case K_NUM: {
        int v = r_.below(40);
        return std::to_string(v / 4) + "." + (v % 4 == 0 ? "00" : v % 4 == 1 ? "25" : v % 4 == 2 ? "5" : "75");
      }
      case K_STR: {
        static const std::vector<std::string> s = {"'a'", "'b'", "'c'", "'ab'", "'ba'", "'d'", "'abc'"};
        return r_.pick(s);
      }
      default: return "CAST('2024-01-0" + std::to_string(1 + r_.below(8)) + "' AS DATE)";
    }
  }

  std::vector<Kind> some_kinds() {
    std::vector<Kind> k;
    const int n = 1 + r_.below(2);
    for (int i = 0; i < n; ++i) k.push_back((Kind)r_.below(4));
    return k;
  }

  std::string alias(const char *p) { return p + std::to_string(aliases_++); }

  // A column of the sources of the kind class of `k`, "" when none.
  std::string col_of(const std::vector<Src> &srcs, Kind k, bool any_kind, Kind *got) {
    std::vector<std::pair<std::string, Kind>> c;
    for (const Src &s : srcs)
      for (const Col &col : s.cols)
        if (any_kind || comparable(col.kind, k)) c.push_back({s.alias + "." + col.name, col.kind});
    if (c.empty()) return "";
    auto &p = c[(size_t)r_.below((int)c.size())];
    if (got) *got = p.second;
    return p.first;
  }

  std::string any_col(const std::vector<Src> &srcs, Kind *got) { return col_of(srcs, K_INT, true, got); }

  // An expression of kind `k` over the sources (a literal when none has one).
  std::string expr_of(const std::vector<Src> &srcs, Kind k) {
    Kind got;
    std::string c = col_of(srcs, k, false, &got);
    if (c.empty() || got != k) {
      if (k == K_INT && !c.empty() && r_.chance(50)) {
        q_.pg_safe = false;   // a fraction rounds there and is cut off here
        return "CAST(" + c + " AS INTEGER)";
      }
      return k == K_DATE ? lit(k) : "CAST(" + lit(k) + " AS " + type_text(k) + ")";
    }
    if (k == K_INT && r_.chance(15)) return c + " + 1";
    if (r_.chance(12)) return wrap(c, k);
    return c;
  }

  // Column c of kind k under COALESCE, NVL or CASE (literals of k itself).
  std::string wrap(const std::string &c, Kind k) {
    switch (r_.below(4)) {
      case 0: return "COALESCE(" + c + ", " + lit(k) + ")";
      case 1: return "NVL(" + c + ", " + lit(k) + ")";
      case 2: return "CASE WHEN " + c + " IS NULL THEN " + lit(k) + " ELSE " + c + " END";
      default: return "CASE WHEN " + c + " " + cmp() + " " + lit(k) + " THEN " + c + " ELSE " + lit(k) + " END";
    }
  }

  // A column of exactly kind k, "" when none.
  std::string col_exact(const std::vector<Src> &srcs, Kind k) {
    std::vector<std::string> c;
    for (const Src &s : srcs)
      for (const Col &col : s.cols)
        if (col.kind == k) c.push_back(s.alias + "." + col.name);
    return c.empty() ? "" : r_.pick(c);
  }

  const char *cmp() {
    static const char *ops[] = {"=", "=", "<>", "<", "<=", ">", ">="};
    return ops[r_.below(7)];
  }

  // A FROM item: a base table, or a sub-query with GROUP BY, DISTINCT,
  // LIMIT, a filter or a set operation.
  std::string from_item(int depth, std::vector<Src> &srcs, bool force_sub = false) {
    Src s;
    s.alias = alias("a");
    std::string text;
    if (!ctes_.empty() && (force_cte_ || r_.chance(30))) {
      force_cte_ = false;
      const Src &w = r_.pick(ctes_);
      s.cols = w.cols;
      srcs.push_back(s);
      return w.alias + " " + s.alias;
    }
    if (depth < 2 && (force_sub || r_.chance(25))) {
      std::vector<Kind> kinds;
      std::string sub;
      if (r_.chance(15)) {
        kinds = some_kinds();
        sub = set_op(kinds, depth + 1);
      } else {
        // Now and then one whose own first FROM item is a sub-query.
        sub = select(kinds, {}, depth + 1, SEL_FROM | (depth == 0 && r_.chance(30) ? SEL_NEST : 0));
      }
      for (size_t i = 0; i < kinds.size(); ++i) s.cols.push_back({"c" + std::to_string(i), kinds[i]});
      text = "(" + sub + ") " + s.alias;
    } else {
      s.table = r_.below((int)tabs_.size());
      s.cols = tabs_[(size_t)s.table].cols;
      text = tabs_[(size_t)s.table].name + " " + s.alias;
    }
    srcs.push_back(s);
    return text;
  }

  // l = r over one column of each side, comparable kinds; k of a base
  // table when nothing else fits.
  std::string equi(const std::vector<Src> &left, const Src &right) {
    for (int tries = 0; tries < 6; ++tries) {
      const Col &rc = r_.pick(right.cols);
      Kind got;
      std::string l = col_of(left, rc.kind, false, &got);
      if (l.empty()) continue;
      std::string r = right.alias + "." + rc.name;
      // Keys under COALESCE, NVL or CASE now and then, on either side.
      if (r_.chance(15)) l = wrap(l, got);
      if (r_.chance(10)) r = wrap(r, rc.kind);
      return l + " = " + r;
    }
    Kind got;
    std::string l = col_of(left, K_INT, false, &got);
    for (const Col &c : right.cols)
      if (comparable(c.kind, K_INT) && !l.empty()) return l + " = " + right.alias + "." + c.name;
    return "1 = 1";
  }

  // The FROM clause; `srcs` gets its items, `where` conditions of comma joins.
  std::string from(int depth, std::vector<Src> &srcs, std::vector<std::string> &where, bool nest = false) {
    const int n = 1 + r_.below(depth ? 2 : 3);
    std::string text;
    std::vector<Src> group;
    for (int i = 0; i < n; ++i) {
      std::vector<Src> one;
      std::string item = from_item(depth, one, nest && i == 0);
      if (i == 0) {
        text = item;
      } else if (r_.chance(35)) {
        if (r_.chance(85)) where.push_back(equi(srcs, one[0]));
        text += ", " + item;
        group.clear();
      } else {
        static const char *joins[] = {"JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "RIGHT JOIN", "FULL JOIN"};
        const int j = r_.below(6);
        std::string on = equi(group, one[0]);
        if (j != 5 && r_.chance(40)) {
          std::vector<Src> both = group;
          both.push_back(one[0]);
          on += " AND " + pred(both, {}, depth, false);
        }
        if (j == 5 && on == "1 = 1") text += " JOIN " + item + " ON " + on;
        else text += std::string(" ") + joins[j] + " " + item + " ON " + on;
      }
      group.push_back(one[0]);
      srcs.push_back(one[0]);
    }
    return text;
  }

  // A simple condition over `srcs`; sub-queries may read `outer` too.
  std::string pred(const std::vector<Src> &srcs, const std::vector<Src> &outer, int depth, bool subs) {
    const int kind0 = r_.below(subs && depth < 2 ? 18 : 10);
    // 0-5 and 14-17 simple, 6-13 sub-queries.
    const int kind = kind0 < 6 ? kind0 : kind0 < 10 ? kind0 + 8 : kind0 - 4;
    Kind k;
    std::string c = any_col(srcs, &k);
    std::vector<Src> all = srcs;
    all.insert(all.end(), outer.begin(), outer.end());
    switch (kind) {
      case 0:
      case 1: return c + " " + cmp() + " " + lit(k);
      case 2: {
        Kind k2;
        std::string d = col_of(srcs, k, false, &k2);
        return c + " " + cmp() + " " + d;
      }
      case 3: return c + (r_.chance(50) ? " IS NULL" : " IS NOT NULL");
      case 4: {
        std::string list = lit(k);
        for (int i = r_.below(3); i >= 0; --i) list += ", " + lit(k);
        if (r_.chance(10)) list += ", NULL";
        return c + (r_.chance(30) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 5: {
        std::string a = lit(k), b = lit(k);
        return c + " BETWEEN " + a + " AND " + b;
      }
      case 6:
      case 7: {
        std::vector<Kind> one = {k};
        return c + (kind == 7 ? " NOT IN (" : " IN (") + select(one, all, depth + 1, SEL_ONE_COL) + ")";
      }
      case 8:
      case 9: {
        std::vector<Kind> none;
        return std::string(kind == 9 ? "NOT " : "") + "EXISTS (" + select(none, all, depth + 1, 0) + ")";
      }
      case 10:
      case 11: {
        std::vector<Kind> one = {k};
        return c + " " + cmp() + " (" + select(one, all, depth + 1, SEL_SCALAR) + ")";
      }
      case 12: {
        std::vector<Kind> none;
        std::string sub = select(none, all, depth + 1, SEL_SCALAR | 16);
        return std::string(r_.chance(50) ? "0 = (" : "1 < (") + sub + ")";
      }
      case 13: {
        std::vector<Kind> one = {k};
        return c + " " + cmp() + (r_.chance(50) ? " ANY (" : " ALL (") + select(one, all, depth + 1, SEL_ONE_COL) +
               ")";
      }
      case 14: {
        // COALESCE / NVL / CASE over a column against a literal or a column.
        Kind k2;
        std::string d = r_.chance(50) ? col_of(srcs, k, false, &k2) : "";
        return wrap(c, k) + " " + cmp() + " " + (d.empty() ? lit(k) : d);
      }
      case 15: {
        // BETWEEN bounds of columns (of any source) and literals.
        Kind k2;
        std::string lo = col_of(srcs, k, false, &k2), hi = col_of(srcs, k, false, &k2);
        if (lo.empty() || r_.chance(30)) lo = lit(k);
        if (hi.empty() || r_.chance(30)) hi = lit(k);
        return c + (r_.chance(20) ? " NOT BETWEEN " : " BETWEEN ") + lo + " AND " + hi;
      }
      case 16: {
        // An IN list of columns and literals.
        std::string list;
        for (int i = 1 + r_.below(3); i >= 0; --i) {
          Kind k2;
          std::string d = r_.chance(60) ? col_of(srcs, k, false, &k2) : "";
          list += (list.empty() ? "" : ", ") + (d.empty() ? lit(k) : d);
        }
        return c + (r_.chance(25) ? " NOT IN (" : " IN (") + list + ")";
      }
      default: {
        // COALESCE of two columns of one kind.
        std::string d = col_exact(srcs, k);
        if (d.empty()) d = lit(k);
        return "COALESCE(" + c + ", " + d + ") " + cmp() + " " + lit(k);
      }
    }
  }

  // A condition tree of AND / OR over simple conditions, now and then a NOT.
  std::string cond(const std::vector<Src> &srcs, const std::vector<Src> &outer, int depth, int n) {
    if (n <= 1) {
      std::string p = pred(srcs, outer, depth, true);
      if (r_.chance(5)) return "NOT (" + p + ")";
      return p;
    }
    const int left = 1 + r_.below(n - 1);
    return "(" + cond(srcs, outer, depth, left) + (r_.chance(60) ? " AND " : " OR ") +
           cond(srcs, outer, depth, n - left) + ")";
  }

  // A correlation of the block's sources with an enclosing block's.
  std::string correlate(const std::vector<Src> &srcs, const std::vector<Src> &outer) {
    for (int tries = 0; tries < 6; ++tries) {
      Kind k;
      std::string o = any_col(outer, &k);
      std::string i = col_of(srcs, k, false, &k);
      if (!i.empty()) return i + " " + (r_.chance(80) ? "=" : cmp()) + " " + o;
    }
    return "";
  }

  std::string agg_of(const std::vector<Src> &srcs, Kind want, bool fixed, Kind *got) {
    Kind k;
    if (fixed && want == K_INT && r_.chance(40)) return r_.chance(50) ? "COUNT(*)" : "COUNT(" + any_col(srcs, &k) + ")";
    std::string c = fixed ? col_of(srcs, want, false, &k) : any_col(srcs, &k);
    if (c.empty() || (fixed && k != want)) {
      if (!fixed || want == K_INT) return "COUNT(*)";
      return want == K_NUM ? "CAST(COUNT(*) AS NUMERIC(8,2))" : "MAX(" + lit(want) + ")";
    }
    if (got) *got = k;
    const int f = r_.below(4);
    if (f == 0 && (k == K_INT || k == K_NUM)) return "SUM(" + c + ")";
    if (f == 1) return "MIN(" + c + ")";
    if (f == 2) return "MAX(" + c + ")";
    if (got) *got = K_INT;
    if (fixed && want != K_INT) return "MAX(" + c + ")";
    return "COUNT(" + c + ")";
  }

  // A SELECT block. `kinds` fixes its output columns' kinds when not
  // empty, else gets them. SEL_ONE_COL: one column (IN, ANY); SEL_SCALAR:
  // one row (an aggregate without GROUP BY; flag 16: COUNT(*)); SEL_FROM:
  // a FROM sub-query (named columns c0, c1, ...).
  std::string select(std::vector<Kind> &kinds, const std::vector<Src> &outer, int depth, int flags) {
    const int block = blocks_++;
    std::vector<Src> srcs;
    std::vector<std::string> where;
    std::string from_text = from(depth, srcs, where, (flags & SEL_NEST) != 0);
    add_hints(block, srcs);
    if (!outer.empty() && r_.chance(75)) {
      std::string c = correlate(srcs, outer);
      if (!c.empty()) where.push_back(c);
    }
    if (r_.chance(70)) where.push_back(cond(srcs, outer, depth, 1 + r_.below(3)));
    const bool fixed = !kinds.empty();
    const bool scalar = flags & SEL_SCALAR;
    const bool grouped = !scalar && !(flags & SEL_ONE_COL && fixed && r_.chance(50)) && r_.chance(25);
    std::vector<std::string> outs;
    std::vector<std::string> group_by;
    std::string having;
    if (scalar) {
      Kind k;
      if (flags & 16) {
        outs.push_back("COUNT(*)");
      } else {
        outs.push_back(agg_of(srcs, kinds[0], true, &k));
      }
    } else if (grouped) {
      const size_t n = fixed ? kinds.size() : (size_t)(1 + r_.below(3));
      for (size_t i = 0; i < n; ++i) {
        Kind k = fixed ? kinds[i] : K_INT;
        // Grouping keys: plain columns, each once (the server refuses a
        // repeated one and matches no computed select item to a key).
        Kind gk = k;
        std::string e = fixed ? col_of(srcs, k, false, &gk) : any_col(srcs, &k);
        if ((i == 0 || r_.chance(50)) && !e.empty() && gk == k &&
            std::find(group_by.begin(), group_by.end(), e) == group_by.end()) {
          outs.push_back(e);
          group_by.push_back(e);
        } else {
          outs.push_back(agg_of(srcs, k, fixed, &k));
        }
        if (!fixed) kinds.push_back(k);
      }
      std::vector<Src> keys = key_srcs(srcs, group_by);
      keys.insert(keys.end(), outer.begin(), outer.end());
      if (!fixed && depth < 2 && !group_by.empty() && r_.chance(15)) {
        // A scalar sub-query over the grouping keys in the select list.
        std::vector<Kind> one = {(Kind)r_.below(4)};
        outs.push_back("(" + select(one, keys, depth + 1, SEL_SCALAR) + ")");
        kinds.push_back(one[0]);
      }
      if (r_.chance(40)) having = having_cond(srcs, keys, depth);
      if (flags & SEL_TOP) top_agg_ = agg_of(srcs, K_INT, false, nullptr);
    } else if (fixed) {
      for (Kind k : kinds) {
        if (depth < 2 && r_.chance(6)) {
          // A scalar sub-query correlated with this block.
          std::vector<Kind> one = {k};
          outs.push_back("(" + select(one, srcs, depth + 1, SEL_SCALAR) + ")");
        } else {
          outs.push_back(expr_of(srcs, k));
        }
      }
    } else if (flags == 0) {
      outs.push_back(r_.chance(50) ? "1" : any_col(srcs, nullptr));
    } else {
      const int n = 1 + r_.below(3);
      for (int i = 0; i < n; ++i) {
        Kind k;
        if (i > 0 && depth < 2 && r_.chance(12)) {
          // A correlated scalar sub-query in the select list.
          std::vector<Kind> one = {(Kind)r_.below(4)};
          outs.push_back("(" + select(one, srcs, depth + 1, SEL_SCALAR) + ")");
          k = one[0];
        } else if (i > 0 && r_.chance(10)) {
          outs.push_back(window(srcs, &k));
        } else {
          outs.push_back(any_col(srcs, &k));
          if (r_.chance(8)) outs.back() = wrap(outs.back(), k);
        }
        kinds.push_back(k);
      }
    }
    std::string sql = "SELECT \x01" + std::to_string(block) + "\x01";
    const bool distinct = !scalar && !grouped && flags != 0 && r_.chance(20);
    if (distinct) sql += "DISTINCT ";
    for (size_t i = 0; i < outs.size(); ++i)
      sql += (i ? ", " : "") + outs[i] + (flags & (SEL_FROM | SEL_TOP) ? " AS c" + std::to_string(i) : "");
    sql += " FROM " + from_text;
    for (size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
    for (size_t i = 0; i < group_by.size(); ++i) sql += (i ? ", " : " GROUP BY ") + group_by[i];
    if (!having.empty()) sql += " HAVING " + having;
    if (flags & SEL_FROM && r_.chance(30)) {
      // LIMIT over an order of every output column: the same rows whatever
      // the plan.
      sql += " ORDER BY ";
      for (size_t i = 0; i < outs.size(); ++i) sql += (i ? ", " : "") + std::to_string(i + 1);
      sql += " LIMIT " + std::to_string(1 + r_.below(4));
    }
    return sql;
  }

  // The sources cut down to the grouping keys: what HAVING and the select
  // list's sub-queries may read of the block.
  std::vector<Src> key_srcs(const std::vector<Src> &srcs, const std::vector<std::string> &group_by) {
    std::vector<Src> out;
    for (const Src &s : srcs) {
      Src k{s.alias, {}, s.table};
      for (const Col &c : s.cols)
        if (std::find(group_by.begin(), group_by.end(), s.alias + "." + c.name) != group_by.end()) k.cols.push_back(c);
      if (!k.cols.empty()) out.push_back(k);
    }
    return out;
  }

  // A HAVING condition: an aggregate against a literal or a sub-query, or
  // an EXISTS reading the grouping keys.
  std::string having_cond(const std::vector<Src> &srcs, const std::vector<Src> &keys, int depth) {
    Kind k = K_INT;
    std::string a = agg_of(srcs, K_INT, false, &k);
    const int f = r_.below(depth < 2 ? 6 : 2);
    switch (f) {
      case 0: return r_.chance(50) ? "COUNT(*) > 1" : "COUNT(*) < 3";
      case 1: return a + " " + cmp() + " " + lit(k);
      case 2:
      case 3: {
        std::vector<Kind> one = {k};
        if (f == 2) return a + " " + cmp() + " (" + select(one, keys, depth + 1, SEL_SCALAR) + ")";
        return a + (r_.chance(30) ? " NOT IN (" : " IN (") + select(one, keys, depth + 1, SEL_ONE_COL) + ")";
      }
      default: {
        std::vector<Kind> none;
        return std::string(f == 5 ? "NOT " : "") + "EXISTS (" + select(none, keys, depth + 1, 0) + ")";
      }
    }
  }

  // A window function whose value the rows decide: ROW_NUMBER over an
  // order of every column; ranks, running sums (peers included) and
  // partition aggregates over any order.
  std::string window(const std::vector<Src> &srcs, Kind *got) {
    Kind pk, ok;
    std::string part = r_.chance(70) ? "PARTITION BY " + any_col(srcs, &pk) + " " : "";
    std::string ord = "ORDER BY " + any_col(srcs, &ok) + (r_.chance(30) ? " DESC" : "");
    *got = K_INT;
    switch (r_.below(5)) {
      case 0: {
        std::string all;
        for (const Src &s : srcs)
          for (const Col &c : s.cols) all += (all.empty() ? "" : ", ") + s.alias + "." + c.name;
        return "ROW_NUMBER() OVER (" + part + "ORDER BY " + all + ")";
      }
      case 1: return "RANK() OVER (" + part + ord + ")";
      case 2: return "DENSE_RANK() OVER (" + part + ord + ")";
      case 3: {
        Kind k = K_NUM;
        std::string c = col_exact(srcs, K_NUM);
        if (c.empty()) {
          c = col_exact(srcs, K_INT);
          k = K_INT;
        }
        if (c.empty()) return "COUNT(*) OVER (" + part + ord + ")";
        *got = k;
        return "SUM(" + c + ") OVER (" + part + ord + ")";
      }
      default: {
        Kind k;
        std::string c = any_col(srcs, &k);
        *got = k;
        return "MAX(" + c + ") OVER (" + part + ")";
      }
    }
  }

  std::string set_op(std::vector<Kind> &kinds, int depth) {
    static const char *ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT", "INTERSECT ALL", "EXCEPT ALL"};
    std::string l = select(kinds, {}, depth, SEL_FROM);
    std::string r = select(kinds, {}, depth, SEL_FROM);
    // A branch with its own ORDER BY ... LIMIT goes in parentheses.
    auto wrap = [](const std::string &s) { return s.find(" LIMIT ") != std::string::npos ? "(" + s + ")" : s; };
    return wrap(l) + " " + ops[r_.below(6)] + " " + wrap(r);
  }

  void add_hints(int block, const std::vector<Src> &srcs) {
    std::vector<const Src *> base;
    for (const Src &s : srcs)
      if (s.table >= 0) base.push_back(&s);
    const std::string b = std::to_string(block) + ":";
    for (const Src *s : base) {
      q_.hints.push_back(b + "FULL(" + s->alias + ")");
      for (const std::string &ix : tabs_[(size_t)s->table].indexes) {
        q_.hints.push_back(b + "INDEX(" + s->alias + " " + ix + ")");
        q_.hints.push_back(b + "NOINDEX(" + s->alias + " " + ix + ")");
      }
    }
    for (size_t i = 0; i < base.size(); ++i)
      for (size_t j = i + 1; j < base.size(); ++j)
        q_.hints.push_back(b + "USE_HASH(" + base[i]->alias + ", " + base[j]->alias + ")");
  }

  Rng r_;
  std::vector<Table> tabs_;
  std::vector<Src> ctes_;   // the query's WITH items
  bool force_cte_ = false;  // the next FROM item reads one
  std::string top_agg_;     // an aggregate of a grouped top block
  Query q_;
  int blocks_ = 0;
  int aliases_ = 0;
};

// The query's text with block `block`'s hint (-1: none).
std::string with_hint(const std::string &sql, const std::string &hint) {
  std::string want, text;
  if (!hint.empty()) {
    size_t colon = hint.find(':');
    want = hint.substr(0, colon);
    text = "/*+ " + hint.substr(colon + 1) + " */ ";
  }
  std::string out;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '\x01') {
      out += sql[i];
      continue;
    }
    size_t end = sql.find('\x01', i + 1);
    if (sql.compare(i + 1, end - i - 1, want) == 0) out += text;
    i = end;
  }
  return out;
}

// A value as both servers' answers compare: numbers by value (1.50 and
// 1.5 alike), dates by their day.
std::string norm_value(const std::string &v) {
  size_t i = v[0] == '-' ? 1 : 0;
  bool num = i < v.size(), dot = false;
  for (size_t j = i; j < v.size() && num; ++j) {
    if (v[j] == '.' && !dot) dot = true;
    else if (v[j] < '0' || v[j] > '9') num = false;
  }
  if (num) {
    std::string s = v;
    if (dot) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    size_t lead = s[0] == '-' ? 1 : 0;
    while (s.size() > lead + 1 && s[lead] == '0' && s[lead + 1] != '.') s.erase(lead, 1);
    if (s == "-0") s = "0";
    if (s.size() > lead && s[lead] == '.') s.insert(lead, "0");
    return s;
  }
  // "2024-01-03 00:00:00" and "2024-01-03" alike.
  if (v.size() > 10 && v[4] == '-' && v[7] == '-' && v.compare(10, std::string::npos, " 00:00:00") == 0)
    return v.substr(0, 10);
  return v;
}

// An answer: its rows as text, sorted unless the order counts; or the error.
struct Answer {
  bool ok = true;
  std::string error;
  std::vector<std::string> rows;
  int code = 0;   // the error's number
  bool operator==(const Answer &o) const { return ok == o.ok && (ok ? rows == o.rows : code == o.code); }
  std::string show() const {
    if (!ok) return "error: " + error;
    std::string s = std::to_string(rows.size()) + " rows";
    for (size_t i = 0; i < rows.size() && i < 40; ++i) s += "\n    " + rows[i];
    if (rows.size() > 40) s += "\n    ...";
    return s;
  }
};

Answer zamo_answer(ZmClient &c, const std::string &sql, bool ordered) {
  ZmResult r = c.exec(sql);
  Answer a;
  if (!r.ok()) {
    a.ok = false;
    a.code = r.code;
    a.error = std::to_string(r.code) + " " + r.error;
    return a;
  }
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::string row;
    for (size_t j = 0; j < r.rows[i].size(); ++j) row += (j ? " | " : "") + (r.rows[i][j] ? norm_value(r.text(i, j)) : "NULL");
    a.rows.push_back(row);
  }
  if (!ordered) std::sort(a.rows.begin(), a.rows.end());
  return a;
}

#ifdef ZAMO_BENCH_LIBPQ
Answer pg_answer(PGconn *c, const std::string &sql, bool ordered) {
  PGresult *r = PQexec(c, sql.c_str());
  Answer a;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    a.ok = false;
    a.error = PQresultErrorMessage(r);
  } else {
    for (int i = 0; i < PQntuples(r); ++i) {
      std::string row;
      for (int j = 0; j < PQnfields(r); ++j)
        row += (j ? " | " : "") + (PQgetisnull(r, i, j) ? std::string("NULL") : norm_value(PQgetvalue(r, i, j)));
      a.rows.push_back(row);
    }
    if (!ordered) std::sort(a.rows.begin(), a.rows.end());
  }
  PQclear(r);
  return a;
}
#endif

// The PostgreSQL side: a scratch server and one session, or nothing.
class PgSide {
 public:
  explicit PgSide(bool wanted) {
    if (!wanted) return;
    pg_ = std::make_unique<BenchPg>("zamo_diff_pg");
    if (!pg_->ready()) {
      printf("PostgreSQL comparison skipped: %s\n", pg_->why().c_str());
      return;
    }
#ifdef ZAMO_BENCH_LIBPQ
    const std::string info = "host=127.0.0.1 port=" + std::to_string(pg_->port()) + " dbname=postgres user=postgres";
    c_ = PQconnectdb(info.c_str());
    if (PQstatus(c_) != CONNECTION_OK) {
      printf("PostgreSQL comparison skipped: %s\n", PQerrorMessage(c_));
      PQfinish(c_);
      c_ = nullptr;
      return;
    }
    // NVL as this server reads it: the first argument unless NULL.
    std::string err;
    if (!exec("CREATE OR REPLACE FUNCTION nvl(anycompatible, anycompatible) RETURNS anycompatible "
              "LANGUAGE sql IMMUTABLE AS 'SELECT COALESCE($1, $2)'",
              &err))
      printf("PostgreSQL: no NVL: %s\n", err.c_str());
#endif
  }
  ~PgSide() {
#ifdef ZAMO_BENCH_LIBPQ
    if (c_) PQfinish(c_);
#endif
  }
  bool on() const { return c_ != nullptr; }
  bool exec(const std::string &sql, std::string *err) {
#ifdef ZAMO_BENCH_LIBPQ
    PGresult *r = PQexec(c_, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) *err = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
#else
    (void)sql;
    (void)err;
    return false;
#endif
  }
  Answer answer(const std::string &sql, bool ordered) {
#ifdef ZAMO_BENCH_LIBPQ
    return pg_answer(c_, sql, ordered);
#else
    (void)sql;
    (void)ordered;
    return Answer{};
#endif
  }

 private:
  std::unique_ptr<BenchPg> pg_;
#ifdef ZAMO_BENCH_LIBPQ
  PGconn *c_ = nullptr;
#else
  void *c_ = nullptr;
#endif
};

}  // namespace diffq

namespace {

using namespace diffq;

TEST(DiffQuery, EveryHintAndModeOneAnswer_PostgresAgrees) {
  const uint64_t seed = (uint64_t)env_int("ZAMO_DIFF_SEED", 57);
  const int64_t count = env_int("ZAMO_DIFF_QUERIES", soak_rounds(300, 40));
  const bool pg_wanted = env_int("ZAMO_DIFF_PG", soak_rounds(1, 0)) != 0;
  int only_schema = -1, only_query = -1;
  if (const char *o = getenv("ZAMO_DIFF_ONLY"); o && *o) sscanf(o, "%d:%d", &only_schema, &only_query);
  printf("ZAMO_DIFF_SEED=%llu ZAMO_DIFF_QUERIES=%lld\n", (unsigned long long)seed, (long long)count);

  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_listening(srv));
  static const char *modes[] = {"ALL_ROWS", "FIRST_ROWS", "FIRST_ROWS(10)"};
  ZmClient sess[3];
  for (int m = 0; m < 3; ++m) {
    ASSERT_TRUE(sess[m].connect(listen_port_of(dir.path())));
    ASSERT_TRUE(sysdba_login(sess[m], dir.path(), "SYSTEM", std::string("RESULT=CHAR OPTIMIZER_MODE=") + modes[m]))
        << sess[m].refusal();
  }
  PgSide pg(pg_wanted);

  int64_t done = 0, failed = 0, runs = 0, pg_compared = 0, mismatches = 0;
  for (int schema = 0; done < count && (only_schema < 0 || schema <= only_schema); ++schema) {
    Gen gen(seed * 1000 + (uint64_t)schema);
    std::vector<std::string> script = gen.schema();
    std::string script_text;
    for (const std::string &s : script) {
      script_text += s + ";\n";
      ZmResult r = sess[0].exec(s);
      ASSERT_TRUE(r.ok()) << s << ": " << r.error;
      std::string err;
      if (pg.on()) {
        ASSERT_TRUE(pg.exec(s, &err)) << s << ": " << err;
      }
    }
    if (only_schema == schema) printf("schema:\n%s", script_text.c_str());
    for (int qn = 0; qn < 100 && done < count; ++qn, ++done) {
      Query q = gen.query();
      if (only_schema >= 0 && (schema != only_schema || qn != only_query)) continue;
      if (const char *own = getenv("ZAMO_DIFF_SQL"); own && *own && only_schema >= 0) {
        q.sql = own;
        q.hints.clear();
        q.ordered = getenv("ZAMO_DIFF_ORDERED") != nullptr;
        q.pg_safe = true;
      }
      const std::string plain = with_hint(q.sql, "");
      Answer base = zamo_answer(sess[0], plain, q.ordered);
      ++runs;
      if (!base.ok && ++failed <= 5) printf("refused: %s\n  %s\n", base.error.c_str(), plain.c_str());
      auto report = [&](const std::string &what, const Answer &got) {
        ++mismatches;
        ADD_FAILURE() << "ZAMO_DIFF_SEED=" << seed << " ZAMO_DIFF_ONLY=" << schema << ":" << qn << "\n"
                      << (mismatches == 1 ? "schema:\n" + script_text : std::string()) << "query: " << plain << "\n"
                      << what << "\n  unhinted ALL_ROWS: " << base.show() << "\n  there: " << got.show();
      };
      std::vector<std::string> hints = {""};
      hints.insert(hints.end(), q.hints.begin(), q.hints.end());
      // Many blocks give many hints: a seeded sample of them.
      std::mt19937_64 pick(seed ^ (uint64_t)(schema * 100 + qn));
      while (hints.size() > 9) hints.erase(hints.begin() + 1 + (long)(pick() % (hints.size() - 1)));
      for (int m = 0; m < 3; ++m) {
        for (const std::string &h : hints) {
          if (m == 0 && h.empty()) continue;
          const std::string sql = with_hint(q.sql, h);
          Answer a = zamo_answer(sess[m], sql, q.ordered);
          ++runs;
          if (!(a == base) || a.ok != base.ok) {
            report(std::string("mode ") + modes[m] + ", hint " + (h.empty() ? "none" : h) + ":\n  " + sql, a);
            break;
          }
        }
        if (!sess[m].connected())
          FAIL() << "the connection was lost (server " << (srv.running().empty() ? "gone" : "running")
                 << "), mode " << modes[m] << ", ZAMO_DIFF_SEED=" << seed << " ZAMO_DIFF_ONLY=" << schema << ":" << qn
                 << "\nquery: " << plain;
      }
      if (only_schema >= 0) printf("query: %s\n  answer: %s\n", plain.c_str(), base.show().c_str());
      if (pg.on() && q.pg_safe && base.ok) {
        Answer p = pg.answer(plain, q.ordered);
        if (only_schema >= 0) printf("  PostgreSQL: %s\n", p.show().c_str());
        ++pg_compared;
        if (!(p == base)) report("PostgreSQL", p);
      }
      if (mismatches > 20) FAIL() << "too many mismatches";
    }
    for (const std::string &s : gen.drops()) {
      ASSERT_TRUE(sess[0].exec(s).ok()) << s;
      std::string err;
      if (pg.on()) {
        ASSERT_TRUE(pg.exec(s, &err)) << s << ": " << err;
      }
    }
  }
  printf("%lld queries, %lld runs, %lld refused by the server, %lld compared with PostgreSQL\n", (long long)done,
         (long long)runs, (long long)failed, (long long)pg_compared);
  // A generator whose queries the server mostly refuses tests nothing.
  if (only_schema < 0) {
    EXPECT_LE(failed * 10, done) << "too many queries refused";
  }
  for (ZmClient &c : sess) c.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
