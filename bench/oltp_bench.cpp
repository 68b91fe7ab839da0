// OLTP beside PostgreSQL: pgbench's TPC-B transaction, its point select
// and the same select prepared, at 1, 8 and 32 clients, NEXTVAL of a
// sequence of cache 1 (nextval there) at 1 and 8 clients, and whole logins
// (connect, log in, close) from 1 and 8 clients, against a server of ours
// and a scratch PostgreSQL 15 started by the benchmark (bench_pg.h). Both
// sync every commit before acknowledging it (`strictly_commit` = true
// here, `synchronous_commit` = on, PostgreSQL's default, there) and keep
// their other settings at the defaults.
//
// Schema and data as pgbench -i at scale S (ZAMO_OLTP_SCALE, default 10):
// S branches, 10 S tellers, 100,000 S accounts, an empty history. Ours
// is loaded by array INSERTs of 10,000 rows a request, PostgreSQL's by
// COPY (then its primary keys and VACUUM ANALYZE, as pgbench does); the
// first case (BM_Load) reports both loads' rows/s, each server's memory
// afterwards (proportional set size of its processes) and the accounts'
// size: the stores allocated by the load (8 MB each) here,
// pg_total_relation_size there.
//
// BM_MemoryAfter, run last, reports both servers' memory again once the
// cases have warmed PostgreSQL's shared_buffers (its COPY uses a small
// ring of buffers and leaves them almost empty) and its configured
// shared_buffers; ZAMO_OLTP_IDLE_SECS makes BM_Load read the memory again
// after that long idle. TPC-B reports the mean time of the COMMIT request
// and of the statements before it ("commit us", "stmts us").
//
// Each case runs its two systems alternately, ZAMO_OLTP_ROUNDS times
// (default 2) for ZAMO_OLTP_SECS seconds each (default 10), every client
// on its own connection and thread, and reports per system the
// transactions per second, the 99th-percentile latency and the server's
// CPU time per transaction, and "ratio", ours / PostgreSQL's tps, the
// geometric mean of the rounds' ratios. Failed transactions (rolled back)
// are counted apart and not in tps. Both servers run on the cores of
// ZAMO_OLTP_SERVER_CPUS (default 0-3) and the clients on
// ZAMO_OLTP_CLIENT_CPUS (default the machine's other cores); "none"
// leaves a side unpinned, as does a machine of fewer than 8 cores.
//
// Goals: point select plain and prepared at least 1.0x PostgreSQL at every
// client count, TPC-B at least 1.0x at 8 and 32 clients, server memory
// after the load within 2x PostgreSQL's.
//
// Last figures (scale 10; 15 cores shared with other developers' builds
// and crash soaks; ratios of one round hold better than the absolute
// figures, which swing with the disk: PostgreSQL's own TPC-B at 1 client
// went from 1,460 to 145 tps between two of the runs below; PostgreSQL
// 15.18). Ratio ours / PostgreSQL's tps, CPU us per transaction ours / PG:
//
//   case               clients   run A            run B            run C
//   TPC-B              1         1.02  444 / 483  1.09  522 / 526  0.71  1,268 / 752
//                      8         0.67  588 / 573  0.91  490 / 556  0.67  534 / 636
//                      32        0.13  463 / 641  0.16  416 / 670  0.94  567 / 738
//   point select       1         1.26   57 / 71   1.03   79 / 80   0.39   93 / 76
//                      8         1.07   50 / 72   0.95   50 / 74   0.43   58 / 75
//                      32        1.28   49 / 78   0.85   50 / 77   0.95   50 / 79
//   prepared select    1         0.97   38 / 35   0.90   42 / 38   0.95   42 / 39
//                      8         0.86   34 / 39   0.87   36 / 39   0.52   37 / 40
//                      32        0.95   36 / 43   0.82   34 / 43   0.71   36 / 43
//   A: 1 round of 5 s, load average 4-5, before the two changes below;
//   B: the same after the request's fault guard stopped saving the signal
//   mask (a system call per request), load average 10; C: 2 rounds of 6 s
//   after the task pool grows at once for a worker about to wait for a
//   lock, load average 15-28 with the disk saturated (TPC-B at 1 client
//   145 tps on PostgreSQL's side). Run D, after the eviction batches
//   below too (1 round of 6 s, load average 11-28): TPC-B 2.18 / 0.52 /
//   1.24, point select 1.38 / 0.62 / 0.65, prepared 0.85 / 0.36 / 0.32 at
//   1 / 8 / 32 clients, our prepared select on about one core's worth of
//   CPU (36 us a select at 26.9k/s): the cores were shared with the other
//   runs' unpinned processes; our accounts (528 MB of stores, rows padded
//   to 377 bytes) do not fit the pool, PostgreSQL's 150 MB do fit the page
//   cache. TPC-B at 32 clients had every one of
//   the 16 workers waiting for branch and teller rows whose holders'
//   requests sat in the queue (gdb: 16 in wait_unlock, 16 queued) until the
//   once-a-second check grew the pool, 4 workers per 5 s: 0.13-0.23 in
//   short runs, 0.68 in a long one; with the growth at once 0.79 (8 s, load
//   average 18) and 0.94 in run C. The prepared select does no parse,
//   analysis or planning of its statement; the rest of its time is the
//   request hand-off, the socket and the B-tree lookup. In the first cases
//   after the load, 11-23% of the server's samples are the memory thread
//   writing back the load's dirty buffers to make room (block-write guard,
//   its MD5 and syncs), which PostgreSQL's COPY, through its small ring of
//   buffers, does not leave behind. The memory thread now gathers up to 60
//   evictions (6 holds of the group's mutex) under one guard sync instead
//   of 10: the point select at 8 clients as the first case after the load,
//   the old and the new server alternately on a saturated disk, 8.6k /
//   8.7k / 7.8k tps before against 25.9k / 4.4k / 23.4k after
//   (PostgreSQL 50-54k); in one 5 s window 0 block writes were issued
//   before against 23,295 after.
//   Run E, the worker that answered taking its client's next request
//   itself (waiting up to 1 ms) against the server just before, each a
//   whole run (1 round of 6 s), before and after alternately, 3 pairs,
//   server and PostgreSQL on cores 10-13, clients on 3-9, load average
//   15-21. Ratio before -> after, each pair; ours tps in thousands and
//   CPU us per transaction, ranges over the three:
//     point select  1   1.13 1.19 1.19 -> 1.44 1.11 1.49  10.4-13.1k -> 11.4-17.3k  73-94 -> 52-65
//                   8   0.62 1.27 0.92 -> 1.45 1.41 1.36  28.2-61.1k -> 71.9-76.9k  49-61 -> 47-53
//                   32  1.21 1.39 1.30 -> 1.73 1.57 1.69  53.0-63.7k -> 76.5-82.1k  49-59 -> 48-49
//     prepared      1   0.85 0.98 0.96 -> 1.08 1.20 1.09  14.9-16.6k -> 20.2-21.7k  44-50 -> 34-37
//                   8   0.85 0.87 0.84 -> 0.93 0.89 1.13  64.6-77.7k -> 83.7-99.0k  37-39 -> 38-40
//                   32  1.07 0.81 0.98 -> 1.20 1.27 0.92  68.5-83.1k -> 82.0-112.6k 37-40 -> 35-38
//     TPC-B         8   0.96 0.76 0.88 -> 0.93 1.16 0.80  2.7-3.5k -> 2.7-4.1k      515-632 -> 473-503
//   TPC-B at 8 alone, 3 rounds of 8 s a run, 4 pairs in the order
//   before-after, after-before, ...: before 0.79 0.74 0.95 0.78, after
//   0.72 0.89 0.85 0.96; in every pair the run that came second was the
//   lower one, whichever server it was (the disk's syncs, shared with
//   other runs, set TPC-B here: PostgreSQL's own figure went from 1.7k to
//   4.9k tps between runs); our CPU per transaction 496-537 us before,
//   450-520 after.
//   Run F, after requests behind a login were kept and every task began
//   without a stale cancel code (1 round of 8 s, server and PostgreSQL on
//   cores 10-13, clients on 3-9, load average 6-18 with other developers'
//   tests beside it). Ratio, ours / PostgreSQL's tps, CPU us per
//   transaction ours / PG:
//     TPC-B           8   0.81  3.59k / 4.42k   581 / 657
//                     32  1.34  5.31k / 3.96k   543 / 894
//     point select    8   1.17  54.8k / 46.9k    62 / 83
//                     32  1.53  69.3k / 45.2k    55 / 87
//     prepared        8   1.09  75.1k / 68.7k    48 / 56
//                     32  1.16  84.7k / 72.7k    47 / 54
//   load 123k rows/s against COPY's 830k (0.15); memory after it 480 MB
//   against 23 MB; the accounts 528 MB of stores against 150 MB. A second
//   TPC-B at 8 gave 0.79. perf on the server in TPC-B at 8: 51% of the
//   samples in the kernel, 20% under send (loopback delivery of the
//   reply), 10% fdatasync (the commits), 10% ppoll, parse 3.3%; no
//   function of ours above it. Per point select (8 clients) the server
//   made 1 send, 2 recv (the worker's look for the next request, then
//   its read after the wait), 1 ppoll, 1 read and 0.45 futex calls: the
//   read was the lingering worker draining its eventfd before every wait,
//   now done only after a post (0.61 -> 0.14 reads a request at 32
//   clients; its effect on tps was not measured apart, and is below this
//   machine's noise). Polling before the first look for the next request
//   (one recv fewer) was tried with it and left out: in two before/after
//   pairs at load average 15-30 it showed no gain (point select at 32
//   40.5k against 46.2k before, prepared 72-75k against 74-88k).
//   Parse, analysis and planning, in-process over a stand-in catalog
//   (bench/analyze_bench, bench/plan_bench; us): point select 1.2 / 1.2 /
//   2.0, UPDATE by key 1.2 / 1.8 / 1.6, INSERT VALUES 0.8 / 0.2 / 0.6; in
//   the server (perf, 8 clients) parse is 7.7% and analysis with planning
//   6.8% of the point select's samples (the catalog's table open 2.6% of
//   it), 6.3% and 5.0% of TPC-B's: the parser's own time is the grammar
//   tables' cache misses; most of the rest is the kernel (52-60% of the
//   samples: the socket, the hand-off's futex wake-ups).
//   load: ours 90-161k rows/s (array INSERT), PostgreSQL 1.0-1.3M rows/s
//   (COPY) in runs A and B. Memory after it 472 MB (PSS), PostgreSQL
//   18-26 MB: by the defaults, the buffer pool's 256 MB (data_buff_mem)
//   filled by the load, 127 MB the pool borrowed from the shared work
//   area (system_sga_mem 128 with ena_share_sga on), 32 MB of redo
//   buffers (xlog_buff_mem); with ena_share_sga = 0 347 MB, with
//   data_buff_mem = 32 as well 118 MB (ZAMO_OLTP_INI). The accounts
//   528 MB of stores, PostgreSQL 150 MB. NEXTVAL and logins not run again
//   (before: NEXTVAL 0.16 / 0.13 at 1 / 8 clients; logins 0.89 / 1.22).
//   Run G, the redo writer zeroing the files' unwritten blocks ahead of
//   the log (a sync of a first write into a fallocated block commits the
//   file system's journal as well: this disk gave 97-372 syncs/s of such
//   writes against 684-708/s into written blocks, same moment), against
//   the server before, whole runs alternately, 1 round of 8 s, 6 pairs
//   (TPC-B at 1 and 8 clients, then at 1, 8 and 32), load average 10-35,
//   the disk at times saturated by other runs (PostgreSQL's TPC-B at 8
//   from 150 to 4.9k tps). TPC-B at 8, ratio before / after by pair:
//   0.84 / 1.09, 0.77 / 1.62, 0.59 / 1.83, 0.74 / 1.11, 1.93 / 1.23,
//   1.36 / 1.13 (medians 0.81 / 1.18); our COMMIT request 1.0-2.2 ms
//   before, 0.62-2.1 ms after, PostgreSQL's 0.5-1.6 ms. At 32 clients
//   1.06, 0.04 (a 6 s stall of the old server), 1.10 before; 1.12, 1.31,
//   1.19 after. Per TPC-B transaction at 8 clients (strace -c, 5 s): 7
//   sendto (one a reply), 7.5 recvfrom, 7.2 futex, 0.48 ppoll, 0.47 pread
//   (accounts not in the pool) and 0.57 redo fdatasync (1.75 commits a
//   sync, every commit synced before its answer).
//   Memory after the load (RSS, pagemap by region): 486 MB = the pool's
//   254 (data_buff_mem 256) + SGA blocks lent to it 126 (system_sga_mem
//   128, ena_share_sga on) + redo buffers 32 (xlog_buff_mem) + 74 the
//   rest; 480 after 60 s idle (nothing grows, nothing is given back). A
//   fresh start is 103 MB (PSS), 39 of it catalog blocks. PostgreSQL: 19-22
//   MB after its COPY, 52-107 MB after the TPC-B cases (BM_MemoryAfter,
//   ours 483), shared_buffers 128 MB; ours with data_buff_mem = 128 and
//   ena_share_sga = 0: 223 MB, the load at 51k rows/s. Load 56-125k
//   rows/s in these runs, before and after alike; the inserting thread
//   waits for block memory (4 of 6 stack samples) while the memory thread
//   writes back the load's blocks: about 10 blocks a guard sync (at most
//   max_write_back_num, 32, writes in flight) and a data-file sync when a
//   guard slot is taken again, 93 syncs per 10,000-row request.
//   Memory, after the pools' descriptors and the temporary-file pool's
//   block memories were left untouched until first used (PSS, pagemap by
//   region): a first start 146.9 -> 137.1 MB, a restart 104.7 -> 94.7 MB
//   (of it 38 MB pool blocks: the system, local system and undo system
//   spaces read whole, 16 MB the temporary spaces' free-chunk bitmaps
//   formatted at every start; 10.5 MB catalog memory); after the load
//   481.0 and 481.4 MB before, 479.0 (twice) with the pool's descriptors
//   alone, 477.3 with both (PostgreSQL 19.2-19.8); load 105-120k rows/s
//   before, 102-124k after. After the load: the pool's area 255, SGA blocks
//   lent to it 126, redo buffers 32, descriptors 6.4 and hash 2.1, the
//   rest 61 MB: the defaults' working memory (every pool memory is used
//   once before any is evicted, and the memory thread borrows before it
//   evicts), so 2x PostgreSQL's figure is out of reach at these settings.
//   Run G, a quiet machine (load average 3-9; 3 rounds of 8 s; servers on
//   cores 0-3, clients on 4-8, then 4-14 for the selects alone). Ratio,
//   CPU us per transaction ours / PG:
//     TPC-B           1   0.80  500 / 530    8   1.23  446 / 596   32  1.15  451 / 656
//     point select    1   1.41   54 / 72     8   1.00   48 / 73   32  1.66   48 / 80
//       clients 4-14  1   1.25   58 / 71     8   1.45   48 / 72   32  1.57   49 / 78
//     prepared        1   1.12   36 / 40     8   0.97   39 / 40   32  1.24   36 / 44
//       clients 4-14  1   1.14   34 / 37     8   1.00   39 / 40   32  0.96   38 / 43
//     NEXTVAL cache 1 1   1.09               8   0.62
//     logins          1   0.93 (ours with the password check)  8   1.21 (1,028/s)
//   load 125k and 157k rows/s against COPY's 1.02M and 1.25M; memory after
//   it 481 and 477 MB against 23 and 25 MB; after the cases 523 against
//   153 MB (PostgreSQL's shared_buffers 128 MB).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t scale() { return bench_env_rows("ZAMO_OLTP_SCALE", 10); }
int64_t accounts() { return 100000 * scale(); }
int rounds() { return (int)bench_env_rows("ZAMO_OLTP_ROUNDS", 2); }
double run_secs() {
  const char *e = getenv("ZAMO_OLTP_SECS");
  double s = e ? atof(e) : 10.0;
  return s > 0 ? s : 10.0;
}

