// clone_node and equal: copies of every golden statement and of a full
// node of every catalogue kind survive a reset of the source context (the
// source is zeroed, so a copy that still points into it shows in its dump);
// equal finds a tree equal to its copy and to the same text parsed again,
// and unequal when any one field differs; statement pairs that differ in
// one clause; names under the catalog case switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sanitizer/asan_interface.h>
#include <sstream>

#include "parse_util.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/equal.h"

namespace {

// A context whose reset zeroes every block it handed out (and keeps them
// until it goes), so a copy that shares anything with its source reads
// nulls and zeros afterwards instead of the old data.
struct ZeroingCtx : MemCtx {
  std::map<void *, uint32_t> blocks;

  ZeroingCtx() {
    alloc = [](MemCtx *c, uint32_t n) -> void * {
      void *p = malloc(n);
      static_cast<ZeroingCtx *>(c)->blocks[p] = n;
      return p;
    };
    alloc_nolock = alloc;
    realloc = [](MemCtx *c, void *old, uint32_t n) -> void * {
      void *p = c->alloc(c, n);
      if (old) memcpy(p, old, std::min(n, static_cast<ZeroingCtx *>(c)->blocks[old]));
      return p;
    };
    free = [](MemCtx *, void *) {};
    reset = [](MemCtx *c) {
      for (auto &[p, n] : static_cast<ZeroingCtx *>(c)->blocks) {
        // The sanitizer build's red zone after each block is zeroed too.
        ASAN_UNPOISON_MEMORY_REGION((char *)p + 8, n - 8);
        memset((char *)p + 8, 0, n - 8);  // the owner word stays
      }
    };
    clear = reset;
  }
  ~ZeroingCtx() {
    for (auto &[p, n] : blocks) ::free(p);
  }
  ZeroingCtx(const ZeroingCtx &) = delete;
  ZeroingCtx &operator=(const ZeroingCtx &) = delete;
};

// Dumps without the position words, which a copy leaves zero.
std::string dump_np(const void *n) {
  static const std::regex pos(" @-?[0-9]+\\.\\.-?[0-9]+");
  return std::regex_replace(node_dump(n), pos, "");
}

class CopyEqualTest : public ::testing::Test {
 protected:
  ThdScope thd_;

