// The modify log across a three-node `zamo` cluster whose nodes 2 and 3
// carry the modify-log role: every partition has a copy on each of them.
// Committed changes from a node without the role and from one with it
// reach both copies, in the same order per partition; a rolled-back one
// reaches neither. With node 3 killed the commits go on into node 2's
// copies alone; node 3 joining again aligns each partition with node 2:
// a last file shorter than node 2's is removed, both continue in files of
// one number, the items of a transaction still open are copied to it,
// and what was written while node 3 was away stays missing from its log
// (nothing is copied); away with nothing written, it keeps every file.
// Node 3 killed while commits are in flight leaves node 2's copies with
// each committed row once; killed mid-join, node 2 takes its partitions
// back as major.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "tools/modi/modi_decode.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_reader.h"

namespace {

constexpr int MC_WAIT_MS = 180000;

std::string mc_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k)
    s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n--- trace:\n" + c.trace_log(k) + "\n";
  return s;
}

bool mc_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

// The three nodes started and listening, sessions on nodes 1 and 2, and
// table MC made a modify source.
void mc_start_with_source(Cluster &c, ZmClient &one, ZmClient &two) {
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", MC_WAIT_MS)) << mc_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  ASSERT_TRUE(mc_login(c, 1, one)) << one.refusal() << mc_outs(c);
  ASSERT_TRUE(mc_login(c, 2, two)) << two.refusal() << mc_outs(c);
  for (const char *sql :
       {"CREATE TABLE MC(ID INT PRIMARY KEY, V VARCHAR(20))",
        "CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"",
        "CALL msrc('SYSDBA', 'MC')"}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok() && one.exec("COMMIT").ok()) << sql << ": " << r.error;
  }
}

// One node's row items: the inserted ids per partition, in log order,
// each with the number of the file holding it.
struct McLog {
  std::map<int, std::vector<std::pair<int64_t, int>>> by_parti;   // parti -> (id, file no)
  std::map<int, std::set<int>> present;                           // parti -> data files on disk
  std::set<int64_t> ids() const {
    std::set<int64_t> s;
    for (const auto &p : by_parti)
      for (const auto &e : p.second) s.insert(e.first);
    return s;
  }
  std::set<int> files(int parti) const {
    auto it = present.find(parti);
    return it == present.end() ? std::set<int>{} : it->second;
  }
};

// Every data file of every database chain under the node's log root, file
// by file (a removed file leaves a hole the reader would stop at).
McLog mc_read_log(const std::string &home) {
  if (!g_mem->alloc) init_mem_mgr();
  const std::string root = home + "/XHOME/XMODI";
  set_modi_root(root);
  modi_open_retry_ms = 0;
  ModiReader::next_file_wait_ms = 0;
  McLog out;
  DIR *d = opendir(root.c_str());
  if (!d) return out;
  std::vector<int> dbs;
  while (dirent *e = readdir(d))
    if (strncmp(e->d_name, "DB", 2) == 0 && strlen(e->d_name) == 10) dbs.push_back((int)strtol(e->d_name + 2, nullptr, 16));
  closedir(d);
  for (int db : dbs) {
    std::map<int, std::set<int>> files;   // parti -> file numbers
    DIR *cd = opendir(modi_chain_dir(db).c_str());
    if (!cd) continue;
    while (dirent *e = readdir(cd)) {
      unsigned p, f;
      if (sscanf(e->d_name, "DB_%8X_%8X.DMF", &p, &f) == 2) files[(int)p].insert((int)f);
    }
    closedir(cd);
    for (const auto &pf : files) out.present[pf.first].insert(pf.second.begin(), pf.second.end());
    for (const auto &pf : files)
      for (int fno : pf.second) {
        ModiReader r(db, (uint32_t)pf.first, fno, 0);
        if (r.fd() < 0) continue;
        try {
          while (ModiData *m = r.read_item(false)) {
            const bool here = r.file_no() == fno;
            if (here && m->head.kind == 1) {
              ModiRow row;
              EXPECT_TRUE(decode_modi_row(1, m->data(), m->head.data_len, &row));
              if (!row.cols.empty()) out.by_parti[pf.first].push_back({std::stoll(modi_val_text(row.cols[0])), fno});
            }
            mc_free(mc_owner(m), m);
            if (!here) break;
          }
        } catch (ZMEx &e) {
          EXPECT_EQ(e.no, ERR_OPEN_FILE);  // the next file removed or not made yet
        }
      }
  }
  return out;
}

