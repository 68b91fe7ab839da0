// The 22 TPC-H queries side by side with PostgreSQL: one deterministic
// data set (made here: no dbgen on this system) loaded over loopback into a
// server of ours and into a scratch PostgreSQL 15 (bench_pg.h; ANALYZE after
// loading, parallel workers and JIT off), each query run on both, the rows
// compared (a mismatch or an error fails the run, exit status 1; without
// PostgreSQL the comparison is skipped with a message and ours still runs),
// then a Markdown report on standard output:
//   - per query the median wall time on each side (client round trip, every
//     row read) and the median round trip of a plan-only EXPLAIN, beside
//     PostgreSQL's own "Planning Time";
//   - per query both plans in short: operators nested in their order, join
//     methods, access paths (table and index), our estimated rows beside
//     PostgreSQL's estimated / actual rows (EXPLAIN ANALYZE);
//   - planning time of generated 2..12-table chain and star joins.
// Our EXPLAIN gives the plan with its estimates only: no actual rows, and
// over SQL no split of planning time (tpch_plan_bench times the path search
// apart from building the operator trees).
//
// Knobs: ZAMO_TPCH_SF scale factor (default 0.002: 20 suppliers, 400
// parts, 300 customers, 3,000 orders, about 12,000 lines; loading over
// SQL dominates larger runs), ZAMO_TPCH_RUNS runs per query (default 3),
// ZAMO_TPCH_PLAN_RUNS EXPLAIN runs per figure (default 11), ZAMO_PG_BIN as
// in bench_pg.h; ZAMO_TPCH_QUERIES a comma list of the queries to run
// (e.g. "Q4,Q21"; default all), ZAMO_TPCH_PG_WORKERS n adds a column of
// PostgreSQL with n parallel workers per gather (its default is 2),
// ZAMO_TPCH_PG_TIMEOUT seconds after which PostgreSQL gives a statement up
// (shown as timed out, not failed), ZAMO_TPCH_ANALYZE n our column
// statistics gathered first at sample interval n (default none),
// ZAMO_TPCH_INI further lines of our server's zamo.ini ("a = 1; b = 2;"),
// ZAMO_TPCH_READS=1 a table of what one more run of each query of ours
// reads: buffer visits and bytes read from disk (SYS_RUN_INFO's BUFF_R_N
// and DISK_R_BYTES before and after; node-wide, so only on a quiet server);
// ZAMO_TPCH_NODES=3 a last table of each query staged (auto_use_eje on,
// no least cost) on one node and on a three-node cluster (bench_cluster.h,
// every table in 6 hash partitions over the nodes) beside their serial
// plans, each answer compared with the one-node serial rows.
//
// Every query gave the same rows on both sides at scales 0.0005, 0.002,
// 0.01 and 0.1. One run at the default scale (RelWithDebInfo, pinned to
// cores 0-3 of a shared machine at load 5-15 with other tests beside; read
// as rough, runs differ by up to 2x), median of 3, ms ours / PG:
//   Q1 8.30 / 11.4   Q2 1.08 / 1.24   Q3 1.23 / 1.27   Q4 1.60 / 2.67
//   Q5 1.04 / 1.74   Q6 1.50 / 1.43   Q7 2.32 / 1.67   Q8 3.78 / 2.35
//   Q9 4.66 / 5.78   Q10 2.13 / 2.44  Q11 0.78 / 0.66  Q12 1.74 / 2.53
//   Q13 1.67 / 1.57  Q14 1.77 / 2.09  Q15 1.04 / 1.46  Q16 1.12 / 0.84
//   Q17 3.30 / 48.8  Q18 4.96 / 5.47  Q19 1.95 / 0.81  Q20 5.77 / 3.08
//   Q21 8.47 / 7.55  Q22 0.87 / 1.18  all 61.1 / 108 (geometric mean 0.88x)
// At scale 0.1 (600,446 lines), one run: all 18.0 s / 294 s, geometric
// mean 0.69x (1.03x without Q17 and Q20); Q17 168 ms / 204 s (the
// correlated average compared with lineitem grouped by part, once; PG runs
// it per row), Q20 15.5 s / 88.3 s (its IN stays a per-row EXISTS whose
// sub-query groups lineitem each time), Q5 100 / 36.5, Q8 162 / 60.6.
// Since then Q20's IN is linked once (its inner SUM grouped by the keys):
// 112 ms / 97.8 s at 0.1. At scale 1 (5,997,923 lines; load 203 s / 274 s;
// ZAMO_TPCH_PG_TIMEOUT=60, ZAMO_TPCH_PG_WORKERS=2; one run each, Q1 the
// median of 3, its first run after loading took 18.6 s), ms ours / PG / PG
// with 2 workers: Q1 4155 / 5682 / 1910, Q4 1277 / 459 / 223, Q5 1529 /
// 567 / 258, Q8 2368 / 925 / 470, Q9 4011 / 4156 / 1677, Q17 2975 / over
// 60 s, Q18 3479 / 2984 / 2520, Q20 1952 / over 60 s, Q21 4333 / 2608 /
// 1567; geometric mean over the other 20 1.21x without workers, 2.55x with.
// Q4, Q5, Q8 and Q21 are where PostgreSQL probes lineitem's primary key
// by l_orderkey. With every column analysed (ZAMO_TPCH_ANALYZE=1) and
// index joins and links priced per batch of probes, ours probe it too
// (Q21's NOT EXISTS stays hashed: an anti link is always hashed). Scale
// 0.1, median of 3, cores 4-7 at load 9-18, ms ours / PG: Q4 30.5 / 103
// (hashed before: 77.7), Q5 39.2 / 35.8, Q8 67.5 / 60.2 (150), Q21 213 /
// 191 (277); geometric mean 0.85x over the 20 PG answered within 20 s.
// Scale 1, one run, cores 4-7 at load 5-13, ms ours / PG / PG with 2
// workers: Q4 564 / 500 / 252, Q5 657 / 527 / 256, Q8 1018 / 867 / 415,
// Q21 3025 / 2455 / 1033, Q7 1380 / 790 / 347, Q18 3597 / 3016 / 2634;
// geometric mean over 20 0.99x without workers (1.06x with PG's Q1 at
// its earlier 5682 ms: this run's 24851 ms was an outlier), 2.22x with
// them; analysis of every column 77 s.
// With an IN list rated as its equalities (the nation scans of Q7 ~2 rows
// instead of ~15, its top join ~11,804 against 6,122 real) and NOT EXISTS
// probing lineitem's key, scale 1, one run, cores 2-14 at load 12-27, ms
// ours / PG: Q7 946 / 786 (lineitem now probed from the 120,000 orders),
// Q21 4900 / 2612, Q2 2395 / 366 (its MIN sub-query grouped over all of
// partsupp; PG runs it per part through partsupp's key), Q17 3184 and Q20
// 1652 (PG over 60 s); geometric mean over 20 1.15x (PG's Q1 15533 ms
// this run, 0.28x). Q21's NOT EXISTS probe loses to hashing: scale 0.1,
// median of 3, 261 / 181 (hashed: 215 / 210); its outer rows are
// estimated 2.5x low and the links keep half their rows, so the probe
// is priced for a fifth of the rows it reads.
// With a keyed link's share of outer rows taken from its expected matches
// per row (Q21's NOT EXISTS keeps 0.53 and its EXISTS 0.80, so the anti
// link now runs first, on the orders join, as PG's does; Q4's EXISTS 0.80:
// ~4,888 against 5,646 real at scale 0.1, ~30,612 before), scale 0.1,
// median of 3, the two builds side by side on cores 2-7 / 8-13 at load
// 20-28, ms ours / PG, before -> after: Q21 202 / 192 -> 190 / 190, Q4
// 30.7 / 111 -> 29.4 / 105, Q20 92.6 -> 84.4; geometric mean over 20
// 0.82x -> 0.84x (Q2, whose plan is the same, 15.5 -> 24.5: noise).
// Scale 1, one run each, side by side (cores 2-5 / 10-14, load 25-37 and
// ~400 MB/s of other writes: both sides 3-5x slower than usual on Q21),
// before -> after: Q21 35676 / 14123 -> 21800 / 10289 (2.53x -> 2.12x),
// Q2 642 / 285 -> 601 / 380; geometric mean 1.14x -> 1.32x, not a
// measure of the change: Q3, Q5 and Q6, plans unchanged, ran 3-5x slower
// in the second run. Q2 varies with what runs beside it: 2395 ms above
// right after Q1 while the disk was busy (PG's Q1 took 15.5 s then), 642
// after Q1 here, 323 / 332 run first on a loaded server; same plan each time.
// With operator targets, grouping inputs and hash keys read through one
// target-list reader (plain columns of the row's head parsed once per row,
// not per column; other operators' cells without the evaluator's
// dispatch), scale 0.1, medians, same session, ms ours / PG, before ->
// after: Q11 21.4-32.8 / 15.4 -> 16.0 / 14.0 (CPU samples over 60 runs
// -15 %), Q5 39.1-40.2 / 36.0 -> 35.5 / 36.1, Q4 30.7-33.4 / 114 -> 28.6 /
// 114, Q2 15.2 / 16.8 -> 12.3 / 16.6. Q2's grouped MIN sub-query alone
// (every part with a European supplier, the form the sub-link rewrite
// always makes) is 9.77 / 11.0 of it. Scale 1, one run, load 5-19, against
// the run above at load 12-27 (so not a measure of the change alone):
// Q11 569 / 234 -> 237 / 227, Q4 1108 / 691 -> 661 / 578, Q5 885 / 611 ->
// 668 / 626, Q2 2395 / 366 -> 319 / 332 (the grouped sub-query alone 110
// / 168), Q21 4900 / 2612 -> 4432 / 2897, Q7 946 / 786 -> 2764 / 785
// (plan unchanged; about 1.1 s of it on the CPU: the rest waited for
// blocks read back through the 256 MB buffer pool; at scale 0.1 it runs
// 51.4 / 55.6, against 58 before); geometric mean over the 20 PG answered
// 1.15x -> 1.02x. Scale 0.1 after, Q21 179 / 199.
// Scale 1 again, one run, ZAMO_TPCH_ANALYZE=1, cores 2-14 at load 20-59:
// geometric mean over 20 1.08x; ms ours / PG: Q21 6069 / 3765, Q5 4355 /
// 2232, Q7 2246 / 1254, Q11 569 / 372, Q18 3934 / 2784, Q4 2157 / 1775;
// Q17 4702 and Q20 2238 (PG over 60 s; both answers equal those of their
// decorrelated forms on PG, Q20's 1,064 rows in order). Q4, Q5, Q7 and
// Q21 have PG's plan shapes. About half of Q4, Q5 and Q7 here is blocks
// read back into the 256 MB pool, as many as PG reads (Q4 718 MB / 667,
// Q7 974 / 884); with data_buff_mem = 2048, warm, server CPU ms: Q4 710
// -> 370, Q5 890 -> 440, Q7 1110 -> 650, Q18 3390 -> 2900, Q21 5180 ->
// 4300. Q21 reads 4.1 GB to PG's 1.06. Where (ZAMO_TPCH_READS, scale 1,
// the plan's parts run alone, buffer visits / disk MB): lineitem alone
// 107,415 / 806, orders 25,324 / 197; the three-table join 132,931 /
// 1,037; with the NOT EXISTS link (28,378 of its 311,924 rows kept)
// 582,633 / 3,451; all of Q21 634,447 / 3,609. So the NOT EXISTS link
// reads 450k blocks and the EXISTS above it, on 28k rows, 52k. The same
// link reads 138k when its outer rows come in l_orderkey order, as they
// do when no supplier column is carried (COUNT(*) for s_name): its
// batches of 10,000 rows then cover neighbouring stretches of lineitem
// (4.5k visits a batch). With s_name the build side of the hash join
// (605,829 rows of l1 with supplier, 383,867 estimated) outgrows
// max_hash_mem 32 and the join runs in its 16 partitions: every batch
// then spans all of lineitem (14.5k visits a batch, 31 batches), and
// the 256 MB pool cannot keep what the next batch reads again. Scale 0.1
// with max_hash_mem = 1 shows the same (the link 14,128 -> 28,482
// visits, Q21 31,734 -> 46,114). Nothing is read twice within a batch
// and the partitions' order is the join's own, so this is the price of
// the spill and of the probe's cost, which knows no input order (PG's
// plan hashes orders and supplier and probes with l1 in table order,
// so its index probes come in key order). Q18
// hashes 1.5M groups where PG streams them in key order; its IN keeps
// half the orders (real: 6,720) because a grouped sub-query's HAVING has
// no rate (its comparison's default, 0.4, would give 600k), so its last
// join scans lineitem again (243,366 visits / 1,929 MB: lineitem twice);
// PG estimates its link 39,360 for 659 at scale 0.1 and scans it twice
// too.
// Three nodes, scale 0.02 (120,097 lines; the cluster loaded in 141 s,
// so 0.1 would take some 12 minutes), one run, medians of 3, load 30-50,
// ms one node serial / staged, three nodes serial / staged: Q1 78.1 / 138,
// 120 / 59.9; Q3 21.6 / 21.9, 46.6 / 15.7; Q5 42.7 / 35.6, 65.0 / 23.2;
// Q7 26.9 / 32.9, 210 / 91.6; Q8 44.2 / 65.3, 766 / 422; Q9 50.3 / 45.8,
// 104 / 40.2; Q10 50.7 / 42.5, 419 / 211; Q18 36.8 / 58.5, 85.7 / 31.7;
// Q19 38.0 / 20.7, 167 / 44.9; Q21 39.8 / 34.4, 134 / 45.0; all 22: 663 /
// 683, 2484 / 1191 (PostgreSQL 13218, 8589 of it Q17 and 3990 Q20).
// Every answer the same; 21 of the 22 under a collector on three nodes
// (Q15 is a WITH query, which itself takes no collector).
// Three nodes, scale 0.1 (600,446 lines; the cluster loaded over SQL in
// 648 s, the one node in 27 s), one run, cores 2-14 at load 6-55, ms one
// node serial / staged, three nodes serial / staged: Q1 338 / 322, 402 /
// 177; Q2 14.1 / 17.7, 96.8 / 42.6; Q3 93.1 / 66.1, 177 / 56.9; Q4 78.1 /
// 49.8, 133 / 47.3; Q5 87.6 / 90.5, 230 / 74.5; Q6 71.2 / 38.9, 94.6 /
// 19.7; Q7 111 / 97.9, 695 / 368; Q8 205 / 226, 691 / 795; Q9 192 / 178,
// 357 / 175; Q10 170 / 140, 348 / 513; Q11 18.0 / 39.8, 49.5 / 24.9; Q12
// 75.9 / 48.6, 203 / 88.3; Q13 82.5 / 63.0, 97.1 / 43.9; Q14 62.5 / 46.7,
// 93.2 / 21.8; Q15 63.3 / 91.1, 89.9 / 104; Q16 32.0 / 40.2, 47.2 / 26.3;
// Q17 137 / 107, 391 / 122; Q18 157 / 202, 356 / 147; Q19 97.9 / 59.5, 872
// / 269; Q20 91.5 / 77.1, 179 / 59.2; Q21 247 / 259, 578 / 293; Q22 23.8 /
// 27.5, 37.6 / 24.9; all 22: 2448 / 2287, 6219 / 3492. Every answer the
// one-node serial rows (and PostgreSQL's, but for Q17 and Q20, given up
// after 20 s there); 21 under a collector on three nodes (Q15 none, as
// above). Medians of 3 in a second run: Q7 111 / 86.4, 646 / 264; Q8 203
// / 213, 727 / 604; Q10 163 / 114, 346 / 395; Q19 106 / 53.8, 790 / 182.
// The queries slow on three nodes against one (Q7, Q8, Q10, Q19) have
// index joins into the partitioned tables. Q8's first two joins alone
// (lineitem with part hashed, then orders through its key index, under a
// COUNT(*)): the hash join 49.5 ms staged on three nodes, with the index
// join 541 (one node staged 140, three nodes serial 306); the end lines
// (DEBUG_PRINT) show the hash join's 4 PEs sending 98,762 rows, about
// 24,700 to each index join stage (3 batches each), and do_inner_join
// 32,112 in all. The index join step's share by auto_eje_parallel (the
// query less the hash join alone), ms: 1 ~1000, 2 ~560, 4 (what the
// three nodes get) ~740, 3 ~110, 6 ~80; serial on three nodes ~190. At 3
// and 6 PEs the keys a stage gets seem to be those of its own node's
// partitions; otherwise two thirds of each batch's keys are on other
// nodes, and there the stage takes 3-5x the serial plan's time for the
// same remote lookups: samples of the stage thread (degree 1) sit mostly
// in the batch's key-position call (sending the keys, waiting for the
// positions), hardly in fetching the rows.
// The cause: a batch's keys, picked in key order, met the hash partitions
// in turn, so each node was called once per run of a key or two of one
// partition (thousands of round trips a batch). Grouped by node first,
// one call each: scale 0.02, one run each, medians of 3, load 15-40, ms
// three nodes serial / staged, before -> after: Q8 943 / 438 -> 82.0 /
// 34.5, Q19 252 / 79.3 -> 27.0 / 7.56 (one node: Q8 45.6 / 64.7 -> 59.5 /
// 44.2, Q19 28.6 / 18.3 -> 24.0 / 13.7, its plans unchanged).
// Scale 1 on a quiet machine (load 5-9, cores 0-5, ZAMO_TPCH_ANALYZE=1,
// medians of 3; load 134 s / 217 s, analysis 67 s), ms ours / PG / PG
// with 2 workers: Q1 3976 / 5572 / 1905, Q2 124 / 208 / 179, Q3 875 /
// 1307 / 445, Q4 482 / 448 / 228, Q5 598 / 542 / 255, Q6 969 / 766 / 283,
// Q7 785 / 734 / 341, Q8 961 / 873 / 348, Q9 4431 / 4304 / 1766, Q10 793
// / 1304 / 596, Q11 223 / 209 / 105, Q12 1101 / 1233 / 460, Q13 1033 /
// 1352 / 1375, Q14 830 / 845 / 351, Q15 926 / 877 / 379, Q16 310 / 398 /
// 232, Q17 3418 / over 60 s, Q18 4624 / 2157 / 2607, Q19 1151 / 1171 /
// 496, Q20 2672 / over 60 s, Q21 5286 / 2760 / 1123, Q22 253 / 549 / 379;
// geometric mean over the 20 PG answered 0.95x without workers, 1.90x
// with; every answer equal to PG's, in order.
// EXPLAIN round trip of k-table joins, ms ours / PG (PG's Planning Time):
//   chain k=2 0.12 / 0.17 (0.04), 8 0.36 / 0.56 (0.34), 12 0.95 / 17.8 (18.8)
//   star  k=2 0.12 / 0.17 (0.04), 8 0.71 / 1.21 (0.92), 10 3.49 / 8.67 (7.16),
//         11 9.44 / 25.3 (20.0), 12 30.0 / 18.4 (16.8: its genetic search)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_cluster.h"
#include "bench/bench_pg.h"
#include "bench_server.h"
#include "common/tpch_data.h"
#include "common/zm_client.h"

