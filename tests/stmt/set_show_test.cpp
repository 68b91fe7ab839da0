// SET and SHOW on a session: the errors of every refused value and right,
// what the server-wide variables store, the information lists as a client
// reads them, and the rows of the settings and state tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/auth_cache.h"
#include "cluster/setup/clu_setup.h"
#include "exec/scan/vtab_rows.h"
#include "exec/settings/sys_setting.h"
#include "stmt/set/set_var.h"
#include "net/show_lists.h"
#include "net/sys_info_rows.h"
#include "net/sys_vars.h"
#include "tests/net/net_env.h"
#include "runtime/log.h"
#include "tests/net/srow_text.h"
#include "storage/file/ctl_file.h"
#include "storage/svc_if.h"
#include "storage/txn/lock_share.h"

namespace {

// One result set as the client reads it.
struct ResultSet {
  std::vector<std::string> cols;
  std::vector<int32_t> types;
  std::vector<std::vector<std::string>> rows;   // values' bytes, "<null>" for NULL
};

// Reads a big-endian 32-bit number and moves p past it: 00 00 14 74 gives 5236. b.at() throws on a
// short answer, so a truncated message fails the test instead of being read past its end.
uint32_t rd32(const std::string &b, size_t &p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | (uint8_t)b.at(p++);
  return v;
}

// Each set is an 'A', the column count and the column descriptions, then one 'R' per row with a
// length in front of each value. Rows carry no column count of their own, so n from the
// description decides where a row ends.
std::vector<ResultSet> parse_sets(const std::string &b) {
  std::vector<ResultSet> out;
  size_t p = 0;
  while (p < b.size() && b[p] == 'A') {
    ++p;
    ResultSet rs;
    uint32_t n = rd32(b, p);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t len = rd32(b, p);
      rs.cols.push_back(b.substr(p, len));
      p += len;
      rs.types.push_back((int32_t)rd32(b, p));
      p += 8;   // precision and flags
    }
    while (p < b.size() && b[p] == 'R') {
      ++p;
      std::vector<std::string> row;
      for (uint32_t i = 0; i < n; ++i) {
        int32_t len = (int32_t)rd32(b, p);
        // A length of zero or less has no bytes after it. An empty string therefore also reads as
        // "<null>", and a test cannot tell the two apart here.
        row.push_back(len <= 0 ? "<null>" : b.substr(p, (size_t)len));
        p += len > 0 ? (size_t)len : 0;
      }
      rs.rows.push_back(row);
    }
    out.push_back(rs);
  }
  // Both loops stop at the first byte that is not their tag, so an unexpected message shows up
  // here as unread bytes. EXPECT is needed because gtest's fatal assertions only work in functions
  // returning void.
  EXPECT_EQ(p, b.size()) << "bytes left after the result sets";
  return out;
}

