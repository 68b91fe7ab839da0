// The statement thread of the analysis and planning benchmarks: the
// process-wide tables (the value layer's, as tests make them, and the
// keywords) made once, a thread record of its own whose current memory
// is a statement memory, and a stand-in catalog in which every table name
// opens the benchmark's one table, every schema is 1 and every right is
// held. A benchmark resets `stmt` between statements.
#pragma once

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "sql/analyze/cata_door.h"
#include "tests/sql/absent_catalog.h"
#include "sql/parser/keywords.h"
#include "sql/parser/parser.h"
#include "tests/common/types_init.h"
#include "text/charset.h"

struct SqlBenchEnv {
  Thd thd;
  BinMem stmt;

  explicit SqlBenchEnv(CataTable *(*table)()) {
    static bool once = [] {
      ensure_types();
      init_lexer_keyword();
      return true;
    }();
    (void)once;
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    thd.client_cs = thd.db_cs = &zm_charset_utf8_general_ci;
    init_bin_mem(&stmt, 64 * 1024, false, nullptr);
    thd.curr_mem = &stmt;
    table_ = table;
    g_cata_door.open_table = [](int32_t, const char *, int, int32_t) { return table_(); };
    g_cata_door.check_auth = [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) { return true; };
    g_cata_door.get_schema_id = [](int32_t, const char *) -> int32_t { return 1; };
    // The rest of the catalog is absent: no database, schema, link,
    // sequence or right beyond these tables, and no audit definition.
    stand_in_absent_catalog();
  }
  ~SqlBenchEnv() {
    thd.curr_mem = &thd.own_mem;
    stmt.clear(&stmt);
    thd_release(&thd);
  }
  SqlBenchEnv(const SqlBenchEnv &) = delete;
  SqlBenchEnv &operator=(const SqlBenchEnv &) = delete;

  // The statements of `text`, nullptr on a syntax error.
  List *parse(const char *text) {
    clear_error();
    LexInfo lex;
    lex_start(&lex, text, &zm_charset_utf8_general_ci);
    List *stmts = nullptr;
    return psql_yyparse(&stmts, &lex) == 0 ? stmts : nullptr;
  }

 private:
  static inline CataTable *(*table_)() = nullptr;
};