namespace {

using namespace tpch;

// ---------------------------------------------------------------- answers

int env_int(const char *var, int dflt) {
  const char *e = getenv(var);
  const int v = e ? atoi(e) : 0;
  return v > 0 ? v : dflt;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A value as both sides can be compared: numbers by value (the sides give
// averages and quotients to different numbers of digits), dates as dates.
struct Cell {
  bool is_num = false;
  long double n = 0;
  std::string s;
};

Cell cell(const std::string &v) {
  Cell c;
  char *end = nullptr;
  if (!v.empty() && (isdigit((unsigned char)v[0]) || v[0] == '-' || v[0] == '.')) {
    c.n = strtold(v.c_str(), &end);
    c.is_num = end && *end == '\0';
  }
  c.s = v.size() > 10 && v[4] == '-' && v[7] == '-' && v.compare(10, std::string::npos, " 00:00:00") == 0
            ? v.substr(0, 10)
            : v;
  return c;
}

using Rows = std::vector<std::vector<Cell>>;

bool same_cell(const Cell &a, const Cell &b) {
  if (a.is_num && b.is_num) return std::fabs(a.n - b.n) <= 1e-6L * std::max<long double>(1, std::fabs(a.n));
  return a.s == b.s;
}

// Rows in one order on both sides whatever ties the ORDER BY leaves.
void sort_rows(Rows &r) {
  std::sort(r.begin(), r.end(), [](const std::vector<Cell> &a, const std::vector<Cell> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i].is_num && b[i].is_num) {
        if (same_cell(a[i], b[i])) continue;
        return a[i].n < b[i].n;
      }
      if (a[i].s != b[i].s) return a[i].s < b[i].s;
    }
    return a.size() < b.size();
  });
}