  // The statements of `text` parsed into ctx; null when it does not parse.
  List *parse_in(MemCtx *ctx, const std::string &text) {
    MemCtx *saved = thd_->curr_mem;
    thd_->curr_mem = ctx;
    ParseOutcome r = parse_sql(text.c_str());
    clear_error();
    thd_->curr_mem = saved;
    return r.raised ? nullptr : r.stmts;
  }
};

// ---- full nodes of every kind ----

int g_shared_a, g_shared_b;

// A node of kind d with every field set to a non-zero value; field
// `mutate` (or -1 none, -2 `parallel`, -3 `dml_flags`) gets another value.
// `pos` goes into the position words, which equal must ignore; the
// compiler's own fields (NC) are set only when `set_nc`.
Node *make_full(MemCtx *ctx, const NodeDesc *d, int mutate, int pos, bool set_nc = true) {
  auto text = [&](const std::string &s) { return mc_strdup(ctx, s.c_str()); };
  auto leaf = [&](const std::string &name) {
    auto *id = (Ident *)mcNewNode(ctx, sizeof(Ident), T_Ident);
    id->name = text(name);
    auto *q = (Ident *)mcNewNode(ctx, sizeof(Ident), T_Ident);
    q->name = text("Q" + name);
    id->next = (Node *)q;
    return (Node *)id;
  };
  char *base = (char *)mcNewNode(ctx, d->size, d->tag);
  if (d->has_header) {
    auto *h = (ParseNode *)base;
    h->start_pos = pos, h->end_pos = pos + 1, h->start_loc = pos, h->end_loc = pos;
    h->parallel = mutate == -2 ? 7 : 3;
    h->dml_flags = mutate == -3 ? 256 : 2;
  }
  for (int i = 0; i < d->nfields; ++i) {
    const FieldDesc &f = d->fields[i];
    if ((f.flags & FIELD_NOCOPY) && !set_nc) continue;
    char *p = base + f.offset;
    const bool m = i == mutate;
    const std::string k = std::to_string(i);
    switch (f.kind) {
      case FK_TEXT: *(char **)p = text((m ? "m" : "t") + k); break;
      case FK_NODE: *(Node **)p = leaf((m ? "M" : "N") + k); break;
      case FK_ANY:  // TextPattern with op '[': the term's text
        *(char **)p = text((m ? "ma" : "a") + k);
        break;
      case FK_LIST:
        if (d->tag == T_CreateProfileStmt) {
          for (int j = 1; j <= 2; ++j) {
            auto *item = (ProfileItem *)mc_alloc0(ctx, sizeof(ProfileItem));
            item->tag = (NodeTag)j;  // the item kind
            item->value = m && j == 2 ? 99 : 10 * j;
            *(List **)p = mc_lappend(ctx, *(List **)p, item);
          }
          break;
        }
        *(List **)p = mc_lappend(ctx, nullptr, leaf("A" + k));
        *(List **)p = mc_lappend(ctx, *(List **)p, leaf((m ? "C" : "B") + k));
        break;
      case FK_LLIST:
        *(List **)p = mc_lappend(ctx, nullptr, mc_lappend(ctx, nullptr, leaf("R" + k)));
        *(List **)p = mc_lappend(ctx, *(List **)p, mc_lappend(ctx, nullptr, leaf((m ? "T" : "S") + k)));
        break;
      case FK_TLIST:
        *(List **)p = mc_lappend(ctx, nullptr, text("a" + k));
        *(List **)p = mc_lappend(ctx, *(List **)p, text((m ? "c" : "b") + k));
        break;
      case FK_ILIST:
        *(List **)p = mc_lappendi(ctx, nullptr, i + 1);
        *(List **)p = mc_lappendi(ctx, *(List **)p, m ? i + 9 : i + 2);
        break;
      case FK_I16: *(int16_t *)p = (int16_t)(m ? i + 100 : i + 1); break;
      case FK_I32: *(int32_t *)p = m ? -i - 1 : i + 1; break;
      case FK_I64:
      case FK_WORD: *(int64_t *)p = m ? (int64_t)1 << 40 : i + 1; break;
      case FK_BOOL: *(bool *)p = !m; break;
      case FK_CHAR:
      case FK_BYTE:
        *p = d->tag == T_TextPattern ? (m ? 't' : '[') : (char)((m ? 'a' : 'A') + i % 26);
        break;
      case FK_SHARED: *(void **)p = m ? &g_shared_b : &g_shared_a; break;
      case FK_VALUE:
        ((Value *)p)->tag = T_String;
        ((Value *)p)->val.str = text((m ? "w" : "v") + k);
        break;
      case FK_RECS:
      case FK_REC: {
        auto *r = (DataFileRec *)mc_alloc0(ctx, sizeof(DataFileRec));
        r->path = text("/d/" + k);
        r->max_size = 1 << 30, r->size = m ? 2048 : 1024, r->next = 512;
        if (f.kind == FK_REC)
          *(DataFileRec **)p = r;
        else
          *(List **)p = mc_lappend(ctx, nullptr, r);
        break;
      }
    }
  }
  return (Node *)base;
}

std::vector<const NodeDesc *> all_kinds() {
  std::vector<const NodeDesc *> v;
  for (int t = 0; t < 1024; ++t)
    if (const NodeDesc *d = node_desc((NodeTag)t)) v.push_back(d);
  return v;
}

}  // namespace

TEST_F(CopyEqualTest, EveryKind_CopySurvivesResetAndEqualsOriginal) {
  std::vector<const NodeDesc *> kinds = all_kinds();
  ASSERT_GT(kinds.size(), 150u);
  for (const NodeDesc *d : kinds) {
    ZeroingCtx src, dst, keep;
    Node *orig = make_full(&src, d, -1, 5);
    // What the copy must hold: the same without the compiler's fields.
    Node *twin = make_full(&keep, d, -1, 40, false);
    std::string before = dump_np(twin);
    Node *copy = clone_node(&dst, orig);
    ASSERT_NE(copy, nullptr) << d->name;
    EXPECT_EQ(equal(orig, copy), 1) << d->name;
    src.reset(&src);
    EXPECT_EQ(dump_np(copy), before) << d->name;
    EXPECT_EQ(equal(copy, twin), 1) << d->name << ": positions must not count";
    if (d->has_header) {
      auto *h = (ParseNode *)copy;
      EXPECT_EQ(h->start_pos | h->end_pos | h->start_loc | h->end_loc, 0) << d->name;
    }
    for (int i = 0; i < d->nfields; ++i) {
      const FieldDesc &f = d->fields[i];
      if (!(f.flags & FIELD_NOCOPY)) continue;
      const char *p = (const char *)copy + f.offset;
      EXPECT_EQ(*(void *const *)p, nullptr) << d->name << "." << f.name << " is the compiler's";
    }
  }
}