// --- cores -------------------------------------------------------------

// "0-3,8" as a set; empty for "none", for text that names no core, and
// on a machine of fewer than 8 cores when the default is taken.
bool parse_cpus(const char *text, cpu_set_t *set) {
  CPU_ZERO(set);
  if (!text || strcmp(text, "none") == 0) return false;
  int n = 0;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    int a = -1, b = -1;
    if (sscanf(part.c_str(), "%d-%d", &a, &b) == 2) {
    } else if (sscanf(part.c_str(), "%d", &a) == 1) {
      b = a;
    } else {
      continue;
    }
    for (int c = a; c >= 0 && c <= b && c < CPU_SETSIZE; ++c, ++n) CPU_SET(c, set);
  }
  return n > 0;
}

struct Cores {
  bool server_pinned = false, client_pinned = false;
  cpu_set_t server, client;
};

const Cores &cores() {
  static Cores c = [] {
    Cores r;
    const int n = (int)std::thread::hardware_concurrency();
    const bool big = n >= 8;
    const char *s = getenv("ZAMO_OLTP_SERVER_CPUS");
    const char *k = getenv("ZAMO_OLTP_CLIENT_CPUS");
    std::string rest = "4-" + std::to_string(n - 1);
    r.server_pinned = parse_cpus(s ? s : big ? "0-3" : "none", &r.server);
    r.client_pinned = parse_cpus(k ? k : big ? rest.c_str() : "none", &r.client);
    return r;
  }();
  return c;
}

