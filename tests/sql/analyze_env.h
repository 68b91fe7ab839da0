// Test set-up of query analysis: the type registries, a catalog test double
// behind the catalog door with a few tables, and a small driver that
// analyses a SELECT's FROM, targets and WHERE the way the statement
// analyser will (the statement analyser itself is another piece of work).
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "common/types_init.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "parse_util.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "absent_catalog.h"
#include "types/conv_matrix.h"
#include "types/registry.h"


// Tables of the double: t(a INT, b INT, c CHAR(10), p NUMERIC(10,2)),
// u(a INT, d INT, e CHAR(20), q NUMERIC(12,4)), v(s SMALLINT, k INT),
// iv(dd INTERVAL DAY) and prot(a INT) that allows no change.
inline CataCol col(const char *name, TType *type, int32_t prec) {
  CataCol c = {};
  c.name = name;
  c.type = type;
  c.prec = prec;
  return c;
}

struct FakeCatalog {
  std::map<std::string, CataTable *> tables;

  static CataTable *make(const char *name, int32_t id, std::initializer_list<CataCol> cols, int32_t perm = 0) {
    auto *t = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
    t->name = name;
    t->obj_id = id;
    t->db_id = 1;
    t->schema_id = 1;
    t->perm_bits = perm;
    t->col_num = (int32_t)cols.size();
    t->cols = (CataCol *)mc_alloc0(g_mem, (uint32_t)(sizeof(CataCol) * cols.size()));
    int i = 0;
    for (const CataCol &c : cols) t->cols[i++] = c;
    return t;
  }

  FakeCatalog() {
    tables["T"] = make("T", 101, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1), col("C", SysTypeChar, 10),
                                  col("P", SysTypeNum, 10 << 16 | 2)});
    tables["U"] = make("U", 102, {col("A", SysTypeI4, -1), col("D", SysTypeI4, -1), col("E", SysTypeChar, 20),
                                  col("Q", SysTypeNum, 12 << 16 | 4)});
    tables["V"] = make("V", 103, {col("S", SysTypeI2, -1), col("K", SysTypeI4, -1)});
    tables["IV"] = make("IV", 105, {col("DD", SysTypeD, 9 << 16)});
    tables["PROT"] = make("PROT", 104, {col("A", SysTypeI4, -1)}, 0x1);
  }
};

inline FakeCatalog *fake_catalog() {
  static FakeCatalog *cat = new FakeCatalog();
  return cat;
}

inline void install_fake_catalog() {
  g_cata_door.open_table = [](int32_t, const char *name, int, int32_t) -> CataTable * {
    std::string key(name);
    for (char &ch : key) ch = (char)toupper((unsigned char)ch);
    auto it = fake_catalog()->tables.find(key);
    return it == fake_catalog()->tables.end() ? nullptr : it->second;
  };
  g_cata_door.get_schema_id = [](int32_t, const char *name) -> int32_t {
    return toupper((unsigned char)name[0]) == 'S' && !strcasecmp(name, "SYSDBA") ? 1 : 0;
  };
  // Nothing else: no database but the current one, no link, sequence or
  // right, no audit definition.
  stand_in_absent_catalog();
  g_cata_door.check_auth = [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) -> bool {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return false;
  };
}

// The double's tables as a test found them: the tables a fixture adds and
// the fields and columns a test changes would otherwise reach the tests
// that run after it in the same process.
class FakeCatalogSnapshot {
 public:
  void take() {
    tables_ = fake_catalog()->tables;
    kept_.clear();
    for (auto &kv : tables_) {
      CataTable *t = kv.second;
      kept_.push_back({t, *t, std::vector<CataCol>(t->cols, t->cols + t->col_num)});
    }
  }
  void restore() {
    for (Kept &k : kept_) {
      *k.table = k.fields;
      std::copy(k.cols.begin(), k.cols.end(), k.table->cols);
    }
    fake_catalog()->tables = tables_;
  }

 private:
  struct Kept {
    CataTable *table;
    CataTable fields;
    std::vector<CataCol> cols;
  };
  std::map<std::string, CataTable *> tables_;
  std::vector<Kept> kept_;
};

class AnalyzeTest : public ::testing::Test {
 protected:
  // The doors and the double's tables are put back whatever a test
  // changed in them, also when an assertion ends it early.
  void SetUp() override {
    ensure_types();
    saved_cata_ = g_cata_door;
    saved_an_ = g_an_door;
    catalog_.take();
    install_fake_catalog();
    clear_error();
  }
  void TearDown() override {
    g_cata_door = saved_cata_;
    g_an_door = saved_an_;
    catalog_.restore();
    clear_error();
  }

  // FROM, targets and WHERE of a SELECT, analysed in that order.
  Query *analyse(const char *sql) {
    auto *s = (SelectStmt *)parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    Query *q = make_query(QK_SELECT, nullptr, 0);
    q->level = q;
    q->read_only = 1;
    q->phase = PH_FROM;
    parse_from_clause(q, s->from, 0);
    q->phase = PH_TARGETS;
    for (List *c = s->targets; c; c = c->next) {
      auto *ti = (TargetItem *)c->data.ptr;
      Expr *e = parse_expr(q, ti->val);
      if (ti->name) e->name = ti->name;
      q->targets = lappend(q->targets, e);
    }
    q->phase = PH_WHERE;
    if (s->where) q->where = parse_expr(q, s->where);
    q->phase = PH_DONE;
    return q;
  }

  Expr *target(Query *q, int i) { return (Expr *)nth(i, q->targets); }

  // The error a call raises, 0 when none.
  template <class F>
  int raised(F f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }

  ThdScope thd_;
  CataDoor saved_cata_{};
  AnDoor saved_an_{};
  FakeCatalogSnapshot catalog_;
};