class SetShowTest : public testing::Test {
 protected:
  // Leaves a session of user 1 in database 5, attached to the running thread; tests change the
  // user or database from there.
  void SetUp() override {
    ensure_net();
    reg_sys_info_makers();
    ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
    ps_.logged_in();
    as(1);
    ps_->db_id = 5;
    thd_->db_id = 5;
    thd_->dbc = ps_.get();
    mem_ = create_bin_mem(g_mem, 64 * 1024, false);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so ps_ goes before thd_; the thread must drop its
    // pointer to the session first.
    thd_->dbc = nullptr;
    vt_rows_free(&rows_);
    mem_->clear(mem_);
    mc_free(g_mem, mem_);
  }
  // Sets both ids, so a rights check sees the same user whichever one it reads. The tests use 1 as
  // the user with rights and 7 as the one without.
  void as(int32_t user) {
    ps_->user_id = user;
    ps_->curr_user_id = user;
  }
  // Returns the error number that was raised, or 0 when the value was accepted. Other exception
  // types pass through and fail the test.
  int set(const char *name, const char *value) {
    try {
      set_variable(ps_.get(), name, value);
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
  // SHOW's answer as result sets; the error number when it raised.
  std::vector<ResultSet> show(const char *name, int *err = nullptr) {
    int e = 0;
    try {
      show_variable(ps_.get(), name);
    } catch (ZMEx &x) {
      e = x.no;
    }
    // Written on success too, so one variable can serve several calls without keeping an earlier
    // error.
    if (err) *err = e;
    // Sends out whatever SHOW wrote, even before an error, ahead of the marker. A test can then
    // prove that a refused SHOW sent nothing.
    ps_->flush(ps_.get());
    // A marker, so an empty answer reads at once.
    const std::string end = "<<end of answer>>";
    ps_->send(ps_.get(), end.data(), (int)end.size());
    ps_->flush(ps_.get());
    std::string b;
    // The answer may arrive in pieces, so reading goes on until the tail equals the marker. An
    // empty answer is just its 17 bytes; an empty take() ends the wait.
    while (b.size() < end.size() || b.compare(b.size() - end.size(), end.size(), end) != 0) {
      std::string more = ps_.take(1);
      if (more.empty()) break;
      b += more;
    }
    if (b.size() >= end.size()) b.resize(b.size() - end.size());
    return parse_sets(b);
  }
  // Returns the raw bytes of each column. Tests compare them with bin<T>(), whereas integers in
  // SHOW's answer are compared with be32().
  std::vector<std::vector<std::string>> rows(int id) { return vtab_fields(mem_, id, &rows_); }
  ThdScope thd_;
  PairSession ps_;
  MemCtx *mem_ = nullptr;
  VtRows rows_{};
};

TEST_F(SetShowTest, RefusedValuesAndRights) {
  // The cases keep c_str() pointers into these strings, so both must live as long as the table.
  std::string long64(64, '1'), long128(128, 'U');
  // Rows for user 1 reach the check of the name or value; those for user 7 stop at the rights.
  // no_such_key shows the order: 68 for user 1 but 168 for user 7, so rights are tested before the
  // name is looked up.
  struct Case {
    const char *name, *value;
    int32_t user;
    int err;
  } cases[] = {
      {"AUTO_COMMIT", "1", 1, 559},          {"LOCK_TIMEOUT", "-5", 1, 560},
      {"EXCLUDE_ERRNO", "1280", 1, 380},     {"EXCLUDE_ERRNO", " -1280", 1, 380},
      {"CLUSTER_FAULT_LEVEL", "-1", 1, 560}, {"ALIGN_TRANID", "1", 1, 68},
      {"VERSION", "x", 1, 68},               {"ROLLBACK_ALL", "ON", 1, 68},
      {"no_such_key", "1", 1, 68},           {"PROCEDURE_LANGUAGE", "x", 1, 558},
      {"ANALYZE_TIME", long64.c_str(), 1, 380}, {"ANALYZE_TIME", "25:99", 1, 608},
      {"SESSION_USER", long128.c_str(), 1, 305}, {"CLIENT_ENCODING", "nope", 1, 154},
      {"TIMEZONE", "bogus", 1, 155},         {"$ENABLE_AUDIT", "ON", 1, 168},
      // Server-wide variables and settings keys: SYSDBA or the DBA rights.
      {"EXCLUDE_ERRNO", "5", 7, 168},        {"ANALYZE_TIME", "02:00:00", 7, 168},
      {"MSG_TIMEOUT", "20", 7, 168},         {"MSG_TIMEOUT_ALL", "20", 7, 168},
      {"MAX_SEND_DEPTH", "3", 7, 168},       {"CLUSTER_FAULT_LEVEL", "0", 7, 168},
      {"DEBUG_PIPE", "ON", 7, 168},          {"XDBUG_CMD", "x", 7, 168},
      {"MAINTENANCE_MODE", "ON", 7, 168},    {"TRACE_PRINT", "6", 7, 168},
      {"DEBUG_PRINT", "ON", 7, 168},         {"def_timefmt", "HH:MI", 7, 168},
      {"no_such_key", "1", 7, 168},
  };
  for (const Case &c : cases) {
    as(c.user);
    EXPECT_EQ(set(c.name, c.value), c.err) << c.name << " = " << c.value << " by " << c.user;
  }
  // The table ends with user 7; going back to user 1 keeps missing rights from being the reason
  // for the next errors.
  as(1);
  // Without a database these three settings raise 603, while TIMEZONE is accepted in
  // ServerWideValues, where the session has database 5.
  ps_->db_id = 0;
  EXPECT_EQ(set("NLS_DATE_FORMAT", "YYYY"), 603);
  EXPECT_EQ(set("TIMEZONE", "+08:00"), 603);
  EXPECT_EQ(set("SCHEMA", "DEFAULT"), 603);
}

TEST_F(SetShowTest, ServerWideValues) {
  int64_t trace = g_trace_print.load();
  struct TraceCase {
    const char *value;
    // The stored value is the leading number plus one: " 12abc" reads as 12 and stores 13, an
    // empty string counts as 0 and stores 1.
    int64_t want;
  } traces[] = {{"6", 7}, {"", 1}, {" 12abc", 13}, {"-6", -5}};
  for (const TraceCase &t : traces) {
    ASSERT_EQ(set("TRACE_PRINT", t.value), 0);
    EXPECT_EQ(g_trace_print.load(), t.want) << t.value;
  }
  // SHOW gives the stored number, not the text that was set: the last case was "-6", so -5 comes
  // back, in eight big-endian bytes.
  auto sets = show("TRACE_PRINT");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].types[0], 6);
  EXPECT_EQ(sets[0].rows[0][0], std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB", 8)) << "-5 as BIGINT";
  g_trace_print.store(trace);

  // 1279 is the highest number accepted, as 1280 is refused above. "17x" counts as 17, and "-18"
  // takes 18 out again, so 17 and 1279 remain, listed in ascending order although 1279 was set
  // first.
  ASSERT_EQ(set("EXCLUDE_ERRNO", "1279"), 0);
  ASSERT_EQ(set("EXCLUDE_ERRNO", "17x"), 0);
  ASSERT_EQ(set("EXCLUDE_ERRNO", "18"), 0);
  ASSERT_EQ(set("EXCLUDE_ERRNO", "-18"), 0);
  sets = show("EXCLUDE_ERRNO");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].cols, std::vector<std::string>{"ERR_NO"});
  ASSERT_EQ(sets[0].rows.size(), 2u);
  EXPECT_EQ(sets[0].rows[0][0], be32(17));
  EXPECT_EQ(sets[0].rows[1][0], be32(1279));
  for (const char *clear : {"0", "x", "-"}) {
    // Number 5 is put back before each clearing value, so every one of them has to empty the list
    // by itself.
    ASSERT_EQ(set("EXCLUDE_ERRNO", "5"), 0);
    ASSERT_EQ(set("EXCLUDE_ERRNO", clear), 0);
    EXPECT_FALSE(err_log_excluded(5)) << clear;
  }
  sets = show("EXCLUDE_ERRNO");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].rows.empty()) << "the description and no row";

  int32_t timeout = msg_timeout.load();
  // A value of 500 makes the ignored "10" visible: the call reports success, yet the variable must
  // not move. 11 is the first value that is stored.
  msg_timeout.store(500);
  ASSERT_EQ(set("MSG_TIMEOUT", "10"), 0);
  EXPECT_EQ(msg_timeout.load(), 500) << "10 and below are ignored";
  ASSERT_EQ(set("MSG_TIMEOUT", "11"), 0);
  EXPECT_EQ(msg_timeout.load(), 11);
  msg_timeout.store(timeout);

  int64_t now = sys_time.load();
  int32_t secs = g_analyze_secs.load();
  // The clock is set to 01:00 on day 20000. 02:00 has not come yet that day, so the schedule time
  // must be 02:00 on day 19999, which is 19999 * 86400 + 7200.
  sys_time.store(20000 * 86400LL + 3600);
  ASSERT_EQ(set("ANALYZE_TIME", "02:00:00"), 0);
  EXPECT_EQ(g_schedule_time.load(), 19999 * 86400LL + 7200);
  sets = show("ANALYZE_TIME");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].rows[0][0], "02:00:00");
  sys_time.store(now);
  g_analyze_secs.store(secs);

  ASSERT_EQ(set("DEBUG_PIPE", "on"), 0);
  EXPECT_EQ(g_dbg_dbc.load(), ps_.get());
  // The global holds a bare pointer to this session, so it has to be cleared before ps_ is
  // destroyed.
  ASSERT_EQ(set("DEBUG_PIPE", "OFF"), 0);
  EXPECT_EQ(g_dbg_dbc.load(), nullptr);

  ASSERT_EQ(set("CLUSTER_FAULT_LEVEL", "2"), 0);
  EXPECT_EQ(cluster_fault_level.load(), 2);
  ASSERT_EQ(set("CLUSTER_FAULT_LEVEL", "0"), 0);

  ASSERT_EQ(set("CLIENT_ENCODING", "gbk"), 0);
  // The name is kept in its upper-case form, not as the client typed it.
  EXPECT_STREQ(ps_->charset_name, "GBK");
  ASSERT_NE(ps_->client_charset, nullptr);
  ASSERT_EQ(set("CLIENT_ENCODING", "utf8"), 0);
  ASSERT_EQ(set("TIMEZONE", "GMT+08:00"), 0);
  EXPECT_STREQ(ps_->time_zone, "GMT+08:00");
}