// Inserts ids [from, to) on `cl`, each committed; every commit must succeed.
void mc_insert(ZmClient &cl, int64_t from, int64_t to, std::set<int64_t> *acked) {
  for (int64_t id = from; id < to; ++id) {
    ZmResult in = cl.exec("INSERT INTO MC VALUES(" + std::to_string(id) + ", 'v')");
    ZmResult cm = in.ok() ? cl.exec("COMMIT") : in;
    ASSERT_TRUE(cm.ok()) << "id " << id << ": " << cm.error;
    acked->insert(id);
  }
}

// "" when the sets agree, else the ids missing from `have` and the ones
// it holds beyond `want`.
std::string mc_diff(const std::set<int64_t> &have, const std::set<int64_t> &want) {
  std::string miss, extra;
  for (int64_t id : want)
    if (!have.count(id)) miss += " " + std::to_string(id);
  for (int64_t id : have)
    if (!want.count(id)) extra += " " + std::to_string(id);
  return miss.empty() && extra.empty() ? "" : "missing:" + miss + " extra:" + extra;
}

size_t mc_count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ModiCluster, TwoCopiesThenAJoinThatKeepsTheGap) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQWG", "SQWG"};
  Cluster c(o);
  ZmClient one, two;
  ASSERT_NO_FATAL_FAILURE(mc_start_with_source(c, one, two));
  ZmResult r;

  // Both copies: commits from a node without the role and from one with it.
  std::set<int64_t> a, b, cc;
  mc_insert(one, 1, 21, &a);
  mc_insert(two, 21, 41, &a);
  ASSERT_TRUE(one.exec("BEGIN").ok());
  ASSERT_TRUE(one.exec("INSERT INTO MC VALUES(999, 'gone')").ok());
  ASSERT_TRUE(one.exec("ROLLBACK").ok());
  r = one.exec("SELECT COUNT(*) FROM MC WHERE ID = 999");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.text(0, 0), "0") << "the rolled-back row is in the table";
  McLog l2 = mc_read_log(c.home(2)), l3 = mc_read_log(c.home(3));
  EXPECT_EQ(mc_diff(l2.ids(), a), "");
  EXPECT_EQ(mc_diff(l3.ids(), a), "");
  for (int p = 0; p < 8; ++p) {
    std::vector<int64_t> s2, s3;
    for (const auto &e : l2.by_parti[p]) s2.push_back(e.first);
    for (const auto &e : l3.by_parti[p]) s3.push_back(e.first);
    EXPECT_EQ(s2, s3) << "partition " << p << ": the copies differ in order";
  }
  // Node 3's newest file of each partition before it goes away.
  std::map<int, int> last3;
  for (int p = 0; p < 8; ++p)
    if (!l3.files(p).empty()) last3[p] = *l3.files(p).rbegin();

  // Node 3 away: node 2's copies take every commit, that of a transaction
  // whose items went to both copies before the death too.
  ASSERT_TRUE(two.exec("BEGIN").ok());
  for (int64_t id = 160; id < 168; ++id)
    ASSERT_TRUE(two.exec("INSERT INTO MC VALUES(" + std::to_string(id) + ", 'both')").ok());
  size_t from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  r = two.exec("COMMIT");
  ASSERT_TRUE(r.ok()) << r.error;
  for (int64_t id = 160; id < 168; ++id) b.insert(id);
  mc_insert(one, 101, 121, &b);
  l2 = mc_read_log(c.home(2));
  std::set<int64_t> ab = a;
  ab.insert(b.begin(), b.end());
  EXPECT_EQ(mc_diff(l2.ids(), ab), "");

  // Node 3 joins beside node 2 while a transaction holds items there:
  // every partition aligned with it, the pending items copied over.
  ASSERT_TRUE(one.exec("BEGIN").ok());
  for (int64_t id = 150; id < 158; ++id)
    ASSERT_TRUE(one.exec("INSERT INTO MC VALUES(" + std::to_string(id) + ", 'open')").ok());
  // Meanwhile node 2's session commits on: sending is paused for the
  // join, not refused.
  std::atomic<bool> joined{false}, stop{false};
  std::mutex mu;
  std::set<int64_t> during, after_join;
  std::string load_err;
  std::thread load([&] {
    for (int64_t id = 1000; !stop.load(); ++id) {
      const bool late = joined.load();
      ZmResult in = two.exec("INSERT INTO MC(ID, V) VALUES(" + std::to_string(id) + ", 'load')");
      ZmResult cm = in.ok() ? two.exec("COMMIT") : in;
      std::lock_guard<std::mutex> g(mu);
      if (!cm.ok()) {
        load_err = "id " + std::to_string(id) + ": " + cm.error;
        return;
      }
      (late ? after_join : during).insert(id);
    }
  });
  struct Stopper {
    std::atomic<bool> &stop;
    std::thread &t;
    ~Stopper() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } stopper{stop, load};
  const size_t trace2 = c.trace_log(2).size();
  c.restart(3);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  joined = true;
  // A second of commits at least; on a loaded machine (a sanitizer tree)
  // one insert and commit can take longer, so the first commit after the
  // join is waited for (a stalled session still fails below).
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (!after_join.empty() || !load_err.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  load.join();
  ASSERT_EQ(load_err, "");
  ASSERT_FALSE(after_join.empty());
  EXPECT_EQ(mc_count(c.trace_log(2, trace2), "on node joining"), 8u) << c.trace_log(2, trace2);
  EXPECT_NE(c.trace_log(3).find("shorter than the peer's"), std::string::npos) << c.trace_log(3);
  r = one.exec("COMMIT");
  ASSERT_TRUE(r.ok()) << r.error;
  for (int64_t id = 150; id < 158; ++id) cc.insert(id);
  mc_insert(one, 201, 221, &cc);
  mc_insert(two, 221, 241, &cc);

  l2 = mc_read_log(c.home(2));
  l3 = mc_read_log(c.home(3));
  std::set<int64_t> all = ab;
  all.insert(cc.begin(), cc.end());
  all.insert(during.begin(), during.end());
  all.insert(after_join.begin(), after_join.end());
  EXPECT_EQ(mc_diff(l2.ids(), all), "");
  const std::set<int64_t> have3 = l3.ids();
  for (int64_t id : cc) EXPECT_TRUE(have3.count(id)) << "id " << id << " written after the join, not on node 3";
  for (int64_t id : after_join) EXPECT_TRUE(have3.count(id)) << "id " << id << " begun after the join, not on node 3";
  for (int64_t id : b) EXPECT_FALSE(have3.count(id)) << "id " << id << " written while node 3 was away is on it";
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE("partition " + std::to_string(p));
    // After the join both copies write into files of one number.
    std::vector<std::pair<int64_t, int>> after2, after3;
    for (const auto &e : l2.by_parti[p])
      if (cc.count(e.first)) after2.push_back(e);
    for (const auto &e : l3.by_parti[p])
      if (cc.count(e.first)) after3.push_back(e);
    EXPECT_EQ(after2, after3);
    // Node 3's last file before the kill is removed where node 2 wrote on
    // in it; kept where it did not.
    if (!last3.count(p)) continue;
    bool grew = false;
    for (const auto &e : l2.by_parti[p]) grew = grew || ((b.count(e.first) || during.count(e.first)) && e.second == last3[p]);
    EXPECT_EQ(l3.files(p).count(last3[p]) != 0, !grew) << "file " << last3[p];
    for (const auto &e : after3) EXPECT_GT(e.second, last3[p]) << "id " << e.first << " in an old file";
  }

  // Away again with nothing written meanwhile: the join keeps every file.
  from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  const size_t trace3 = c.trace_log(3).size();
  c.restart(3);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  EXPECT_EQ(c.trace_log(3, trace3).find("shorter than the peer's"), std::string::npos) << c.trace_log(3, trace3);
  {
    McLog again3 = mc_read_log(c.home(3));
    EXPECT_EQ(mc_diff(again3.ids(), have3), "");
    for (const auto &pf : l3.present)
      for (int f : pf.second) EXPECT_TRUE(again3.present[pf.first].count(f)) << "partition " << pf.first << " file " << f;
  }

  // A start of the whole cluster: every chain of both copies continues in
  // a new file, the same on both.
  std::map<int, int> newest;   // parti -> newest file of either copy
  for (const McLog *l : {&l2, &l3})
    for (const auto &pf : l->present) newest[pf.first] = std::max(newest[pf.first], *pf.second.rbegin());
  one.close();
  two.close();
  for (int k = 3; k >= 1; --k) c.kill9(k);
  const size_t boot2 = c.trace_log(2).size(), boot3 = c.trace_log(3).size();
  for (int k = 1; k <= 3; ++k) c.restart(k);   // each node's output starts afresh
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  EXPECT_EQ(mc_count(c.trace_log(2, boot2), "on cluster booting"), 8u) << c.trace_log(2, boot2);
  EXPECT_EQ(mc_count(c.trace_log(3, boot3), "on cluster booting"), 8u) << c.trace_log(3, boot3);
  ZmClient again;
  ASSERT_TRUE(mc_login(c, 1, again)) << again.refusal() << mc_outs(c);
  std::set<int64_t> d;
  mc_insert(again, 301, 341, &d);
  l2 = mc_read_log(c.home(2));
  l3 = mc_read_log(c.home(3));
  all.insert(d.begin(), d.end());
  EXPECT_EQ(mc_diff(l2.ids(), all), "");
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE("partition " + std::to_string(p));
    std::vector<std::pair<int64_t, int>> d2, d3;
    for (const auto &e : l2.by_parti[p])
      if (d.count(e.first)) d2.push_back(e);
    for (const auto &e : l3.by_parti[p])
      if (d.count(e.first)) d3.push_back(e);
    EXPECT_EQ(d2, d3);
    for (const auto &e : d2) EXPECT_GT(e.second, newest[p]) << "id " << e.first << " in a file of the last run";
  }
}

