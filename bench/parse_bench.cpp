// Parse throughput of the SQL front end on a mixed corpus of typical OLTP
// statements (point selects, joins, inserts with VALUES and SELECT,
// updates, deletes, MERGE, transaction control, and DDL: CREATE, ALTER,
// DROP and TRUNCATE TABLE) in UTF-8 from a UTF-8 session. Each iteration
// parses the same 300 statements, as 300 requests of one statement or as
// one request of 300, into a statement context that is reset after every
// request, as the request handler does; `stmt_time` is the time per
// statement, which should not depend much on how statements are grouped
// into requests (a large request used to cost far more per statement while
// reset gave its memory back to the heap after each one). A lexer-only run
// shows how much of the time is scanning.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "sql/parser/gram.h"
#include "sql/parser/keywords.h"
#include "sql/parser/parser.h"
#include "text/charset.h"

namespace {

const char *const kCorpus[] = {
    "SELECT * FROM orders WHERE order_id = 42",
    "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON o.cust_id = c.id "
    "WHERE o.status = 'OPEN' AND o.created > ? ORDER BY o.created DESC LIMIT 20",
    "SELECT count(*), sum(amount) FROM payments WHERE account_id = :1 AND day BETWEEN ? AND ?",
    "SELECT name, price FROM items WHERE id IN (1, 2, 3, 4, 5, 6, 7, 8) FOR UPDATE",
    "INSERT INTO orders (id, cust_id, total, status) VALUES (?, ?, ?, 'NEW')",
    "INSERT INTO log VALUES (1, 'a', 1.5), (2, 'b', 2.5), (3, 'c', 3.5)",
    "UPDATE accounts SET balance = balance - 100, updated = ? WHERE id = 7",
    "UPDATE stock SET qty = qty - 1 WHERE item_id = ? AND qty > 0",
    "DELETE FROM sessions WHERE last_seen < ?",
    "BEGIN",
    "COMMIT",
    "ROLLBACK TO SAVEPOINT before_pay",
    "SELECT a.id, NVL(b.v, 0), CASE WHEN a.x > 10 THEN 'big' ELSE 'small' END FROM a "
    "LEFT JOIN b ON a.id = b.id WHERE a.grp = 3 GROUP BY a.id, b.v HAVING count(*) > 1",
    "MERGE INTO t USING s ON (t.id = s.id) WHEN MATCHED THEN UPDATE SET t.v = s.v "
    "WHEN NOT MATCHED THEN INSERT (id, v) VALUES (s.id, s.v)",
    "CREATE TABLE tmp_x (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, amount NUMERIC(12,2))",
    "SELECT d.name, e.first_name || ' ' || e.last_name AS full_name, "
    "COALESCE(e.bonus, 0) + e.salary AS pay FROM employees e INNER JOIN departments d "
    "ON e.dept_id = d.dept_id WHERE e.hired >= '2020-01-01' AND e.name LIKE 'A%' "
    "AND NOT EXISTS (SELECT 1 FROM leaves l WHERE l.emp_id = e.id) ORDER BY pay DESC",
    "INSERT INTO archive SELECT * FROM orders WHERE created < CURRENT_DATE - 30",
    "CREATE TABLE IF NOT EXISTS audit_trail (id BIGINT IDENTITY(1, 1) PRIMARY KEY, "
    "at DATETIME DEFAULT SYSDATE, who VARCHAR(64) NOT NULL, what VARCHAR(4000), "
    "CONSTRAINT fk_who FOREIGN KEY (who) REFERENCES users (name) ON DELETE CASCADE)",
    "ALTER TABLE orders ADD COLUMN (note VARCHAR(200) DEFAULT 'none', flags SMALLINT)",
    "DROP TABLE IF EXISTS tmp_x CASCADE",
    "TRUNCATE TABLE sessions",
};

// The calling thread's record and a statement context reset per iteration.
struct ParseEnv {
  Thd thd;
  BinMem stmt;
  ParseEnv() {
    init_mem_mgr();
    init_lexer_keyword();
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    // A UTF-8 session on a UTF-8 database, the server's usual case.
    thd.client_cs = thd.db_cs = &zm_charset_utf8_general_ci;
    init_bin_mem(&stmt, 64 * 1024, false, nullptr);
    thd.curr_mem = &stmt;
  }
  ~ParseEnv() {
    thd.curr_mem = &thd.own_mem;
    stmt.clear(&stmt);
    thd_release(&thd);
  }
  bool parse(const char *text) {
    clear_error();
    LexInfo lex;
    lex_start(&lex, text, &zm_charset_utf8_general_ci);
    List *stmts = nullptr;
    int rc = psql_yyparse(&stmts, &lex);
    stmt.reset(&stmt);
    return rc == 0 && stmts;
  }
};

constexpr int REQ_STMTS = 300;

// range(0) = statements per request; REQ_STMTS statements per iteration.
void BM_ParseRequests(benchmark::State &state) {
  ParseEnv env;
  const int per_req = (int)state.range(0);
  std::vector<std::string> reqs;
  size_t bytes_per_iter = 0;
  constexpr int CORPUS_NUM = sizeof(kCorpus) / sizeof(kCorpus[0]);
  for (int i = 0; i < REQ_STMTS; ++i) {
    if (i % per_req == 0) reqs.emplace_back();
    std::string &r = reqs.back();
    if (!r.empty()) r += ";\n";
    r += kCorpus[i % CORPUS_NUM];
  }
  for (const std::string &r : reqs) bytes_per_iter += r.size();
  for (const char *s : kCorpus)
    if (!env.parse(s)) {
      state.SkipWithError((std::string("parse failed: ") + s).c_str());
      return;
    }
  for (auto _ : state) {
    for (const std::string &r : reqs)
      if (!env.parse(r.c_str())) state.SkipWithError("parse failed");
  }
  double n = (double)state.iterations() * REQ_STMTS;
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes_per_iter));
  state.counters["stmts/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["stmt_time"] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseRequests)->ArgName("stmts_per_request")->Arg(1)->Arg(REQ_STMTS);

void BM_LexOnly(benchmark::State &state) {
  ParseEnv env;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const char *s : kCorpus) {
      LexInfo lex;
      lex_start(&lex, s, &zm_charset_utf8_general_ci);
      PSQL_YYSTYPE v;
      PSQL_YYLTYPE l;
      while (base_yylex(&v, &l, &lex)) {
      }
      env.stmt.reset(&env.stmt);
      bytes += strlen(s);
    }
  }
  state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_LexOnly);

}  // namespace