std::string first_difference(const Rows &a, const Rows &b) {
  if (a.size() != b.size()) return num((int64_t)a.size()) + " rows here, " + num((int64_t)b.size()) + " there";
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[i].size() && j < b[i].size(); ++j)
      if (!same_cell(a[i][j], b[i][j])) return "row " + num((int64_t)i) + " column " + num((int64_t)j) + ": " +
                                               a[i][j].s + " here, " + b[i][j].s + " there";
  return {};
}

// ---------------------------------------------------------------- plans

// Operators given in pre-order with their depth, written nested:
// "Op(input, input)"; an operator with no inputs needs no brackets.
class Nest {
 public:
  void node(size_t depth, const std::string &text) {
    close(depth);
    if (!out_.empty() && out_.back() != '(' && out_.back() != ' ') out_ += ", ";
    out_ += text + "(";
    open_.push_back(depth);
  }
  void label(const std::string &text) {
    close(0);
    out_ += (out_.empty() ? "" : "; ") + text + ": ";
  }
  std::string done() {
    close(0);
    for (size_t p; (p = out_.find("()")) != std::string::npos;) out_.erase(p, 2);
    return out_;
  }

 private:
  void close(size_t depth) {
    while (!open_.empty() && open_.back() >= depth) {
      out_ += ")";
      open_.pop_back();
    }
  }
  std::string out_;
  std::vector<size_t> open_;
};

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string digits_after(const std::string &line, size_t at) {
  return line.substr(at, line.find_first_not_of("0123456789", at) - at);
}