// The calling thread, and the processes it starts from now on, on `set`.
void pin(bool pinned, const cpu_set_t &set) {
  cpu_set_t all;
  if (!pinned) {
    CPU_ZERO(&all);
    for (int c = 0; c < (int)std::thread::hardware_concurrency() && c < CPU_SETSIZE; ++c) CPU_SET(c, &all);
  }
  sched_setaffinity(0, sizeof(cpu_set_t), pinned ? &set : &all);
}

// --- servers -----------------------------------------------------------

// ZAMO_OLTP_INI: further lines of our server's zamo.ini ("a = 1; b = 2;"),
// for trying settings away from their defaults.
std::string extra_ini() {
  const char *e = getenv("ZAMO_OLTP_INI");
  std::string out;
  std::stringstream in(e ? e : "");
  std::string item;
  while (std::getline(in, item, ';'))
    if (item.find_first_not_of(" ") != std::string::npos) out += item + ";\r\n";
  return out;
}

// Started on the server cores (the processes they fork inherit them);
// the benchmark's threads then go to the client cores. Stopped and
// removed at exit.
struct Servers {
  struct Pin {
    Pin(bool pinned, const cpu_set_t &set) { pin(pinned, set); }
  };
  Pin to_server{cores().server_pinned, cores().server};
  BenchServer zm{"zamo_oltp_bench", "strictly_commit = true;\r\n" + extra_ini()};
  BenchPg pg{"zamo_oltp_pg"};
  Pin to_client{cores().client_pinned, cores().client};
};

