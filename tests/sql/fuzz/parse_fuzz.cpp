// libFuzzer target of the SQL lexer and parser: each input, as a
// zero-terminated text, is parsed in a memory context of its own with no
// character set, as UTF-8 in a UTF-8 session, and as GBK and as UTF-8 in a
// session of the other set (string literals are converted to it). A text
// either parses or fails with a numbered error; AddressSanitizer catches
// crashes, reads past the text and leaks (the context is released after
// every input).
//
// Built with -DZAMO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ (target
// parse_fuzz); run e.g. ./parse_fuzz -max_total_time=60 tests/sql/golden.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "sql/nodes/node_dump.h"
#include "sql/parser/parser.h"
#include "text/charset.h"

namespace {

Thd *fuzz_thd() {
  static Thd *thd = [] {
    init_mem_mgr();
    auto *t = new Thd;
    memset(t, 0, sizeof *t);
    thd_init(t, 1, 64 * 1024);
    return t;
  }();
  curr_thd = thd;
  return thd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Thd *thd = fuzz_thd();
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const CharSet *utf8 = &zm_charset_utf8_general_ci, *gbk = &zm_charset_gbk_chinese_ci;
  const CharSet *const runs[][2] = {{nullptr, nullptr}, {utf8, utf8}, {gbk, utf8}, {utf8, gbk}};
  for (const auto &run : runs) {
    const CharSet *cs = run[0];
    thd->client_cs = run[1];
    BinMem mem;
    init_bin_mem(&mem, 64 * 1024, false, nullptr);
    thd->curr_mem = &mem;
    clear_error();
    LexInfo lex;
    lex_start(&lex, text.data(), cs);
    List *stmts = nullptr;
    try {
      if (psql_yyparse(&stmts, &lex) == 0) stmt_list_dump(stmts);
    } catch (ZMEx &) {
    }
    thd->curr_mem = &thd->own_mem;
    clear_error();
    mem.clear(&mem);
  }
  return 0;
}