// Our EXPLAIN text ("<level>   Op[(..) cost=..,result_num=N](table=T)(index=I)",
// one operator a line; "With Query(..)" and "Main Query" as headings) as
// nested operators with their tables, indexes and estimated rows.
std::string our_shape(const std::string &text) {
  Nest n;
  for (const auto &line : split_lines(text)) {
    if (!isdigit((unsigned char)line[0])) {
      n.label(line);
      continue;
    }
    const size_t level = (size_t)atoi(line.c_str());
    const size_t from = line.find_first_not_of(' ', line.find(' '));
    const size_t br = line.find('[', from);
    std::string op = line.substr(from, br == std::string::npos ? std::string::npos : br - from);
    for (const char *key : {"(table=", "(index=", "(WithQry="}) {
      const size_t k = line.find(key);
      if (k != std::string::npos) op += " " + line.substr(k + strlen(key), line.find(')', k) - k - strlen(key));
    }
    if (size_t r = line.find("result_num="); r != std::string::npos) op += " ~" + digits_after(line, r + 11);
    n.node(level, op);
  }
  return n.done();
}

// PostgreSQL's EXPLAIN ANALYZE text the same way: node, table and index,
// estimated / actual rows (per loop times the loops). Hash nodes, the build
// sides of hash joins, are left out: their inputs stand in their place.
std::string pg_shape(const std::vector<std::string> &lines, double *planning_ms) {
  Nest n;
  // Left-out Hash nodes: their depth and how far their inputs move up.
  struct Skip {
    size_t depth;
    size_t shift;
    bool set;
  };
  std::vector<Skip> skips;
  for (const auto &line : lines) {
    if (line.rfind("Planning Time: ", 0) == 0) *planning_ms = atof(line.c_str() + 15);
    const size_t cost = line.find("  (cost=");
    if (cost == std::string::npos) continue;
    const size_t arrow = line.find("->  ");
    const size_t from = arrow == std::string::npos ? 0 : arrow + 4;
    std::string op = line.substr(from, cost - from);
    const size_t depth = arrow == std::string::npos ? 0 : arrow + 1;
    while (!skips.empty() && skips.back().depth >= depth) skips.pop_back();
    size_t shift = 0;
    for (auto &k : skips) {
      if (!k.set) k = {k.depth, depth - k.depth, true};
      shift += k.shift;
    }
    if (op == "Hash") {
      skips.push_back({depth, 0, false});
      continue;
    }
    if (size_t r = line.find(" rows=", cost); r != std::string::npos) op += " ~" + digits_after(line, r + 6);
    if (line.find("(never executed)", cost) != std::string::npos) {
      op += "/never";
    } else if (size_t a = line.find("(actual"); a != std::string::npos) {
      if (size_t r = line.find(" rows=", a); r != std::string::npos) {
        int64_t rows = atoll(line.c_str() + r + 6), loops = 1;
        if (size_t l = line.find("loops=", r); l != std::string::npos) loops = atoll(line.c_str() + l + 6);
        op += "/" + num(rows * loops);
      }
    }
    n.node(depth - shift, op);
  }
  return n.done();
}