Servers &servers() {
  static Servers s;
  return s;
}

bool pg_ready() { return servers().pg.ready(); }

bool zm_login(ZmClient &c) { return c.connect(servers().zm.port()) && c.login("SYSDBA", "SYSDBA"); }

#ifdef ZAMO_BENCH_LIBPQ
PGconn *pg_login() {
  const std::string info = "host=127.0.0.1 port=" + std::to_string(servers().pg.port()) +
                           " dbname=postgres user=postgres";
  PGconn *c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    PQfinish(c);
    return nullptr;
  }
  return c;
}
#endif

// --- /proc figures -----------------------------------------------------

// utime + stime of a process, in clock ticks; -1 when it is gone.
int64_t proc_ticks(pid_t pid, pid_t *ppid = nullptr) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return -1;
  size_t at = s.rfind(')');
  if (at == std::string::npos) return -1;
  std::istringstream in(s.substr(at + 2));
  std::string field;
  std::vector<std::string> v;
  while (in >> field) v.push_back(field);
  // After the name: state, ppid, ..., utime is field 14 of the line.
  if (v.size() < 13) return -1;
  if (ppid) *ppid = (pid_t)atol(v[1].c_str());
  return atoll(v[11].c_str()) + atoll(v[12].c_str());
}

// Proportional set size in kB (shared memory counted once across the
// processes that map it).
int64_t proc_pss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 4, "Pss:") == 0) return atoll(line.c_str() + 4);
  return 0;
}

// PostgreSQL's postmaster and its children.
std::vector<pid_t> pg_pids() {
  std::vector<pid_t> out;
  std::ifstream f(servers().pg.data_dir() + "/postmaster.pid");
  pid_t pm = 0;
  if (!(f >> pm) || pm <= 0) return out;
  out.push_back(pm);
  if (DIR *d = opendir("/proc")) {
    while (dirent *e = readdir(d)) {
      pid_t p = (pid_t)atol(e->d_name);
      pid_t pp = 0;
      if (p > 0 && proc_ticks(p, &pp) >= 0 && pp == pm) out.push_back(p);
    }
    closedir(d);
  }
  return out;
}

int64_t server_ticks(bool zm) {
  if (zm) return proc_ticks(servers().zm.pid());
  int64_t t = 0;
  for (pid_t p : pg_pids()) t += std::max<int64_t>(0, proc_ticks(p));
  return t;
}

int64_t server_pss_kb(bool zm) {
  if (zm) return proc_pss_kb(servers().zm.pid());
  int64_t kb = 0;
  for (pid_t p : pg_pids()) kb += proc_pss_kb(p);
  return kb;
}

// --- load --------------------------------------------------------------

std::string be16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string int_val(int64_t v) { return ZmClient::be32(4) + ZmClient::be32((uint32_t)v); }

// Parameter block of `rows` groups of k, and f(k) when `f` is set, for k
// from `first` on: the first group described, the rest in one chunk.
std::string int_groups(int64_t first, int rows, int64_t (*f)(int64_t)) {
  const int n = f ? 2 : 1;
  std::string p = ZmClient::be32((uint32_t)rows << 16 | (uint32_t)n);
  p += be16(0) + be16(0) + be16(5) + int_val(first);
  if (f) p += be16(0) + be16(0) + be16(5) + int_val(f(first));
  std::string chunk;
  for (int64_t k = first + 1; k < first + rows; ++k) {
    chunk += std::string(1, (char)5) + int_val(k);
    if (f) chunk += std::string(1, (char)5) + int_val(f(k));
  }
  if (rows > 1) p += ZmClient::be32((uint32_t)chunk.size()) + chunk;
  return p;
}

int64_t branch_of_account(int64_t aid) { return (aid - 1) / 100000 + 1; }
int64_t branch_of_teller(int64_t tid) { return (tid - 1) / 10 + 1; }

const char *const kTables[] = {
    "CREATE TABLE pgbench_branches (bid INTEGER NOT NULL PRIMARY KEY, bbalance INTEGER, filler CHAR(88))",
    "CREATE TABLE pgbench_tellers (tid INTEGER NOT NULL PRIMARY KEY, bid INTEGER, tbalance INTEGER, "
    "filler CHAR(84))",
    "CREATE TABLE pgbench_accounts (aid INTEGER NOT NULL PRIMARY KEY, bid INTEGER, abalance INTEGER, "
    "filler CHAR(84))",
};

// Rows k = 1..n from `sql` (parameters k and f(k)), 10,000 a request.
bool zm_fill(benchmark::State &state, ZmClient &c, const std::string &sql, int64_t n, int64_t (*f)(int64_t)) {
  constexpr int64_t kGroups = 10000;
  for (int64_t k = 1; k <= n; k += kGroups) {
    int rows = (int)std::min(kGroups, n - k + 1);
    ZmResult r = c.exec(sql, int_groups(k, rows, f));
    if (!bench_ok(state, r, "load")) return false;
    // A one-row INSERT sends no count.
    if (r.count != rows && !(rows == 1 && r.count < 0)) {
      state.SkipWithError(("load: " + std::to_string(r.count) + " rows of " + std::to_string(rows)).c_str());
      return false;
    }
  }
  return true;
}

