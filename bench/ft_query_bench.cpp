// Full-text queries against a real server over TCP, beside the word
// splitting and ftlet inserts of fulltext_bench.cpp: generated documents of
// 50 to 500 words drawn from 20,000 ("w0" .. "w19999", skewed toward the
// low numbers), ZAMO_FT_DOCS of them (default 20,000; the full run is
// ZAMO_FT_DOCS=1000000), each made of 2,000 distinct generated texts
// repeated. Single-term, AND, OR and prefix patterns through the full-text
// index in ms per query, beside LIKE '%term%' on the same table; and the
// index build in MB/s of text on both roads (a server whose stream road
// starts at 1 row, one whose threshold is the default, so a table below
// 1,048,576 rows is built row by row).
//
// BM_Pg_* run the same queries on the same texts against PostgreSQL 15
// (bench_pg.h): to_tsvector('simple', body) under a GIN index, prefix
// terms as to_tsquery('simple', 'term:*'), and the GIN build; without
// PostgreSQL or libpq they report themselves skipped.
//
// First figures (20,000 documents, 30 MB of text, a shared machine, load
// average near 20), ms per query, ours against PostgreSQL's in the same
// run with the same row counts: term 7.7 / 0.32 (190 rows), AND 0.10 /
// 0.20, OR 11.3 / 0.57 (280 rows), prefix "w12" 748 / 15 (19,820 rows:
// every row read is split again to match it by its own words), LIKE 197;
// build 1.2 MB/s row by row, 2.5 MB/s on the stream road, GIN 4.1 MB/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int kDistinctTexts = 2000;

int64_t doc_count() {
  const char *e = getenv("ZAMO_FT_DOCS");
  long long v = e ? atoll(e) : 0;
  return v > 0 ? v : 20000;
}

// The distinct texts, the same on every server.
const std::vector<std::string> &texts() {
  static std::vector<std::string> t = [] {
    std::mt19937 rng(112);
    std::uniform_int_distribution<int> len(50, 500);
    std::vector<std::string> out;
    int64_t bytes = 0;
    for (int i = 0; i < kDistinctTexts; ++i) {
      std::string s;
      int n = len(rng);
      for (int k = 0; k < n; ++k) {
        // Skewed: small numbers are common words.
        uint32_t r = rng() % 20000;
        r = r * (rng() % 20000) / 20000;
        s += (k ? " w" : "w") + std::to_string(r);
      }
      bytes += (int64_t)s.size();
      out.push_back(std::move(s));
    }
    return out;
  }();
  return t;
}

double text_mb() {
  double per = 0;
  for (const std::string &s : texts()) per += (double)s.size();
  return per / kDistinctTexts * (double)doc_count() / 1048576.0;
}

BenchServer &server(bool stream) {
  // The doubling inserts change more rows in one statement than the
  // default limit of a transaction allows.
  if (stream) {
    static BenchServer s("zamo_ftq_bench_s", "max_trans_modify = 0;\r\nft_build_merge_rows = 0;\r\n");
    return s;
  }
  static BenchServer r("zamo_ftq_bench_r", "max_trans_modify = 0;\r\n");
  return r;
}

BenchPg &pg() {
  static BenchPg s("zamo_ftq_pg");
  return s;
}

class FtSession {
 public:
  FtSession(bool on_pg, benchmark::State &state) : pg_(on_pg), state_(state) {}

  bool open(bool stream = false) {
    if (pg_) {
      if (!pg().ready()) return skip(pg().why());
      if (!p_.open(pg(), "64MB")) return skip("PostgreSQL login: " + p_.error());
      return must("SET max_parallel_maintenance_workers = 0");
    }
    if (!server(stream).ready()) return skip("the server did not start");
    z_.set_timeout(3600);
    if (z_.connect(server(stream).port()) && z_.login("SYSDBA", "SYSDBA")) return true;
    return skip("login refused");
  }

  bool must(const std::string &sql) {
    if (pg_) {
      PgRes r = p_.exec(sql);
      return r.ok() || skip("PostgreSQL: " + sql.substr(0, 200) + ": " + r.error());
    }
    ZmResult r = z_.exec(sql);
    return r.ok() || skip(sql.substr(0, 200) + ": " + r.error);
  }

  // Rows of a query, -1 after a failure (reported).
  int64_t rows(const std::string &sql) {
    if (pg_) {
      PgRes r = p_.exec(sql);
      if (!r.ok()) return skip("PostgreSQL: " + sql + ": " + r.error()), -1;
      return r.rows();
    }
    ZmResult r = z_.exec(sql);
    if (!r.ok()) return skip(sql + ": " + r.error), -1;
    return (int64_t)r.rows.size();
  }