// ---------------------------------------------------------------- sides

bool g_failed = false;

void fail(const std::string &why) {
  g_failed = true;
  fprintf(stderr, "FAILED: %s\n", why.c_str());
}

// ZAMO_TPCH_INI: further lines of our server's zamo.ini ("a = 1; b = 2;"),
// for trying settings away from their defaults.
std::string tpch_ini() {
  std::string out = "max_trans_modify = 0;\r\n";
  const char *e = getenv("ZAMO_TPCH_INI");
  std::string item;
  for (const char *c = e ? e : ""; ; ++c) {
    if (*c == ';' || !*c) {
      if (item.find_first_not_of(' ') != std::string::npos) out += item + ";\r\n";
      item.clear();
      if (!*c) break;
    } else {
      item += *c;
    }
  }
  return out;
}

// `sql` run on `c`; its rows as cells into `rows` when given, the error's
// number and text into `err` when it failed.
bool zm_exec_rows(ZmClient &c, const std::string &sql, Rows *rows, std::string *err) {
  ZmResult r = c.exec(sql);
  if (!r.ok()) {
    if (err) *err = num(r.code) + " " + r.error;
    return false;
  }
  if (rows) {
    rows->clear();
    for (size_t i = 0; i < r.rows.size(); ++i) {
      rows->emplace_back();
      for (size_t j = 0; j < r.rows[i].size(); ++j) rows->back().push_back(cell(r.text(i, j)));
    }
  }
  return true;
}

// What one more run of a query read (ZAMO_TPCH_READS).
struct Reads {
  long long visits = -1, disk_bytes = -1;
};

struct Ours {
  BenchServer srv{"zamo_tpch_bench", tpch_ini()};
  ZmClient c;
  bool open() {
    if (!srv.ready()) return false;
    if (!c.connect(srv.port()) || !c.login("SYSDBA", "SYSDBA", "SYSTEM", "RESULT=CHAR")) return false;
    c.set_timeout(3600);
    return true;
  }
  bool exec(const std::string &sql, Rows *rows = nullptr, std::string *err = nullptr) {
    return zm_exec_rows(c, sql, rows, err);
  }
  // The node's buffer visits and disk bytes read so far.
  bool counters(long long *visits, long long *disk_bytes) {
    ZmResult r = c.exec("SELECT BUFF_R_N, DISK_R_BYTES FROM SYS_RUN_INFO");
    if (!r.ok() || r.rows.empty()) return false;
    *visits = atoll(r.text(0, 0).c_str());
    *disk_bytes = atoll(r.text(0, 1).c_str());
    return true;
  }
  Reads reads(const std::string &sql) {
    Reads a, b;
    if (!counters(&a.visits, &a.disk_bytes) || !exec(sql) || !counters(&b.visits, &b.disk_bytes)) return {};
    return {b.visits - a.visits, b.disk_bytes - a.disk_bytes};
  }
  std::string explain(const std::string &sql) {
    ZmResult r = c.exec("EXPLAIN " + sql);
    if (!r.ok()) return "EXPLAIN: " + num(r.code) + " " + r.error;
    std::string text;
    for (size_t i = 0; i < r.rows.size(); ++i) text += (i ? "\n" : "") + r.text(i, 0);
    return text;
  }
};

// ZAMO_TPCH_NODES=3: the same data on a three-node cluster too, every
// table hash-partitioned by its first column over the nodes.
struct Trio {
  BenchCluster trio{tpch_ini()};
  ZmClient c;
  bool open() { return trio.login(c); }
  bool exec(const std::string &sql, Rows *rows = nullptr, std::string *err = nullptr) {
    return zm_exec_rows(c, sql, rows, err);
  }
  std::string explain(const std::string &sql) {
    ZmResult r = c.exec("EXPLAIN " + sql);
    std::string text;
    for (size_t i = 0; i < r.rows.size(); ++i) text += r.text(i, 0) + "\n";
    return text;
  }
};

struct Pg {
  BenchPg pg{"zamo_tpch_pg"};
  PgConn c;
  bool open() { return pg.ready() && c.open(pg, "32MB"); }
#ifdef ZAMO_BENCH_LIBPQ
  bool exec(const std::string &sql, Rows *rows = nullptr, std::string *err = nullptr,
            std::vector<std::string> *first_col = nullptr) {
    PGresult *r = PQexec(raw(), sql.c_str());
    const auto st = PQresultStatus(r);
    const bool ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
    if (!ok && err) *err = PQresultErrorMessage(r);
    if (ok && rows) {
      rows->clear();
      for (int i = 0; i < PQntuples(r); ++i) {
        rows->emplace_back();
        for (int j = 0; j < PQnfields(r); ++j)
          rows->back().push_back(cell(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j)));
      }
    }
    if (ok && first_col)
      for (int i = 0; i < PQntuples(r); ++i) first_col->push_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return ok;
  }
  PGconn *raw() { return c.raw(); }
#else
  bool exec(const std::string &, Rows * = nullptr, std::string * = nullptr, std::vector<std::string> * = nullptr) {
    return false;
  }
#endif
};

// The median wall time of `runs` runs of `sql`, the first run's rows kept;
// NaN on an error.
template <class Side>
double timed(Side &s, const std::string &sql, int runs, Rows *rows, std::string *err) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double t0 = now_ms();
    if (!s.exec(sql, i == 0 ? rows : nullptr, err)) return NAN;
    t.push_back(now_ms() - t0);
  }
  return median(t);
}