TEST_F(SetShowTest, InformationLists) {
  auto sets = show("SYS_VARS");
  ASSERT_EQ(sets.size(), 2u) << "the variables, then the settings keys";
  std::vector<std::string> cols{"VAR_NAME", "IS_GLOBAL", "ACCESS", "DESCRI"};
  EXPECT_EQ(sets[0].cols, cols);
  EXPECT_EQ(sets[1].cols, cols);
  ASSERT_EQ(sets[0].rows.size(), (size_t)SYS_VAR_NUM);
  EXPECT_EQ(sets[0].rows[0], (std::vector<std::string>{"ALIGN_TRANID", "T", "R/W",
                                                       "align all nodes transaction id and return it"}));
  EXPECT_EQ(sets[0].rows[3][2], "R") << "BUILD_TIME is read-only";
  size_t keys = 0;
  // Entries of g_var without an address have no value to show and are left out of the list, so
  // they must not be counted.
  for (const SetupVar &v : g_var) keys += v.addr != nullptr;
  EXPECT_EQ(sets[1].rows.size(), keys);

  // The control file without a restore position.
  int64_t restore = g_ctl_var.restore_xpos.load();
  // A stored -1 stands for no restore position. SHOW and table 112 must both turn it into 0, and
  // the minimum restore number reads 0 as well.
  g_ctl_var.restore_xpos.store(-1);
  sets = show("CTL_VARS");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].cols.size(), 9u);
  EXPECT_EQ(sets[0].cols[2], "RESTORE_XPOS");
  EXPECT_EQ(sets[0].rows[0][2], std::string(8, '\0'));
  EXPECT_EQ(sets[0].rows[0][5], be32(0)) << "MIN_RESTORE_XFN";
  auto ctl = rows(112);
  ASSERT_EQ(ctl.size(), 1u);
  ASSERT_EQ(ctl[0].size(), 11u);
  EXPECT_EQ(ctl[0][2], bin<int64_t>(0));
  EXPECT_EQ(ctl[0][5], bin<int32_t>(0));
  g_ctl_var.restore_xpos.store(restore);

  sets = show("RUN_INFO");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].cols.size(), 30u);
  EXPECT_EQ(sets[0].cols[0], "CURR_T");
  EXPECT_EQ(sets[0].cols[29], "LOCAL_CLOCK");
  EXPECT_EQ(sets[0].rows.size(), 1u);

  int err = 0;
  show("CURSORS", &err);
  EXPECT_EQ(err, 245);
  ps_->db_id = 5;
  show("ENCRYPTORS", &err);
  EXPECT_EQ(err, 188) << "outside the system database";
  as(7);
  // An empty result together with the error shows that the refusal came before any column
  // description was sent.
  EXPECT_TRUE(show("GSTORES", &err).empty());
  EXPECT_EQ(err, 168) << "the stores' placement is the administrators'";
  as(1);
  // A name that SET knows is not always one SHOW can answer: DEBUG_PIPE can be set, yet here it
  // gets the same 68 as an unknown name.
  for (const char *name : {"ALIGN_TRANID", "DEBUG_PIPE", "no_such_key"}) {
    EXPECT_TRUE(show(name, &err).empty());
    EXPECT_EQ(err, 68) << name;
  }
}