int64_t zm_store_count(ZmClient &c) {
  ZmResult r = c.exec("SELECT COUNT(*) FROM SYS_STORES");
  return r.ok() && !r.rows.empty() ? atoll(r.text(0, 0).c_str()) : 0;
}

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Loads ours once; the load's figures are kept for BM_Load.
struct LoadFigures {
  bool done = false, ok = false;
  double zm_rows_s = 0, pg_rows_s = 0;
  double zm_accounts_mb = 0, pg_accounts_mb = 0;
  std::string why;
};
LoadFigures g_load;

bool zm_load(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, servers().zm, c)) return false;
  for (const char *t : kTables)
    if (!bench_ok(state, c.exec(t), "create")) return false;
  if (!bench_ok(state, c.exec("CREATE TABLE pgbench_history (tid INTEGER, bid INTEGER, aid INTEGER, "
                              "delta INTEGER, mtime DATETIME, filler CHAR(22))"),
                "create"))
    return false;
  if (!bench_ok(state, c.exec("CREATE SEQUENCE oltp_seq CACHE 1"), "create")) return false;
  if (!zm_fill(state, c, "INSERT INTO pgbench_branches VALUES (?, 0, NULL)", scale(), nullptr)) return false;
  if (!zm_fill(state, c, "INSERT INTO pgbench_tellers VALUES (?, ?, 0, '')", 10 * scale(), branch_of_teller))
    return false;
  int64_t stores0 = zm_store_count(c);
  auto t0 = std::chrono::steady_clock::now();
  if (!zm_fill(state, c, "INSERT INTO pgbench_accounts VALUES (?, ?, 0, '')", accounts(), branch_of_account))
    return false;
  g_load.zm_rows_s = (double)accounts() / secs_since(t0);
  g_load.zm_accounts_mb = (double)(zm_store_count(c) - stores0) * 8;
  return true;
}

#ifdef ZAMO_BENCH_LIBPQ
bool pg_exec(PGconn *c, const std::string &sql, std::string *why) {
  PGresult *r = PQexec(c, sql.c_str());
  auto s = PQresultStatus(r);
  bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  if (!ok) *why = sql + ": " + PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

bool pg_copy(PGconn *c, const std::string &table, int64_t n, int64_t (*f)(int64_t), std::string *why) {
  PGresult *r = PQexec(c, ("COPY " + table + " FROM STDIN").c_str());
  bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!ok) {
    *why = "COPY refused";
    return false;
  }
  std::string buf;
  for (int64_t k = 1; k <= n; ++k) {
    buf += std::to_string(k) + "\t" + std::to_string(f(k)) + "\t0\t\n";
    if (buf.size() > (1 << 16) || k == n) {
      if (PQputCopyData(c, buf.data(), (int)buf.size()) != 1) {
        *why = "COPY data refused";
        return false;
      }
      buf.clear();
    }
  }
  if (PQputCopyEnd(c, nullptr) != 1) return false;
  r = PQgetResult(c);
  ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) *why = PQresultErrorMessage(r);
  PQclear(r);
  while ((r = PQgetResult(c))) PQclear(r);
  return ok;
}

bool pg_load(std::string *why) {
  PGconn *c = pg_login();
  if (!c) {
    *why = "PostgreSQL login refused";
    return false;
  }
  bool ok = pg_exec(c, "CREATE TABLE pgbench_branches (bid INTEGER NOT NULL, bbalance INTEGER, filler CHAR(88))",
                    why) &&
            pg_exec(c, "CREATE TABLE pgbench_tellers (tid INTEGER NOT NULL, bid INTEGER, tbalance INTEGER, "
                       "filler CHAR(84))",
                    why) &&
            pg_exec(c, "CREATE TABLE pgbench_accounts (aid INTEGER NOT NULL, bid INTEGER, abalance INTEGER, "
                       "filler CHAR(84))",
                    why) &&
            pg_exec(c, "CREATE TABLE pgbench_history (tid INTEGER, bid INTEGER, aid INTEGER, delta INTEGER, "
                       "mtime TIMESTAMP, filler CHAR(22))",
                    why) &&
            pg_exec(c, "INSERT INTO pgbench_branches SELECT b, 0, NULL FROM generate_series(1, " +
                           std::to_string(scale()) + ") b",
                    why) &&
            pg_exec(c, "INSERT INTO pgbench_tellers SELECT t, (t - 1) / 10 + 1, 0, '' FROM generate_series(1, " +
                           std::to_string(10 * scale()) + ") t",
                    why);
  if (ok) {
    auto t0 = std::chrono::steady_clock::now();
    ok = pg_copy(c, "pgbench_accounts", accounts(), branch_of_account, why);
    g_load.pg_rows_s = (double)accounts() / secs_since(t0);
  }
  ok = ok && pg_exec(c, "ALTER TABLE pgbench_branches ADD PRIMARY KEY (bid)", why) &&
       pg_exec(c, "ALTER TABLE pgbench_tellers ADD PRIMARY KEY (tid)", why) &&
       pg_exec(c, "ALTER TABLE pgbench_accounts ADD PRIMARY KEY (aid)", why) && pg_exec(c, "VACUUM ANALYZE", why) &&
       pg_exec(c, "CREATE SEQUENCE oltp_seq CACHE 1", why);
  if (ok) {
    PGresult *r = PQexec(c, "SELECT pg_total_relation_size('pgbench_accounts')");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
      g_load.pg_accounts_mb = (double)atoll(PQgetvalue(r, 0, 0)) / 1048576.0;
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}
#endif

// Both loaded once, before any timed case.
bool loaded(benchmark::State &state) {
  if (g_load.done) {
    if (!g_load.ok) state.SkipWithError(g_load.why.c_str());
    return g_load.ok;
  }
  g_load.done = true;
  if (!zm_load(state)) {
    g_load.why = "the load of ours failed";
    return false;
  }
#ifdef ZAMO_BENCH_LIBPQ
  if (pg_ready() && !pg_load(&g_load.why)) {
    state.SkipWithError(g_load.why.c_str());
    return false;
  }
#endif
  g_load.ok = true;
  return true;
}

// --- clients -----------------------------------------------------------

enum Kind { TPCB, SELECT, PREPARED, NEXTVAL };

struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t seed) : g(seed) {}
  int64_t in(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); }
};