std::string ms(double v) {
  if (std::isnan(v)) return "–";
  char b[32];
  snprintf(b, sizeof b, v < 10 ? "%.2f" : v < 100 ? "%.1f" : "%.0f", v);
  return b;
}

// ---------------------------------------------------------------- joins

// Tables j1..j12 (100 rows each) and a fact table jf with a key into each;
// a chain joins j1 to j2 to ... jk, a star joins jf to j1..j(k-1).
std::vector<std::string> join_schema() {
  std::vector<std::string> s;
  for (int i = 1; i <= 12; ++i) {
    const std::string t = "j" + num(i);
    s.push_back("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, f INTEGER, v INTEGER)");
    std::string ins = "INSERT INTO " + t + " VALUES ";
    for (int r = 1; r <= 100; ++r)
      ins += (r > 1 ? ", (" : "(") + num(r) + ", " + num((r * 7 + i) % 100 + 1) + ", " + num(r % 10) + ")";
    s.push_back(ins);
  }
  std::string cols = "id INTEGER PRIMARY KEY";
  for (int i = 1; i <= 11; ++i) cols += ", d" + num(i) + " INTEGER";
  s.push_back("CREATE TABLE jf (" + cols + ")");
  for (int b = 0; b < 5; ++b) {
    std::string ins = "INSERT INTO jf VALUES ";
    for (int r = b * 200 + 1; r <= b * 200 + 200; ++r) {
      ins += (r > b * 200 + 1 ? ", (" : "(") + num(r);
      for (int i = 1; i <= 11; ++i) ins += ", " + num((r * (i + 3)) % 100 + 1);
      ins += ")";
    }
    s.push_back(ins);
  }
  return s;
}

std::string chain(int k) {
  std::string from = "j1", where;
  for (int i = 2; i <= k; ++i) {
    from += ", j" + num(i);
    where += (i > 2 ? " AND j" : "j") + num(i - 1) + ".f = j" + num(i) + ".id";
  }
  return "SELECT j1.v, j" + num(k) + ".v FROM " + from + " WHERE " + where + " AND j1.v = 3";
}

std::string star(int k) {
  std::string from = "jf", where;
  for (int i = 1; i < k; ++i) {
    from += ", j" + num(i);
    where += (i > 1 ? " AND jf.d" : "jf.d") + num(i) + " = j" + num(i) + ".id";
  }
  return "SELECT COUNT(*) FROM " + from + " WHERE " + where + " AND j1.v = 3";
}

// ---------------------------------------------------------------- stages

// Each query with collectors placed by the planner (auto_use_eje on, no
// least cost) on one node and on three, beside the serial plans; every
// answer compared with the one-node serial rows. The one-node server's
// session is set back to serial plans afterwards.
bool staged_section(Ours &ours, const std::vector<std::string> &data, int runs, const std::function<bool(const char *)> &chosen) {
  Trio trio;
  if (!trio.open()) {
    fail("the three-node cluster did not start or refused the login");
    return false;
  }
  double t0 = now_ms();
  for (const char *ddl : kSchema) {
    std::string sql = ddl, err;
    size_t open = sql.find('(') + 1;
    const std::string first = sql.substr(open, sql.find(' ', open) - open);
    if (!trio.exec(sql + " PARTITION BY HASH (" + first + ") PARTITIONS 6", nullptr, &err)) {
      fail("schema (3 nodes): " + err);
      return false;
    }
  }
  for (const auto &sql : data) {
    std::string err;
    if (!trio.exec(sql, nullptr, &err)) {
      fail("load (3 nodes): " + err + " in " + sql.substr(0, 120));
      return false;
    }
  }
  trio.exec("COMMIT");
  const double load = now_ms() - t0;
  printf("Three nodes (every table in 6 hash partitions over them), loaded in %.0f ms. Staged: auto_use_eje on, "
         "auto_eje_cast 0; serial: auto_use_eje off. Medians of %d runs.\n\n",
         load, runs);
  printf("| Query | 1 node serial ms | 1 node staged ms | 3 nodes serial ms | 3 nodes staged ms | collector on 3 "
         "nodes | same rows |\n|---|---:|---:|---:|---:|---|---|\n");
  auto set_staged = [](auto &side, bool on) {
    side.exec(on ? "SET auto_use_eje ON" : "SET auto_use_eje OFF");
    side.exec(on ? "SET auto_eje_cast TO 0" : "SET auto_eje_cast TO 10000");
  };
  double sums[4] = {0, 0, 0, 0};
  for (const auto &qy : kQueries) {
    if (!chosen(qy.name)) continue;
    Rows want, got[3];
    std::string err;
    double t[4];
    set_staged(ours, false);
    t[0] = timed(ours, qy.sql, runs, &want, &err);
    set_staged(ours, true);
    t[1] = timed(ours, qy.sql, runs, &got[0], &err);
    set_staged(trio, false);
    t[2] = timed(trio, qy.sql, runs, &got[1], &err);
    set_staged(trio, true);
    t[3] = timed(trio, qy.sql, runs, &got[2], &err);
    const bool collector = trio.explain(qy.sql).find("EjCollector") != std::string::npos;
    std::string same = "yes";
    sort_rows(want);
    for (int i = 0; i < 3; ++i) {
      if (std::isnan(t[i + 1])) {
        same = "error: " + err;
        fail(std::string(qy.name) + " (staged or 3 nodes): " + err);
        break;
      }
      sort_rows(got[i]);
      if (std::string diff = first_difference(want, got[i]); !diff.empty()) {
        same = "NO: " + diff;
        fail(std::string(qy.name) + " (staged or 3 nodes): " + diff);
        break;
      }
    }
    for (int i = 0; i < 4; ++i)
      if (!std::isnan(t[i])) sums[i] += t[i];
    printf("| %s | %s | %s | %s | %s | %s | %s |\n", qy.name, ms(t[0]).c_str(), ms(t[1]).c_str(), ms(t[2]).c_str(),
           ms(t[3]).c_str(), collector ? "yes" : "no", same.c_str());
  }
  set_staged(ours, false);
  printf("| all | %s | %s | %s | %s | | |\n\n", ms(sums[0]).c_str(), ms(sums[1]).c_str(), ms(sums[2]).c_str(),
         ms(sums[3]).c_str());
  return true;
}