TEST_F(CopyEqualTest, EveryKind_OneFieldChangedIsUnequal) {
  int pairs = 0;
  for (const NodeDesc *d : all_kinds()) {
    ZeroingCtx ctx;
    Node *orig = make_full(&ctx, d, -1, 5);
    for (int i = d->has_header ? -3 : 0; i < d->nfields; ++i) {
      if (i == -1 || (i >= 0 && (d->fields[i].flags & FIELD_NOCOPY))) continue;
      Node *other = make_full(&ctx, d, i, 5);
      const char *what = i >= 0 ? d->fields[i].name : i == -2 ? "parallel" : "dml_flags";
      EXPECT_EQ(equal(orig, other), 0) << d->name << "." << what;
      EXPECT_EQ(equal(other, orig), 0) << d->name << "." << what;
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 1000);
}

TEST_F(CopyEqualTest, TextPatternNodeFormAndValues) {
  ZeroingCtx src, dst;
  // '+' pattern: `left` is a node, not a text.
  auto *tp = (TextPattern *)mcNewNode(&src, sizeof(TextPattern), T_TextPattern);
  tp->op = '+';
  auto *l = (ConstExpr *)mcNewNode(&src, sizeof(ConstExpr), T_ConstExpr);
  l->val.tag = T_Numeric;
  l->val.val.str = mc_strdup(&src, "12.50");
  tp->left = (Node *)l;
  std::string before = dump_np(tp);
  Node *copy = clone_node(&dst, tp);
  src.reset(&src);
  EXPECT_EQ(dump_np(copy), before);

  struct Case {
    NodeTag tag;
    int32_t ival;
    const char *str;
  } values[] = {
      {T_Boolean, 1, nullptr}, {T_Integer, 7, nullptr}, {T_Numeric, 0, "1.5"},
      {T_String, 0, "a b"},    {T_BitString, 0, "101"}, {T_Null, 0, nullptr},
      {T_MaxValue, 0, nullptr}, {T_String, 0, nullptr},
  };
  std::vector<Value *> made;
  for (const Case &c : values) {
    ZeroingCtx s;
    auto *v = (Value *)mcNewNode(&s, sizeof(Value), c.tag);
    if (c.str)
      v->val.str = mc_strdup(&s, c.str);
    else if (c.tag == T_Boolean || c.tag == T_Integer)
      v->val.ival = c.ival;
    std::string b = dump_np(v);
    auto *cv = (Value *)clone_node(&dst, v);
    s.reset(&s);
    EXPECT_EQ(dump_np(cv), b) << b;
    made.push_back(cv);
  }
  // Each kind is equal to its own copy and to no other entry.
  for (size_t i = 0; i < made.size(); ++i)
    for (size_t j = 0; j < made.size(); ++j)
      EXPECT_EQ(equal(made[i], made[j]), i == j ? 1 : 0) << i << " " << j;
  EXPECT_EQ(clone_node(&dst, nullptr), nullptr);
  EXPECT_EQ(equal(nullptr, nullptr), 1);
  EXPECT_EQ(equal(made[0], nullptr), 0);
}

TEST_F(CopyEqualTest, OutsideCatalogue_NullCopyAndUnequal) {
  ZeroingCtx ctx;
  struct Foreign {
    NodeTag tag;
    int x;
  };
  auto *a = (Foreign *)mc_alloc0(&ctx, sizeof(Foreign));
  auto *b = (Foreign *)mc_alloc0(&ctx, sizeof(Foreign));
  a->tag = b->tag = T_Query;
  EXPECT_EQ(clone_node(&ctx, a), nullptr);
  EXPECT_EQ(equal(a, b), 0);
  EXPECT_EQ(equal(a, a), 1);
  // clone_list keeps null elements; clone_slist duplicates the texts.
  List *l = mc_lappend(&ctx, nullptr, nullptr);
  l = mc_lappend(&ctx, l, makeInteger(3));
  List *c = clone_list(&ctx, l);
  ASSERT_EQ(length(c), 2);
  EXPECT_EQ(nth(0, c), nullptr);
  EXPECT_EQ(intVal(nth(1, c)), 3);
  char text[] = "abc";
  List *s = clone_slist(&ctx, mc_lappend(&ctx, mc_lappend(&ctx, nullptr, text), nullptr));
  ASSERT_EQ(length(s), 2);
  EXPECT_STREQ((const char *)nth(0, s), "abc");
  EXPECT_NE(nth(0, s), (void *)text);
  EXPECT_EQ(nth(1, s), nullptr);
  EXPECT_EQ(clone_list(&ctx, nullptr), nullptr);
}

TEST_F(CopyEqualTest, DeepChain_NoRecursionLimit) {
  ZeroingCtx src, dst;
  std::string text = "SELECT 1";
  for (int i = 0; i < 20000; ++i) text += "+a";
  text += " FROM t";
  List *a = parse_in(&src, text), *b = parse_in(&src, text);
  ASSERT_NE(a, nullptr);
  List *c = clone_list(&dst, a);
  EXPECT_EQ(equal(a->data.ptr, c->data.ptr), 1);
  EXPECT_EQ(equal(c->data.ptr, b->data.ptr), 1);
}

// Every statement of the golden corpus: the copy is equal to the original
// and to the text parsed again, and its dump is unchanged after the
// source context is reset.
TEST_F(CopyEqualTest, GoldenCorpus_CopySurvivesResetAndEquals) {
  namespace fs = std::filesystem;
  int stmts = 0;
  for (const auto &entry : fs::directory_iterator(fs::path(ZAMO_SQL_TEST_DIR) / "golden")) {
    if (entry.path().extension() != ".sql") continue;
    for (const std::string &text : split_statements(read_file(entry.path().string()))) {
      ZeroingCtx src, dst, again;
      List *orig = parse_in(&src, text);
      if (!orig) continue;  // the corpus holds wrong statements too
      List *twin = parse_in(&again, text);
      ASSERT_NE(twin, nullptr) << text;
      std::string before;
      for (List *c = orig; c; c = c->next) before += dump_np(c->data.ptr);
      List *copy = clone_list(&dst, orig);
      ASSERT_EQ(length(copy), length(orig)) << text;
      for (List *o = orig, *c = copy, *t = twin; o; o = o->next, c = c->next, t = t->next) {
        EXPECT_EQ(equal(o->data.ptr, c->data.ptr), 1) << text;
        EXPECT_EQ(equal(t->data.ptr, o->data.ptr), 1) << text;
      }
      src.reset(&src);
      std::string after;
      for (List *c = copy; c; c = c->next) after += dump_np(c->data.ptr);
      EXPECT_EQ(after, before) << text;
      for (List *c = copy, *t = twin; c; c = c->next, t = t->next)
        EXPECT_EQ(equal(c->data.ptr, t->data.ptr), 1) << text;
      ++stmts;
    }
  }
  EXPECT_GT(stmts, 100);
}

// Statement pairs that differ in one clause: unequal both ways, and the
// copy of each is equal to it parsed again (the copy kept the clause).
TEST_F(CopyEqualTest, StatementPairs_OneClauseDiffers) {
  struct Pair {
    const char *a;
    const char *b;
  } pairs[] = {
      {"SELECT a.b FROM t", "SELECT a.c FROM t"},
      {"SELECT x.b FROM t", "SELECT y.b FROM t"},
      {"SELECT f(a, b) FROM t", "SELECT f(a, c) FROM t"},
      {"SELECT 1 FROM t", "SELECT 2 FROM t"},
      {"SELECT 'x' FROM t", "SELECT 'X' FROM t"},
      {"SELECT a FROM t ORDER BY a NULLS FIRST", "SELECT a FROM t ORDER BY a NULLS LAST"},
      {"SELECT a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a DESC"},
      {"WITH w AS (SELECT 1 FROM u) SELECT * FROM w", "WITH w AS (SELECT 2 FROM u) SELECT * FROM w"},
      {"SELECT /*+ INDEX(t i) */ a FROM t", "SELECT /*+ INDEX(t j) */ a FROM t"},
      {"SELECT * FROM t PARTITION (p1)", "SELECT * FROM t PARTITION (p2)"},
      {"SELECT * FROM t PARTITION (p1)", "SELECT * FROM t SUBPARTITION (p1)"},
      {"SELECT a FROM t LIMIT 10 OFFSET 5", "SELECT a FROM t LIMIT 10 OFFSET 6"},
      {"SELECT a FROM t FOR UPDATE OF t.a", "SELECT a FROM t FOR UPDATE OF t.b"},
      {"SELECT a FROM t FOR UPDATE WAIT 5", "SELECT a FROM t FOR UPDATE NOWAIT"},
      {"SELECT a FROM t UNION CORRESPONDING BY (a, b) SELECT a FROM u",
       "SELECT a FROM t UNION CORRESPONDING BY (a, c) SELECT a FROM u"},
      {"SELECT a FROM t UNION SELECT a FROM u", "SELECT a FROM t UNION ALL SELECT a FROM u"},
      {"SELECT * FROM a JOIN b USING (x)", "SELECT * FROM a JOIN b USING (y)"},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.x", "SELECT * FROM a RIGHT JOIN b ON a.x = b.x"},
      {"SELECT * FROM t PARALLEL 2", "SELECT * FROM t PARALLEL 4"},
      {"SELECT a FROM t WHERE a LIKE 'x' ESCAPE '!'", "SELECT a FROM t WHERE a LIKE 'x' ESCAPE '#'"},
      {"SELECT a FROM t WHERE a LIKE 'x'", "SELECT a FROM t WHERE a NOT LIKE 'x'"},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u)", "SELECT a FROM t WHERE EXISTS (SELECT 2 FROM u)"},
      {"SELECT CAST(a AS VARCHAR(10)) FROM t", "SELECT CAST(a AS VARCHAR(11)) FROM t"},
      {"SELECT c%FOUND FROM t", "SELECT c%NOTFOUND FROM t"},
      {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1) WITH NO UNDO"},
      {"INSERT INTO t VALUES (1)", "INSERT IGNORE INTO t VALUES (1)"},
      {"INSERT INTO t SELECT * FROM u WAIT 3", "INSERT INTO t SELECT * FROM u WAIT 4"},
      {"UPDATE t SET a = 1 WHERE b = 2", "UPDATE t SET a = 1 WHERE b = 3"},
      {"DELETE FROM t WHERE a = 1", "DELETE FROM t WHERE a = 1 RETURNING a INTO :v"},
      {"DROP TABLE IF EXISTS t", "DROP TABLE t"},
      {"DROP TABLE t CASCADE", "DROP TABLE t"},
      {"CREATE TABLE IF NOT EXISTS t (a INT)", "CREATE TABLE t (a INT)"},
      {"CREATE TABLE t (a INT)", "CREATE TABLE t (a BIGINT)"},
      {"CREATE TABLE t (a INT DEFAULT 1)", "CREATE TABLE t (a INT DEFAULT 2)"},
      {"ALTER TABLE t DROP COLUMN a CASCADE NOWAIT", "ALTER TABLE t DROP COLUMN a CASCADE WAIT 5"},
      {"LOCK t IN SHARE MODE", "LOCK u IN SHARE MODE"},
      {"DECLARE c1 CURSOR FOR SELECT a FROM t", "DECLARE c2 CURSOR FOR SELECT a FROM t"},
  };
  for (const Pair &p : pairs) {
    ZeroingCtx ctx, dst;
    List *a = parse_in(&ctx, p.a), *b = parse_in(&ctx, p.b);
    ASSERT_NE(a, nullptr) << p.a;
    ASSERT_NE(b, nullptr) << p.b;
    EXPECT_EQ(equal(a->data.ptr, b->data.ptr), 0) << p.a << " / " << p.b;
    EXPECT_EQ(equal(b->data.ptr, a->data.ptr), 0) << p.b << " / " << p.a;
    for (const char *text : {p.a, p.b}) {
      Node *copy = clone_node(&dst, parse_in(&ctx, text)->data.ptr);
      EXPECT_EQ(equal(copy, parse_in(&ctx, text)->data.ptr), 1) << text;
    }
  }
}