// A poll served by node 3 after it joined beside node 2, with an ALTER of
// the captured table made while it was away (written to node 2's copies
// only, so node 3's descriptions lack it): node 2's poll decodes every row
// by the description in force where it lies; node 3's either decodes a row
// the same or refuses, never with the older description. From the start
// its reader refuses at the files it lacks (39); from a position after
// them a row needing the description refuses (1177) while the raw data
// goes out. Away again with nothing written, its kept last file is ended
// as node 2's copy of it, so a poll reads on into the files after it.
TEST(ModiCluster, PollOnAJoinerAfterAnAlterWhileAway) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQWG", "SQWG"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", MC_WAIT_MS)) << mc_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  ZmClient one;
  ASSERT_TRUE(mc_login(c, 1, one)) << one.refusal() << mc_outs(c);
  for (const char *sql :
       {"CREATE TABLE MC(ID INT PRIMARY KEY, V VARCHAR(20))",
        "CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_MODIFY_SOURCE\"",
        "CREATE OR REPLACE PROCEDURE csub(n VARCHAR, u VARCHAR) IS LANGUAGE \"C\" NAME \"BLDIN_CREATE_SUBSCRIBER\"",
        "CREATE OR REPLACE PROCEDURE mpoll(n VARCHAR, p INT, f VARCHAR, lim BIGINT, sv BOOLEAN, fno INT, off BIGINT, "
        "md INT) IS LANGUAGE \"C\" NAME \"BLDIN_POLL_MODIFY_DATA\"",
        "CALL msrc('SYSDBA', 'MC')", "CALL csub('sub1', 'SYSDBA')"}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok() && one.exec("COMMIT").ok()) << sql << ": " << r.error;
  }
  auto insert = [&](int64_t from, int64_t to, bool with_w) {
    for (int64_t id = from; id < to; ++id) {
      const std::string sql = "INSERT INTO MC VALUES(" + std::to_string(id) + ", 'v'" + (with_w ? ", 'w')" : ")");
      ZmResult in = one.exec(sql);
      ZmResult cm = in.ok() ? one.exec("COMMIT") : in;
      ASSERT_TRUE(cm.ok()) << sql << ": " << cm.error;
    }
  };
  insert(1, 11, false);
  size_t from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  ZmResult r = one.exec("ALTER TABLE MC ADD W VARCHAR(20)");
  ASSERT_TRUE(r.ok() && one.exec("COMMIT").ok()) << r.error;
  insert(11, 21, true);
  c.restart(3);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  insert(21, 31, true);

  // A polled insert: its id and whether its SQL names the added column.
  struct Polled {
    int64_t id;
    bool has_w;
    int fno;
    int64_t fpos;
  };
  auto polled = [](const ZmResult &res) {
    std::vector<Polled> out;
    for (size_t i = 0; i < res.rows.size(); ++i) {
      const std::string sql = res.text(i, 13);
      const size_t at = sql.find("VALUES (");
      EXPECT_NE(at, std::string::npos) << sql;
      if (at == std::string::npos) continue;
      out.push_back({std::stoll(sql.substr(at + 8)), sql.find("\"W\"") != std::string::npos, std::stoi(res.text(i, 8)),
                     std::stoll(res.text(i, 9))});
    }
    return out;
  };
  auto poll = [](ZmClient &cl, int p, const std::string &start, int mode) {
    return cl.exec("CALL mpoll('sub1', " + std::to_string(p) + ", 'ACTION = 1', 1000000000, FALSE, " + start + ", " +
                   std::to_string(mode) + ")");
  };

  ZmClient two, three;
  ASSERT_TRUE(mc_login(c, 2, two)) << two.refusal() << mc_outs(c);
  ASSERT_TRUE(mc_login(c, 3, three)) << three.refusal() << mc_outs(c);
  std::map<int, std::vector<Polled>> on2;   // parti -> inserts, in log order
  std::set<int64_t> seen;
  for (int p = 0; p < 8; ++p) {
    r = poll(two, p, "-1, 0", 1);
    ASSERT_TRUE(r.ok()) << "partition " << p << ": " << r.error;
    on2[p] = polled(r);
    for (const Polled &e : on2[p]) {
      seen.insert(e.id);
      EXPECT_EQ(e.has_w, e.id >= 11) << "node 2, id " << e.id;
    }
  }
  ASSERT_EQ(seen.size(), 30u);

  const int code39 = slt_code_of_err(ERR_OPEN_FILE), code1177 = slt_code_of_err(1177);
  int refused = 0;
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE("partition " + std::to_string(p));
    r = poll(three, p, "-1, 0", 1);
    if (!r.ok()) {
      ++refused;
      EXPECT_TRUE(r.code == code39 || r.code == code1177) << r.code << " " << r.error;
    }
    for (const Polled &e : polled(r)) {
      EXPECT_LT(e.id, 11) << "a row written while node 3 was away";
      EXPECT_FALSE(e.has_w) << "id " << e.id;
    }
    // From the first row after the join: refused with SQL, served raw.
    const Polled *first = nullptr;
    size_t later = 0;
    for (const Polled &e : on2[p])
      if (e.id >= 21) {
        if (!first) first = &e;
        ++later;
      }
    if (!first) continue;
    const std::string start = std::to_string(first->fno) + ", " + std::to_string(first->fpos);
    r = poll(three, p, start, 1);
    EXPECT_EQ(r.code, code1177) << r.error;
    for (const Polled &e : polled(r)) EXPECT_TRUE(e.has_w) << "id " << e.id << " decoded without the added column";
    r = poll(three, p, start, 2);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.rows.size(), later);
  }
  EXPECT_EQ(refused, 8) << "every partition's copy on node 3 lacks the ALTER's file";

  // Away again with nothing written: node 3's last files are kept and end
  // where node 2's copies switch, so its reader goes on into the next ones.
  three.close();
  from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  const size_t trace3 = c.trace_log(3).size();
  c.restart(3);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  EXPECT_NE(c.trace_log(3, trace3).find("as the peer's copy of it"), std::string::npos) << c.trace_log(3, trace3);
  insert(31, 41, true);
  ASSERT_TRUE(mc_login(c, 3, three)) << three.refusal() << mc_outs(c);
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE("partition " + std::to_string(p));
    const Polled *first = nullptr;
    for (const Polled &e : on2[p])
      if (e.id >= 21 && !first) first = &e;
    if (!first) continue;
    r = poll(two, p, std::to_string(first->fno) + ", " + std::to_string(first->fpos), 1);
    ASSERT_TRUE(r.ok()) << r.error;
    std::vector<int64_t> want;
    for (const Polled &e : polled(r)) want.push_back(e.id);
    r = poll(three, p, std::to_string(first->fno) + ", " + std::to_string(first->fpos), 2);
    ASSERT_TRUE(r.ok()) << r.error;
    std::vector<int64_t> have;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      ModiRow row;
      const std::string &d = *r.rows[i][12];
      ASSERT_TRUE(decode_modi_row(1, (const uint8_t *)d.data(), (int32_t)d.size(), &row));
      ASSERT_FALSE(row.cols.empty());
      have.push_back(std::stoll(modi_val_text(row.cols[0])));
    }
    EXPECT_EQ(have, want);
  }
}