// The host look-up of SERVER_INFO, faked.
bool fake_host(char *buf, size_t size) { return snprintf(buf, size, "db-host") > 0; }
int fake_addrs(const char *, uint32_t *out, int) {
  out[0] = htonl(0x0A000005);
  out[1] = htonl(0xC0A80102);
  return 2;
}
bool no_host(char *, size_t) { return false; }

TEST_F(SetShowTest, ServerInfoThroughTheLookup) {
  const HostLookup fake{fake_host, fake_addrs};
  set_host_lookup(&fake);
  int32_t port = listen_port.load();
  listen_port.store(5236);
  auto sets = show("SERVER_INFO");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].cols, (std::vector<std::string>{"SERVER_NAME", "SERVER_IP", "SERVER_PORT"}));
  // There is one row per address found.
  ASSERT_EQ(sets[0].rows.size(), 2u);
  EXPECT_EQ(sets[0].rows[0], (std::vector<std::string>{"db-host", "10.0.0.5", be32(5236)}));
  EXPECT_EQ(sets[0].rows[1][1], "192.168.1.2");
  // The addresses still resolve here, so error 562 can only come from the failed host name.
  const HostLookup none{no_host, fake_addrs};
  set_host_lookup(&none);
  int err = 0;
  EXPECT_TRUE(show("SERVER_INFO", &err).empty()) << "nothing sent before the error";
  EXPECT_EQ(err, 562);
  // The look-up points at locals of this test, so it is reset before they go out of scope.
  set_host_lookup(nullptr);
  listen_port.store(port);
}

