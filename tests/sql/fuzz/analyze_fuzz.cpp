// libFuzzer target of query analysis: each input, as a zero-terminated
// text, is parsed in a memory context of its own; when it is a SELECT, its
// FROM list, targets and WHERE clause are analysed over a stand-in catalog
// of two tables. Analysis either succeeds or fails with a numbered error;
// AddressSanitizer catches crashes and leaks (the context is released
// after every input).
//
// Built with -DZAMO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ (target
// analyze_fuzz); run e.g. ./analyze_fuzz -max_total_time=60 tests/sql/golden.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "../absent_catalog.h"
#include "sql/parser/keywords.h"
#include "sql/parser/parser.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/registry.h"

namespace {

CataTable *table(const char *name, int32_t id) {
  auto *t = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
  t->name = name;
  t->obj_id = id;
  t->col_num = 3;
  t->cols = (CataCol *)mc_alloc0(g_mem, 3 * sizeof(CataCol));
  const struct {
    const char *name;
    TType *type;
    int32_t prec;
  } cols[] = {{"A", SysTypeI4, -1}, {"B", SysTypeNum, 10 << 16 | 2}, {"C", SysTypeChar, 10}};
  for (int i = 0; i < 3; ++i) {
    t->cols[i].name = cols[i].name;
    t->cols[i].type = cols[i].type;
    t->cols[i].prec = cols[i].prec;
  }
  return t;
}

Thd *fuzz_thd() {
  static Thd *thd = [] {
    init_mem_mgr();
    init_lexer_keyword();
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    static CataTable *t = table("T", 101), *u = table("U", 102);
    g_cata_door.open_table = [](int32_t, const char *name, int, int32_t) -> CataTable * {
      if (!astricmp(name, "T")) return t;
      if (!astricmp(name, "U")) return u;
      return nullptr;
    };
    // The rest of the catalog is absent: no database, schema, link,
    // sequence or right beyond these tables, and no audit definition.
    stand_in_absent_catalog();
    g_cata_door.get_schema_id = [](int32_t, const char *) -> int32_t {
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return 0;
    };
    g_cata_door.check_auth = [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) -> bool {
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return false;
    };
    auto *th = new Thd;
    memset((void *)th, 0, sizeof *th);
    thd_init(th, 1, 64 * 1024);
    return th;
  }();
  curr_thd = thd;
  return thd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Thd *thd = fuzz_thd();
  std::vector<char> text(data, data + size);
  text.push_back(0);
  BinMem mem;
  init_bin_mem(&mem, 64 * 1024, false, nullptr);
  thd->curr_mem = &mem;
  clear_error();
  try {
    LexInfo lex;
    lex_start(&lex, text.data(), &zm_charset_utf8_general_ci);
    List *stmts = nullptr;
    if (psql_yyparse(&stmts, &lex) == 0 && stmts && is_a(stmts->data.ptr, T_SelectStmt)) {
      auto *s = (SelectStmt *)stmts->data.ptr;
      Query *q = make_query(QK_SELECT, nullptr, 0);
      q->level = q;
      q->read_only = 1;
      parse_from_clause(q, s->from, 0);
      q->phase = PH_TARGETS;
      for (List *c = s->targets; c; c = c->next)
        q->targets = lappend(q->targets, parse_expr(q, ((TargetItem *)c->data.ptr)->val));
      q->phase = PH_WHERE;
      if (s->where) q->where = parse_expr(q, s->where);
      query_dump(q);
    }
  } catch (ZMEx &) {
  }
  thd->curr_mem = &thd->own_mem;
  clear_error();
  mem.clear(&mem);
  return 0;
}