// Names of aliases and USING columns follow the catalog case switch;
// other texts (column references, strings) compare exactly; layout and
// positions never count.
TEST_F(CopyEqualTest, Names_FollowCatalogCaseSwitch) {
  struct Case {
    const char *a;
    const char *b;
    int caps_on;
    int caps_off;
  } cases[] = {
      {"SELECT * FROM a JOIN b USING (\"x\")", "SELECT * FROM a JOIN b USING (\"X\")", 1, 0},
      {"SELECT * FROM t \"al\"", "SELECT * FROM t \"AL\"", 1, 0},
      {"DROP TABLE \"tt\"", "DROP TABLE \"TT\"", 1, 0},
      {"SELECT \"a\" FROM t", "SELECT \"A\" FROM t", 0, 0},
      {"SELECT a FROM t", "select   a\n  from T", 1, 1},
      {"SELECT TRUE FROM t", "SELECT TRUE FROM t", 1, 1},
  };
  const uint8_t saved = g_cata_caps;
  for (const Case &c : cases) {
    ZeroingCtx ctx;
    List *a = parse_in(&ctx, c.a), *b = parse_in(&ctx, c.b);
    ASSERT_NE(a, nullptr) << c.a;
    ASSERT_NE(b, nullptr) << c.b;
    g_cata_caps = 1;
    EXPECT_EQ(equal(a->data.ptr, b->data.ptr), c.caps_on) << c.a << " / " << c.b;
    g_cata_caps = 0;
    EXPECT_EQ(equal(a->data.ptr, b->data.ptr), c.caps_off) << c.a << " / " << c.b;
  }
  g_cata_caps = saved;
}