TEST_F(SetShowTest, AddressListOfANode) {
  int32_t gates = msg_gate_num;
  msg_gate_num = 2;
  // Zeroed, so both gates start with alive at 0. The first check thus proves that this node's own
  // gates go unmarked even then.
  CluNode n{};
  n.id = my_node_id;
  n.gates[0].addr = htonl(0x0A000001);
  n.gates[0].port = htons(9000);
  n.gates[1].addr = htonl(0x0A000101);
  n.gates[1].port = htons(9001);
  char text[512];
  node_addr_list(n, text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.1:9000,10.0.1.1:9001") << "this node's gates are never marked";
  // Under another node's id the alive flag counts: gate 0 is alive and stays plain, gate 1 is not
  // and gets the mark.
  n.id = my_node_id + 1;
  n.gates[0].alive = 1;
  node_addr_list(n, text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.1:9000,10.0.1.1:9001(invalid)");
  // The buffer still holds the previous list, so a node without gates must write an empty string
  // over it.
  msg_gate_num = 0;
  node_addr_list(n, text, sizeof text);
  EXPECT_STREQ(text, "");
  msg_gate_num = gates;
}

TEST_F(SetShowTest, SettingsAndStateRows) {
  size_t keys = 0;
  for (const SetupVar &v : g_var) keys += v.addr != nullptr;
  auto vars = rows(172);   // the cluster-wide twin shares the maker
  ASSERT_EQ(vars.size(), keys + SYS_VAR_NUM - 1) << "every key, then the variables without COPYRIGHT";
  bool masked = false;
  for (size_t i = 0; i < keys; ++i) {
    ASSERT_EQ(vars[i].size(), 6u);
    // The flag also stays false when the row is missing, so the test fails if the key disappears
    // as well as if its value shows.
    if (vars[i][1] == "sysdba_init_pass") masked = vars[i][2] == "******";
  }
  EXPECT_TRUE(masked) << "a password setting shows no value";
  for (size_t i = keys; i < vars.size(); ++i) {
    EXPECT_EQ(vars[i][0], bin<int32_t>(my_node_id));
    EXPECT_EQ(vars[i][2], "<null>") << vars[i][1];
    EXPECT_NE(vars[i][1], "COPYRIGHT");
  }
  EXPECT_EQ(vars[keys][1], "ALIGN_TRANID");
  EXPECT_EQ(vars[keys][3], bin<uint8_t>(1));
  EXPECT_EQ(vars[keys][4], "R/W");

  int64_t req = lock_req_n.load();
  // The counter has 64 bits but its column only 32; 1 << 40 would be cut to 0 if it were simply
  // narrowed.
  lock_req_n.store(int64_t{1} << 40);
  auto run = rows(162);
  ASSERT_EQ(run.size(), 1u);
  ASSERT_EQ(run[0].size(), 31u);
  EXPECT_EQ(run[0][0], bin<int32_t>(my_node_id));
  // The table puts the node id in front of the 30 columns of SHOW RUN_INFO, hence 31 columns and
  // the 1 + in the index.
  EXPECT_EQ(run[0][1 + 9], bin<int32_t>(INT32_MAX)) << "LOCK_REQ_N saturates";
  EXPECT_NE(run[0][1 + 1], "<null>") << "client requests";
  lock_req_n.store(req);

  auto mem = rows(169);
  ASSERT_EQ(mem.size(), 1u);
  ASSERT_EQ(mem[0].size(), 11u);
  EXPECT_EQ(mem[0][0], bin<int32_t>(my_node_id));

  auto cs = rows(111);
  ASSERT_FALSE(cs.empty());
  EXPECT_EQ(cs[0].size(), 5u);

  int32_t nodes = clu_node_num;
  // With no cluster nodes the table must be empty, not hold a blank row.
  clu_node_num = 0;
  EXPECT_TRUE(rows(113).empty());
  clu_node_num = nodes;
}

}  // namespace