// Node 3, one copy of every partition, killed while two sessions commit
// without pause, on a node without the role and on node 2: commits in
// flight at the death wait for copy-commits or answers node 3 never sends.
// Node 2's copy then holds each committed row once, whether node 2 was the
// partition's major or its mirror, and nothing of a commit that failed.
TEST(ModiCluster, PeerKilledWhileCommitsInFlight) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQWG", "SQWG"};
  Cluster c(o);
  ZmClient one, two;
  ASSERT_NO_FATAL_FAILURE(mc_start_with_source(c, one, two));
  ZmResult r;

  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::mutex mu;
  std::set<int64_t> acked;
  auto load = [&](ZmClient *cl, int64_t from) {
    for (int64_t id = from; !stop.load(); ++id) {
      ZmResult in = cl->exec("INSERT INTO MC VALUES(" + std::to_string(id) + ", 'f')");
      ZmResult cm = in.ok() ? cl->exec("COMMIT") : in;
      if (!cm.ok()) {
        cl->exec("ROLLBACK");
        continue;
      }
      std::lock_guard<std::mutex> g(mu);
      acked.insert(id);
      done.fetch_add(1);
    }
  };
  std::thread t1(load, &one, 1), t2(load, &two, 1000000);
  struct Joiner {
    std::atomic<bool> &stop;
    std::thread &a, &b;
    ~Joiner() {
      stop = true;
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } joiner{stop, t1, t2};
  while (done.load() < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  const int at_death = done.load();
  for (int waited = 0; done.load() < at_death + 60 && waited < MC_WAIT_MS; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  t1.join();
  t2.join();
  ASSERT_GE(done.load(), at_death + 60) << "commits stopped after the death" << mc_outs(c);

  // What the table holds is what committed, acknowledged or not.
  r = one.exec("SELECT ID FROM MC");
  ASSERT_TRUE(r.ok()) << r.error;
  std::set<int64_t> rows;
  for (size_t i = 0; i < r.rows.size(); ++i) rows.insert(std::stoll(r.text(i, 0)));
  for (int64_t id : acked) EXPECT_TRUE(rows.count(id)) << "acknowledged id " << id << " is not in the table";
  McLog l2 = mc_read_log(c.home(2));
  EXPECT_EQ(mc_diff(l2.ids(), rows), "");
  for (const auto &pe : l2.by_parti) {
    std::set<int64_t> seen;
    for (const auto &e : pe.second) EXPECT_TRUE(seen.insert(e.first).second) << "id " << e.first << " twice";
  }
}

// Node 3 killed while it joins beside node 2, some partitions aligned (node
// 2 already the mirror of those node 3 serves as major) and the rest not:
// node 2 takes every partition back as major and sending resumes, so the
// commits go on into node 2's copies; a later join completes and both
// copies write the same ids into files of one number. Node 3's stores are
// being repaired towards it when it dies: the repair's pipe wait ends as
// soon as node 3 is declared dead, so the store switch of its death gets
// the store group's lock the repair held.
TEST(ModiCluster, JoinerKilledMidJoin) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQWG", "SQWG"};
  Cluster c(o);
  ZmClient one, two;
  ASSERT_NO_FATAL_FAILURE(mc_start_with_source(c, one, two));
  std::set<int64_t> all, after;
  mc_insert(one, 1, 21, &all);
  size_t from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  mc_insert(one, 101, 111, &all);

  // Each partition's alignment waits on node 2: node 3 dies after the
  // third, with the others still to come.
  const size_t trace2 = c.trace_log(2).size();
  from = c.out_size(1);
  c.restart(3);
  for (int waited = 0; mc_count(c.trace_log(2, trace2), "on node joining") < 3 && waited < MC_WAIT_MS; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(mc_count(c.trace_log(2, trace2), "on node joining"), 3u) << c.trace_log(2, trace2);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  mc_insert(one, 201, 221, &all);
  mc_insert(two, 221, 241, &all);
  McLog l2 = mc_read_log(c.home(2));
  EXPECT_EQ(mc_diff(l2.ids(), all), "");

  c.restart(3);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  mc_insert(one, 301, 321, &after);
  mc_insert(two, 321, 341, &after);
  all.insert(after.begin(), after.end());
  l2 = mc_read_log(c.home(2));
  McLog l3 = mc_read_log(c.home(3));
  EXPECT_EQ(mc_diff(l2.ids(), all), "");
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE("partition " + std::to_string(p));
    std::vector<std::pair<int64_t, int>> a2, a3;
    for (const auto &e : l2.by_parti[p])
      if (after.count(e.first)) a2.push_back(e);
    for (const auto &e : l3.by_parti[p])
      if (after.count(e.first)) a3.push_back(e);
    EXPECT_EQ(a2, a3);
  }
}

// One modify-log node (node 3) in a running cluster: while it is away the
// other nodes' commits go on uncaptured; joining again it opens its own
// chains with sending paused cluster-wide, each chain in a new file, and
// the commits after it are captured again.
TEST(ModiCluster, LoneModifyLogNodeRejoins) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQWG"};
  Cluster c(o);
  ZmClient one, two;
  ASSERT_NO_FATAL_FAILURE(mc_start_with_source(c, one, two));
  std::set<int64_t> a, b, cc;
  mc_insert(one, 1, 21, &a);
  mc_insert(two, 21, 41, &a);
  McLog l3 = mc_read_log(c.home(3));
  EXPECT_EQ(mc_diff(l3.ids(), a), "");
  std::map<int, int> last3;
  for (const auto &pf : l3.present) last3[pf.first] = *pf.second.rbegin();
  EXPECT_EQ(last3.size(), 8u);

  const size_t from = c.out_size(1);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", MC_WAIT_MS, from)) << mc_outs(c);
  mc_insert(one, 101, 111, &b);

  const size_t trace3 = c.trace_log(3).size();
  c.restart(3);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", MC_WAIT_MS)) << mc_outs(c);
  EXPECT_EQ(mc_count(c.trace_log(3, trace3), "on cluster booting"), 8u) << c.trace_log(3, trace3);
  mc_insert(one, 201, 221, &cc);
  mc_insert(two, 221, 241, &cc);
  l3 = mc_read_log(c.home(3));
  std::set<int64_t> want = a;
  want.insert(cc.begin(), cc.end());
  EXPECT_EQ(mc_diff(l3.ids(), want), "");
  for (auto &pe : l3.by_parti)
    for (const auto &e : pe.second) {
      if (cc.count(e.first)) {
        EXPECT_GT(e.second, last3[pe.first]) << "id " << e.first << " in an old file";
      }
    }
}

// Two modify-log nodes and a partition count they cannot split evenly:
// each of them refuses to start (a partition without its thread on a node
// its items go to), with the reason on the console and exit status 3.
TEST(ModiCluster, PartitionCountNotAMultipleOfTheNodesRefused) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQWG", "SQWG"};
  // Both modify-log nodes must get to the check: a start held up on a
  // loaded machine past a short death delay would have the master write
  // the node off first (it then ends with status 1).
  o.dead_delay = 10;
  Cluster c(o);
  for (int k = 1; k <= 3; ++k) {
    FILE *f = fopen((c.home(k) + "/SETUP/zamo.ini").c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("modify_log_parti_num = 7;\r\n", f);
    fclose(f);
  }
  c.start_all();
  for (int k = 2; k <= 3; ++k) {
    const int st = c.wait_exit(k, MC_WAIT_MS);
    EXPECT_TRUE(exited_with(st, 3)) << "node " << k << " status " << st << mc_outs(c);
    EXPECT_NE(c.out(k).find("modify_log_parti_num 7 is not a multiple of the 2 modify-log nodes"), std::string::npos)
        << c.out(k);
  }
}