  // The table `t` of doc_count() documents.
  bool fill(const std::string &t) {
    if (!must("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, body VARCHAR(4000))")) return false;
    for (int i = 0; i < kDistinctTexts && i < doc_count(); ++i)
      if (!must("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", '" + texts()[(size_t)i] + "')"))
        return false;
    for (int64_t n = kDistinctTexts; n < doc_count(); n *= 2)
      if (!must("INSERT INTO " + t + " SELECT id + " + std::to_string(n) + ", body FROM " + t + " WHERE id + " +
                std::to_string(n) + " < " + std::to_string(doc_count())))
        return false;
    return true;
  }

 private:
  bool skip(const std::string &why) {
    state_.SkipWithError(why.c_str());
    return false;
  }

  bool pg_;
  benchmark::State &state_;
  ZmClient z_;
  PgConn p_;
};

// The query table with its index, made once per server.
bool query_table(FtSession &c, bool on_pg) {
  static bool made[2] = {false, false};
  if (made[on_pg]) return true;
  if (!c.fill("ftq")) return false;
  if (on_pg) {
    if (!c.must("CREATE INDEX ftq_i ON ftq USING GIN (to_tsvector('simple', body))")) return false;
    if (!c.must("VACUUM ANALYZE ftq")) return false;
  } else if (!c.must("CREATE INDEX ftq_i ON ftq(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE")) {
    return false;
  }
  made[on_pg] = true;
  return true;
}

// Argument: 0 single term, 1 AND, 2 OR, 3 prefix, 4 LIKE (ours only).
const char *kNames[] = {"term", "AND", "OR", "prefix", "LIKE"};

// Five-digit words have no longer forms (the largest is w19999), so the
// prefix match of our terms asks the same rows as PostgreSQL's whole word.
std::string query(int kind, bool on_pg) {
  if (on_pg) {
    const char *q[] = {"w10000", "w10000 & w15000", "w10000 | w15000", "w12:*"};
    return std::string("SELECT id FROM ftq WHERE to_tsvector('simple', body) @@ to_tsquery('simple', '") + q[kind] +
           "')";
  }
  const char *q[] = {"w10000", "w10000 & w15000", "w10000 | w15000", "w12"};
  if (kind == 4) return "SELECT id FROM ftq WHERE body LIKE '%w10000%'";
  return std::string("SELECT id FROM ftq WHERE CONTAINS(body, '") + q[kind] + "')";
}

void run_query(benchmark::State &state, bool on_pg) {
  FtSession c(on_pg, state);
  int kind = (int)state.range(0);
  if (on_pg && kind == 4) {
    state.SkipWithError("LIKE is measured on our side only");
    return;
  }
  if (!c.open() || !query_table(c, on_pg)) return;
  std::string sql = query(kind, on_pg);
  int64_t n = 0;
  for (auto _ : state)
    if ((n = c.rows(sql)) < 0) return;
  state.SetLabel(std::string(kNames[kind]) + ", " + std::to_string(n) + " rows");
}

// Argument: 1 the stream road, 0 row by row (ours); PostgreSQL's GIN build.
void run_build(benchmark::State &state, bool on_pg) {
  bool stream = state.range(0) != 0;
  FtSession c(on_pg, state);
  if (!c.open(stream)) return;
  std::string t = stream ? "ftb_s" : "ftb_r";
  if (!c.fill(t)) return;
  if (on_pg && !c.must("VACUUM ANALYZE " + t)) return;
  for (auto _ : state) {
    bool ok = on_pg ? c.must("CREATE INDEX " + t + "_i ON " + t + " USING GIN (to_tsvector('simple', body))")
                    : c.must("CREATE INDEX " + t + "_i ON " + t + "(body) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE");
    if (!ok) return;
    state.PauseTiming();
    bool dropped = c.must(on_pg ? "DROP INDEX " + t + "_i" : "DROP INDEX " + t + "." + t + "_i");
    state.ResumeTiming();
    if (!dropped) return;
  }
  c.must("DROP TABLE " + t);
  state.SetLabel(on_pg ? "GIN" : stream ? "stream road" : "row by row");
  state.counters["MB/s"] = benchmark::Counter(text_mb(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FtQuery(benchmark::State &state) { run_query(state, false); }
void BM_Pg_FtQuery(benchmark::State &state) { run_query(state, true); }
void BM_FtBuild(benchmark::State &state) { run_build(state, false); }
void BM_Pg_FtBuild(benchmark::State &state) { run_build(state, true); }

void query_runs(benchmark::internal::Benchmark *b) {
  b->DenseRange(0, 4)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void build_runs(benchmark::internal::Benchmark *b) {
  b->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_FtQuery)->Apply(query_runs);
BENCHMARK(BM_Pg_FtQuery)->Apply(query_runs);
BENCHMARK(BM_FtBuild)->Apply(build_runs);
BENCHMARK(BM_Pg_FtBuild)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