struct ClientOut {
  int64_t done = 0, failed = 0;
  std::vector<uint32_t> lat_us;
  // TPC-B: microseconds in the COMMIT request and in the statements before
  // it (BEGIN included), summed over the transactions that committed.
  int64_t commit_us = 0, stmts_us = 0;
  std::string error;   // the first failure's text
};

std::string sel_sql(int64_t aid) {
  return "SELECT abalance FROM pgbench_accounts WHERE aid = " + std::to_string(aid);
}

// pgbench's TPC-B transaction, a statement a request.
std::vector<std::string> tpcb_sql(Rng &r) {
  int64_t aid = r.in(1, accounts()), tid = r.in(1, 10 * scale()), bid = r.in(1, scale());
  int64_t delta = r.in(-5000, 5000);
  std::string d = std::to_string(delta);
  return {"UPDATE pgbench_accounts SET abalance = abalance + " + d + " WHERE aid = " + std::to_string(aid),
          sel_sql(aid),
          "UPDATE pgbench_tellers SET tbalance = tbalance + " + d + " WHERE tid = " + std::to_string(tid),
          "UPDATE pgbench_branches SET bbalance = bbalance + " + d + " WHERE bid = " + std::to_string(bid),
          "INSERT INTO pgbench_history (tid, bid, aid, delta, mtime) VALUES (" + std::to_string(tid) + ", " +
              std::to_string(bid) + ", " + std::to_string(aid) + ", " + d + ", CURRENT_TIMESTAMP)"};
}

using Clock = std::chrono::steady_clock;