// ---------------------------------------------------------------- main

int run() {
  const char *sfe = getenv("ZAMO_TPCH_SF");
  const double sf = sfe && atof(sfe) > 0 ? atof(sfe) : 0.002;
  const int runs = env_int("ZAMO_TPCH_RUNS", 3), plan_runs = env_int("ZAMO_TPCH_PLAN_RUNS", 11);

  Ours ours;
  if (!ours.open()) {
    fail("our server did not start or refused the login");
    return 1;
  }
  Pg pg;
  const bool have_pg = pg.open();
  if (!have_pg)
    fprintf(stderr, "PostgreSQL side skipped: %s\n", pg.pg.ready() ? pg.c.error().c_str() : pg.pg.why().c_str());

  Gen gen(sf);
  std::vector<std::string> load(std::begin(kSchema), std::end(kSchema));
  // The data rows, kept for the three-node cluster (the generator goes on
  // from where it stopped).
  const std::vector<std::string> data = gen.statements();
  {
    load.insert(load.end(), data.begin(), data.end());
    auto js = join_schema();
    load.insert(load.end(), js.begin(), js.end());
  }
  double load_ours = 0, load_pg = 0;
  for (const auto &sql : load) {
    std::string err;
    double t0 = now_ms();
    if (!ours.exec(sql, nullptr, &err)) {
      fail("load (ours): " + err + " in " + sql.substr(0, 120));
      return 1;
    }
    load_ours += now_ms() - t0;
    t0 = now_ms();
    if (have_pg && !pg.exec(sql, nullptr, &err)) {
      fail("load (PostgreSQL): " + err + " in " + sql.substr(0, 120));
      return 1;
    }
    load_pg += now_ms() - t0;
  }
  ours.exec("COMMIT");
  // ZAMO_TPCH_ANALYZE=n: every column of the eight tables analysed at
  // sample interval n first (BLDIN_ANALYZE_TABLE as a LANGUAGE C procedure).
  if (const int every = env_int("ZAMO_TPCH_ANALYZE", 0); every > 0) {
    std::string err;
    if (!ours.exec("CREATE PROCEDURE tpch_ana(t VARCHAR, c VARCHAR, i INTEGER, x INTEGER) IS LANGUAGE C NAME "
                   "BLDIN_ANALYZE_TABLE",
                   nullptr, &err)) {
      fail("analyze (ours): " + err);
      return 1;
    }
    double t0 = now_ms();
    for (const char *t : {"REGION", "NATION", "SUPPLIER", "CUSTOMER", "PART", "PARTSUPP", "ORDERS", "LINEITEM"})
      if (!ours.exec("CALL tpch_ana('SYSDBA." + std::string(t) + "', NULL, " + num(every) + ", NULL)", nullptr, &err)) {
        fail("analyze (ours): " + err + " on " + t);
        return 1;
      }
    printf("Analysis of every column, interval %d: %.0f ms.\n\n", every, now_ms() - t0);
  }
  if (have_pg) pg.exec("VACUUM ANALYZE");
  // A statement PostgreSQL gives up on is shown as timed out, not failed:
  // its per-row plans of Q17 and Q20 run for hours at scale 1.
  const int pg_timeout = env_int("ZAMO_TPCH_PG_TIMEOUT", 0), pg_workers = env_int("ZAMO_TPCH_PG_WORKERS", 0);
  if (have_pg && pg_timeout > 0) pg.exec("SET statement_timeout = " + num(pg_timeout * 1000LL));
  const char *only = getenv("ZAMO_TPCH_QUERIES");
  auto chosen = [&](const char *name) {
    if (!only || !*only) return true;
    const std::string list = "," + std::string(only) + ",";
    return list.find("," + std::string(name) + ",") != std::string::npos;
  };
  auto timed_out = [](const std::string &err) { return err.find("statement timeout") != std::string::npos; };
  const std::string workers_head = pg_workers > 0 ? " PG " + num(pg_workers) + " workers ms | ours / PG workers |" : "";

  printf("# TPC-H side by side: scale %g (%lld lines), medians of %d runs\n\n", sf, (long long)gen.lines(), runs);
  printf("Loading: ours %.0f ms, PostgreSQL %s ms (%zu statements).\n\n", load_ours, have_pg ? ms(load_pg).c_str() : "–",
         load.size());
  printf("| Query | rows | ours ms | PostgreSQL ms | ours / PG |%s ours EXPLAIN ms | PG EXPLAIN ms | PG Planning "
         "Time ms | same rows |\n",
         workers_head.c_str());
  printf("|---|---:|---:|---:|---:|%s---:|---:|---:|---|\n", pg_workers > 0 ? "---:|---:|" : "");
  std::vector<std::string> shapes, reads;
  const bool want_reads = env_int("ZAMO_TPCH_READS", 0) > 0;
  double sum_ours = 0, sum_pg = 0, log_ratio = 0, log_ratio_w = 0;
  int ratios = 0, ratios_w = 0;
  for (const auto &qy : kQueries) {
    if (!chosen(qy.name)) continue;
    Rows a, b, w;
    std::string err_a, err_b, err_w;
    const double ta = timed(ours, qy.sql, runs, &a, &err_a);
    const double tb = have_pg ? timed(pg, qy.sql, runs, &b, &err_b) : NAN;
    double tw = NAN;
    if (have_pg && pg_workers > 0) {
      pg.exec("SET max_parallel_workers_per_gather = " + num(pg_workers));
      tw = timed(pg, qy.sql, runs, &w, &err_w);
      pg.exec("SET max_parallel_workers_per_gather = 0");
    }
    std::string same = "–";
    if (std::isnan(ta)) {
      fail(std::string(qy.name) + " (ours): " + err_a);
      same = "error here";
    } else if (have_pg && std::isnan(tb) && timed_out(err_b)) {
      same = "PG timed out";
    } else if (have_pg && std::isnan(tb)) {
      fail(std::string(qy.name) + " (PostgreSQL): " + err_b);
      same = "error there";
    } else if (have_pg) {
      // In the order each side sent them first; rows that differ only in
      // order are shown, not failed: an ORDER BY may leave ties.
      const bool in_order = first_difference(a, b).empty();
      sort_rows(a);
      sort_rows(b);
      std::string diff = first_difference(a, b);
      same = !diff.empty() ? "NO: " + diff : in_order ? "yes, in order" : "yes, another order of ties";
      if (!diff.empty()) fail(std::string(qy.name) + ": " + diff);
    }
    sort_rows(a);
    std::vector<double> ea, eb;
    for (int i = 0; i < plan_runs; ++i) {
      double t0 = now_ms();
      ours.explain(qy.sql);
      ea.push_back(now_ms() - t0);
      if (have_pg) {
        t0 = now_ms();
        pg.exec(std::string("EXPLAIN ") + qy.sql);
        eb.push_back(now_ms() - t0);
      }
    }
    double planning = NAN;
    std::string pg_plan = "–";
    if (have_pg) {
      std::vector<std::string> lines;
      std::vector<double> pt;
      for (int i = 0; i < runs; ++i) {
        lines.clear();
        pg.exec(std::string("EXPLAIN (ANALYZE, TIMING OFF) ") + qy.sql, nullptr, nullptr, &lines);
        pg_plan = pg_shape(lines, &planning);
        pt.push_back(planning);
      }
      planning = median(pt);
    }
    if (!std::isnan(ta)) sum_ours += ta;
    if (!std::isnan(tb)) sum_pg += tb;
    if (!std::isnan(ta) && !std::isnan(tb) && tb > 0) log_ratio += std::log(ta / tb), ratios++;
    std::string workers_cells;
    if (pg_workers > 0) {
      if (!std::isnan(tw)) {
        sort_rows(w);
        std::string diff = first_difference(a, w);
        if (!diff.empty() && !std::isnan(ta)) fail(std::string(qy.name) + " (PG with workers): " + diff);
      } else if (!timed_out(err_w)) {
        fail(std::string(qy.name) + " (PG with workers): " + err_w);
      }
      if (!std::isnan(ta) && !std::isnan(tw) && tw > 0) log_ratio_w += std::log(ta / tw), ratios_w++;
      workers_cells = " " + (std::isnan(tw) && timed_out(err_w) ? std::string("timed out") : ms(tw)) + " | " +
                      (std::isnan(ta) || std::isnan(tw) ? std::string("–") : ms(ta / tw) + "×") + " |";
    }
    const std::string pg_cell = std::isnan(tb) && timed_out(err_b) ? "timed out" : ms(tb);
    printf("| %s | %zu | %s | %s | %s |%s %s | %s | %s | %s |\n", qy.name, a.size(), ms(ta).c_str(), pg_cell.c_str(),
           std::isnan(ta) || std::isnan(tb) ? "–" : (ms(ta / tb) + "×").c_str(), workers_cells.c_str(),
           ms(median(ea)).c_str(), ms(median(eb)).c_str(), ms(planning).c_str(), same.c_str());
    shapes.push_back("| " + std::string(qy.name) + " | " + our_shape(ours.explain(qy.sql)) + " | " + pg_plan + " |");
    if (want_reads && !std::isnan(ta)) {
      const Reads r = ours.reads(qy.sql);
      char line[160];
      snprintf(line, sizeof line, "| %s | %lld | %.1f |", qy.name, r.visits, r.disk_bytes / 1048576.0);
      reads.push_back(line);
    }
  }
  printf("| all | | %s | %s | %s |%s | | | |\n\n", ms(sum_ours).c_str(), ms(sum_pg).c_str(),
         have_pg ? (ms(sum_ours / sum_pg) + "×").c_str() : "–", pg_workers > 0 ? " | |" : "");
  if (ratios > 0) printf("Geometric mean ours / PG over %d queries: %.2f×.\n", ratios, std::exp(log_ratio / ratios));
  if (ratios_w > 0)
    printf("Geometric mean ours / PG with %d workers over %d queries: %.2f×.\n", pg_workers, ratios_w,
           std::exp(log_ratio_w / ratios_w));
  printf("\n");

  if (want_reads) {
    printf("Reads of one more run of ours (node-wide counters):\n\n| Query | buffer visits | disk MB read |\n"
           "|---|---:|---:|\n");
    for (const auto &r : reads) printf("%s\n", r.c_str());
    printf("\n");
  }

  if (env_int("ZAMO_TPCH_NODES", 1) == 3 && !staged_section(ours, data, runs, chosen)) return 1;

  printf("Plans: operators nested as executed, with table and index; ours ~estimated rows, PostgreSQL "
         "~estimated/actual rows (per loop times loops).\n\n");
  printf("| Query | ours | PostgreSQL |\n|---|---|---|\n");
  for (const auto &s : shapes) printf("%s\n", s.c_str());

  printf("\nPlanning-time growth, EXPLAIN round trip medians of %d (PostgreSQL also its own Planning Time; its "
         "defaults: from_collapse_limit 8, geqo_threshold 12):\n\n",
         plan_runs);
  printf("| tables | chain ours ms | chain PG ms | chain PG Planning ms | star ours ms | star PG ms | star PG "
         "Planning ms |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int k = 2; k <= 12; ++k) {
    std::string cells;
    for (const std::string &sql : {chain(k), star(k)}) {
      std::vector<double> a, b, p;
      std::string err;
      for (int i = 0; i < plan_runs; ++i) {
        double t0 = now_ms();
        if (!ours.exec("EXPLAIN " + sql, nullptr, &err)) {
          fail("EXPLAIN of " + num(k) + " tables (ours): " + err);
          break;
        }
        a.push_back(now_ms() - t0);
        if (!have_pg) continue;
        t0 = now_ms();
        pg.exec("EXPLAIN " + sql);
        b.push_back(now_ms() - t0);
        std::vector<std::string> lines;
        double planning = NAN;
        pg.exec("EXPLAIN (SUMMARY ON) " + sql, nullptr, nullptr, &lines);
        pg_shape(lines, &planning);
        p.push_back(planning);
      }
      cells += " | " + ms(median(a)) + " | " + ms(median(b)) + " | " + ms(median(p));
    }
    printf("| %d%s |\n", k, cells.c_str());
  }
  fflush(stdout);
  return g_failed ? 1 : 0;
}

}  // namespace

int main() { return run(); }