uint32_t us_since(Clock::time_point t0) {
  return (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

// A run's start and end: each client counts itself ready once logged in
// and waits for `go`; past `end` it counts itself finished and keeps its
// connection until `close`, so that the server's processes are all there
// when their CPU time is read.
struct RunSync {
  std::atomic<int> ready{0}, finished{0};
  std::atomic<bool> go{false}, close{false};
  Clock::time_point end;
  void start() {
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
  }
  void finish() {
    finished.fetch_add(1);
    while (!close.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A TPC-B transaction begun at t0 whose COMMIT was sent at tc ended now.
void count_commit(ClientOut *out, Clock::time_point t0, Clock::time_point tc) {
  out->stmts_us += std::chrono::duration_cast<std::chrono::microseconds>(tc - t0).count();
  out->commit_us += us_since(tc);
}

// One client of ours: transactions of `kind` until the run's end.
void zm_client(Kind kind, uint64_t seed, RunSync *sync, ClientOut *out) {
  ZmClient c;
  bool up = zm_login(c);
  if (up && kind == PREPARED) {
    ZmResult r = c.exec("PREPARE oltp_sel AS SELECT abalance FROM pgbench_accounts WHERE aid = ?");
    if (!r.ok()) {
      out->error = "prepare: " + r.error;
      up = false;
    }
  }
  if (!up && out->error.empty()) out->error = "login refused";
  sync->start();
  Rng rng(seed);
  while (up && Clock::now() < sync->end) {
    auto t0 = Clock::now();
    bool ok = true;
    std::string err;
    if (kind == TPCB) {
      ZmResult b = c.exec("BEGIN");
      ok = b.ok();
      for (const std::string &s : tpcb_sql(rng)) {
        if (!ok) break;
        ZmResult r = c.exec(s);
        ok = r.ok();
        if (!ok) err = r.error;
      }
      if (ok) {
        auto tc = Clock::now();
        ZmResult r = c.exec("COMMIT");
        ok = r.ok();
        if (!ok) err = r.error;
        if (ok) count_commit(out, t0, tc);
      } else if (c.connected()) {
        c.exec("ROLLBACK");
      }
    } else if (kind == NEXTVAL) {
      ZmResult r = c.exec("SELECT oltp_seq.NEXTVAL FROM DUAL");
      ok = r.ok() && r.rows.size() == 1;
      if (!ok) err = r.ok() ? "not one row" : r.error;
    } else {
      int64_t aid = rng.in(1, accounts());
      ZmResult r = kind == SELECT ? c.exec(sel_sql(aid))
                                  : c.exec("? oltp_sel", ZmClient::be32(1) + be16(0) + be16(1) + be16(5) + int_val(aid));
      ok = r.ok() && r.rows.size() == 1;
      if (!ok) err = r.ok() ? "not one row" : r.error;
    }
    if (ok) {
      ++out->done;
      out->lat_us.push_back(us_since(t0));
    } else {
      ++out->failed;
      if (out->error.empty()) out->error = err;
      if (!c.connected()) break;
    }
  }
  sync->finish();
}

#ifdef ZAMO_BENCH_LIBPQ
bool pg_ok(PGresult *r, std::string *err) {
  auto s = PQresultStatus(r);
  bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  if (!ok && err->empty()) *err = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

void pg_client(Kind kind, uint64_t seed, RunSync *sync, ClientOut *out) {
  PGconn *c = pg_login();
  bool up = c != nullptr;
  if (up && kind == PREPARED) {
    up = pg_ok(PQprepare(c, "oltp_sel", "SELECT abalance FROM pgbench_accounts WHERE aid = $1", 1, nullptr),
               &out->error);
  }
  if (!c && out->error.empty()) out->error = "login refused";
  sync->start();
  Rng rng(seed);
  while (up && Clock::now() < sync->end) {
    auto t0 = Clock::now();
    std::string err;
    bool ok = true;
    if (kind == TPCB) {
      ok = pg_ok(PQexec(c, "BEGIN"), &err);
      for (const std::string &s : tpcb_sql(rng))
        if (ok) ok = pg_ok(PQexec(c, s.c_str()), &err);
      if (ok) {
        auto tc = Clock::now();
        ok = pg_ok(PQexec(c, "END"), &err);
        if (ok) count_commit(out, t0, tc);
      } else
        PQclear(PQexec(c, "ROLLBACK"));
    } else if (kind == NEXTVAL) {
      PGresult *r = PQexec(c, "SELECT nextval('oltp_seq')");
      bool one = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
      ok = pg_ok(r, &err) && one;
      if (!ok && err.empty()) err = "not one row";
    } else {
      int64_t aid = rng.in(1, accounts());
      PGresult *r;
      if (kind == SELECT) {
        r = PQexec(c, sel_sql(aid).c_str());
      } else {
        std::string v = std::to_string(aid);
        const char *vals[1] = {v.c_str()};
        r = PQexecPrepared(c, "oltp_sel", 1, vals, nullptr, nullptr, 0);
      }
      bool one = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
      ok = pg_ok(r, &err) && one;
      if (!ok && err.empty()) err = "not one row";
    }
    if (ok) {
      ++out->done;
      out->lat_us.push_back(us_since(t0));
    } else {
      ++out->failed;
      if (out->error.empty()) out->error = err;
      if (PQstatus(c) != CONNECTION_OK) break;
    }
  }
  sync->finish();
  if (c) PQfinish(c);
}
#endif

struct RunFigures {
  double tps = 0, p99_us = 0, cpu_us_tx = 0;
  double commit_us = 0, stmts_us = 0;   // means per transaction (TPC-B)
  int64_t failed = 0;
  std::string error;
};

double p99(std::vector<uint32_t> &v) {
  if (v.empty()) return 0;
  size_t k = (size_t)((double)(v.size() - 1) * 0.99);
  std::nth_element(v.begin(), v.begin() + (ptrdiff_t)k, v.end());
  return v[k];
}

// `clients` clients of one system for run_secs(); the server's CPU time
// is read while every client is still connected.
RunFigures run_clients(bool zm, Kind kind, int clients, uint64_t seed) {
  std::vector<ClientOut> outs((size_t)clients);
  std::vector<std::thread> ts;
  RunSync sync;
  for (int i = 0; i < clients; ++i) {
#ifdef ZAMO_BENCH_LIBPQ
    auto body = zm ? zm_client : pg_client;
#else
    auto body = zm_client;
#endif
    ts.emplace_back(body, kind, seed * 1000 + (uint64_t)i, &sync, &outs[(size_t)i]);
  }
  while (sync.ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int64_t ticks0 = server_ticks(zm);
  auto t0 = Clock::now();
  sync.end = t0 + std::chrono::microseconds((int64_t)(run_secs() * 1e6));
  sync.go = true;
  std::this_thread::sleep_until(sync.end);
  while (sync.finished.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int64_t ticks1 = server_ticks(zm);
  double took = secs_since(t0);
  sync.close = true;
  for (auto &t : ts) t.join();
  RunFigures f;
  std::vector<uint32_t> lat;
  int64_t done = 0, commit_us = 0, stmts_us = 0;
  for (ClientOut &o : outs) {
    done += o.done;
    commit_us += o.commit_us;
    stmts_us += o.stmts_us;
    f.failed += o.failed;
    lat.insert(lat.end(), o.lat_us.begin(), o.lat_us.end());
    if (f.error.empty()) f.error = o.error;
  }
  f.tps = (double)done / took;
  f.p99_us = p99(lat);
  if (done > 0) {
    f.commit_us = (double)commit_us / (double)done;
    f.stmts_us = (double)stmts_us / (double)done;
  }
  if (done > 0) f.cpu_us_tx = (double)(ticks1 - ticks0) * 1e6 / (double)sysconf(_SC_CLK_TCK) / (double)done;
  return f;
}

// Rounds of ours, then PostgreSQL's; the figures' means and the geometric
// mean of the rounds' ratios.
void BM_Oltp(benchmark::State &state) {
  const Kind kind = (Kind)state.range(0);
  const int clients = (int)state.range(1);
  for (auto _ : state) {
    if (!loaded(state)) return;
    const bool pg = pg_ready();
    RunFigures zs, ps;
    double log_ratio = 0;
    int64_t zfail = 0, pfail = 0;
    std::string zerr, perr;
    for (int r = 0; r < rounds(); ++r) {
      RunFigures z = run_clients(true, kind, clients, (uint64_t)r * 2 + 1);
      zs.tps += z.tps / rounds();
      zs.p99_us += z.p99_us / rounds();
      zs.cpu_us_tx += z.cpu_us_tx / rounds();
      zs.commit_us += z.commit_us / rounds();
      zs.stmts_us += z.stmts_us / rounds();
      zfail += z.failed;
      if (zerr.empty()) zerr = z.error;
      if (!pg) continue;
      RunFigures p = run_clients(false, kind, clients, (uint64_t)r * 2 + 2);
      ps.tps += p.tps / rounds();
      ps.p99_us += p.p99_us / rounds();
      ps.cpu_us_tx += p.cpu_us_tx / rounds();
      ps.commit_us += p.commit_us / rounds();
      ps.stmts_us += p.stmts_us / rounds();
      pfail += p.failed;
      if (perr.empty()) perr = p.error;
      log_ratio += z.tps > 0 && p.tps > 0 ? std::log(z.tps / p.tps) / rounds() : 0;
    }
    if (zs.tps == 0) return state.SkipWithError(("no transaction of ours: " + zerr).c_str());
    state.counters["zm tps"] = zs.tps;
    state.counters["zm p99 us"] = zs.p99_us;
    state.counters["zm cpu us/tx"] = zs.cpu_us_tx;
    state.counters["zm failed"] = (double)zfail;
    if (kind == TPCB) {
      state.counters["zm commit us"] = zs.commit_us;
      state.counters["zm stmts us"] = zs.stmts_us;
    }
    std::string label;
    if (!zerr.empty()) label = "ours failed: " + zerr.substr(0, 80);
    if (pg) {
      state.counters["pg tps"] = ps.tps;
      state.counters["pg p99 us"] = ps.p99_us;
      state.counters["pg cpu us/tx"] = ps.cpu_us_tx;
      state.counters["pg failed"] = (double)pfail;
      if (kind == TPCB) {
        state.counters["pg commit us"] = ps.commit_us;
        state.counters["pg stmts us"] = ps.stmts_us;
      }
      state.counters["ratio"] = std::exp(log_ratio);
      if (!perr.empty()) label += (label.empty() ? "" : "; ") + ("PostgreSQL failed: " + perr.substr(0, 80));
    } else {
      label += (label.empty() ? "" : "; ") + servers().pg.why();
    }
    if (!label.empty()) state.SetLabel(label);
  }
}

void OltpArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"kind", "clients"});
  for (int k : {TPCB, SELECT, PREPARED})
    for (int c : {1, 8, 32}) b->Args({k, c});
  for (int c : {1, 8}) b->Args({NEXTVAL, c});
  b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

// The load's figures and each server's memory after it.
void BM_Load(benchmark::State &state) {
  for (auto _ : state) {
    if (!loaded(state)) return;
    state.counters["zm rows/s"] = g_load.zm_rows_s;
    state.counters["zm MB"] = (double)server_pss_kb(true) / 1024;
    // ZAMO_OLTP_IDLE_SECS: the memory again after that long idle.
    if (int64_t idle = bench_env_rows("ZAMO_OLTP_IDLE_SECS", 0); getenv("ZAMO_OLTP_IDLE_SECS")) {
      std::this_thread::sleep_for(std::chrono::seconds(idle));
      state.counters["zm MB idle"] = (double)server_pss_kb(true) / 1024;
      if (pg_ready()) state.counters["pg MB idle"] = (double)server_pss_kb(false) / 1024;
    }
    state.counters["zm accounts MB"] = g_load.zm_accounts_mb;
    if (pg_ready()) {
      state.counters["pg rows/s"] = g_load.pg_rows_s;
      state.counters["pg MB"] = (double)server_pss_kb(false) / 1024;
      state.counters["pg accounts MB"] = g_load.pg_accounts_mb;
      state.counters["mem ratio"] = (double)server_pss_kb(true) / (double)std::max<int64_t>(1, server_pss_kb(false));
    } else {
      state.SetLabel(servers().pg.why());
    }
  }
}
// Each server's memory after the cases run before it: PostgreSQL's
// COPY goes through a small ring of buffers, so BM_Load's figure holds
// little of its shared_buffers; the cases' random reads fill them as the
// load fills our pool, and this figure compares the two once both are
// warm. "pg shared_buffers MB" is its configured pool.
void BM_MemoryAfter(benchmark::State &state) {
  for (auto _ : state) {
    if (!loaded(state)) return;
    state.counters["zm MB"] = (double)server_pss_kb(true) / 1024;
    if (!pg_ready()) continue;
    state.counters["pg MB"] = (double)server_pss_kb(false) / 1024;
#ifdef ZAMO_BENCH_LIBPQ
    if (PGconn *c = pg_login()) {
      PGresult *r = PQexec(c, "SELECT setting::bigint * 8 / 1024 FROM pg_settings WHERE name = 'shared_buffers'");
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
        state.counters["pg shared_buffers MB"] = (double)atoll(PQgetvalue(r, 0, 0));
      PQclear(r);
      PQfinish(c);
    }
#endif
  }
}

BENCHMARK(BM_Load)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Oltp)->Apply(OltpArgs);
BENCHMARK(BM_MemoryAfter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Logins: each client connects, logs in and closes, over and over.
RunFigures run_logins(bool zm, int clients) {
  std::vector<int64_t> done((size_t)clients), failed((size_t)clients);
  std::vector<std::vector<uint32_t>> lat((size_t)clients);
  std::atomic<bool> go{false};
  const auto end_at = [] { return Clock::now() + std::chrono::microseconds((int64_t)(run_secs() * 1e6)); };
  Clock::time_point end;
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i)
    ts.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        bool ok;
        if (zm) {
          ZmClient c;
          ok = zm_login(c);
        } else {
#ifdef ZAMO_BENCH_LIBPQ
          PGconn *c = pg_login();
          ok = c != nullptr;
          if (c) PQfinish(c);
#else
          ok = false;
#endif
        }
        if (ok) {
          ++done[(size_t)i];
          lat[(size_t)i].push_back(us_since(t0));
        } else {
          ++failed[(size_t)i];
        }
      }
    });
  auto t0 = Clock::now();
  end = end_at();
  go = true;
  for (auto &t : ts) t.join();
  RunFigures f;
  std::vector<uint32_t> all;
  int64_t n = 0;
  for (int i = 0; i < clients; ++i) {
    n += done[(size_t)i];
    f.failed += failed[(size_t)i];
    all.insert(all.end(), lat[(size_t)i].begin(), lat[(size_t)i].end());
  }
  f.tps = (double)n / secs_since(t0);
  f.p99_us = p99(all);
  return f;
}

void BM_Logins(benchmark::State &state) {
  const int clients = (int)state.range(0);
  for (auto _ : state) {
    if (!servers().zm.ready()) return state.SkipWithError("the server did not start");
    const bool pg = pg_ready();
    double z = 0, p = 0, zp99 = 0, pp99 = 0, log_ratio = 0;
    int64_t zfail = 0;
    for (int r = 0; r < rounds(); ++r) {
      RunFigures a = run_logins(true, clients);
      z += a.tps / rounds();
      zp99 += a.p99_us / rounds();
      zfail += a.failed;
      if (!pg) continue;
      RunFigures b = run_logins(false, clients);
      p += b.tps / rounds();
      pp99 += b.p99_us / rounds();
      log_ratio += a.tps > 0 && b.tps > 0 ? std::log(a.tps / b.tps) / rounds() : 0;
    }
    state.counters["zm logins/s"] = z;
    state.counters["zm p99 us"] = zp99;
    state.counters["zm failed"] = (double)zfail;
    if (pg) {
      state.counters["pg logins/s"] = p;
      state.counters["pg p99 us"] = pp99;
      state.counters["ratio"] = std::exp(log_ratio);
    } else {
      state.SetLabel(servers().pg.why());
    }
  }
}
BENCHMARK(BM_Logins)->ArgName("clients")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
