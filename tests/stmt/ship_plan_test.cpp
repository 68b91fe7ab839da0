// Plans the planner makes for the logic tests' queries, over a real
// catalog holding the tests' tables, travel in a call payload: written,
// read back and written again they give the same bytes. Operators the
// message cannot carry are refused on the sender (1138) and counted; none
// may come back different.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "cluster/call/rfc_msg.h"
#include "base/mem_ctx.h"
#include "exec/scan.h"
#include "exec/ship/plan_msg.h"
#include "exec/ship/robj_tab.h"
#include "sql/plan/plan_node.h"
#include "stmt/dispatch/run_command.h"
#include "tests/cluster/call_env.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"

namespace {

using ddl_cata::DdlCataEnv;
using ddl_cata::run_ddl;

struct LogicRecord {
  bool query;
  std::string sql;
};

// The statements and queries of one logic file, in order.
std::vector<LogicRecord> logic_records(const std::string &path) {
  std::ifstream in(path);
  std::vector<LogicRecord> out;
  std::string line;
  while (std::getline(in, line)) {
    bool stmt = line.rfind("statement ok", 0) == 0;
    bool query = line.rfind("query ", 0) == 0;
    if (!stmt && !query) continue;
    std::string sql;
    while (std::getline(in, line) && !line.empty() && line != "----") sql += (sql.empty() ? "" : "\n") + line;
    if (!sql.empty()) out.push_back({query, sql});
  }
  return out;
}

// One request buffer written, then joined as the transport joins it.
std::string ship_payload(MsgBuff *first, MsgBuff *last) {
  std::string s;
  for (MsgBuff *b = first; b; b = b->next_frag) {
    uint32_t n = b == last ? (uint32_t)call_cursor(b) : b->head.len - MSG_CALL_HEAD_SIZE;
    s.append((const char *)b->msg() + MSG_CALL_HEAD_SIZE, n);
  }
  return s;
}

// The payload of `root`; sets *refused when the sender refused it.
std::string encode_plan(char *frame, Scan *root, int *err) {
  MsgBuff *first = alloc_udp_lbuff(0);
  call_head_init(first, MSG_RFC_REQ);
  MsgBuff *w = first;
  robj_tab().reset();
  std::string out;
  *err = 0;
  try {
    msg_put_plan(frame, &w, root);
    out = ship_payload(first, w);
  } catch (ZMEx &e) {
    *err = e.no;
  }
  robj_tab().reset();
  free_udp_buff(first);
  return out;
}

Scan *decode_plan(const std::string &payload) {
  MsgBuff *first = alloc_udp_lbuff(0);
  call_head_init(first, MSG_RFC_REQ);
  MsgBuff *w = first;
  msg_put_any(&w, payload.data(), (uint32_t)payload.size());
  call_buff_close(w);
  msg_number_frags(first);
  MsgBuff *joined = merge_udp_buffs(first);
  free_udp_buff(first);
  set_call_cursor(joined, 0);
  robj_tab().reset();
  Scan *s = nullptr;
  try {
    s = msg_get_plan(joined);
    robj_tab().done();
    EXPECT_EQ((uint32_t)call_cursor(joined) + MSG_CALL_HEAD_SIZE, joined->head.len);
  } catch (...) {
    robj_tab().reset();
    free_udp_buff(joined);
    throw;
  }
  free_udp_buff(joined);
  return s;
}

TEST(ShipPlanTest, LogicQueriesPlansComeBackWithTheSameBytes) {
  ensure_call_env();
  DdlCataEnv env;
  const char *files[] = {"joins",        "group_order",  "setop",       "subquery",     "index_join",
                         "index_scan",   "distinct_with", "exprs",      "basic",        "scalar",
                         "pushdown",     "sublink_paths", "tpch",       "company",      "window",
                         "views",        "partitions",   "parti_prune", "index_order",  "numeric_keys",
                         "float_keys",   "grouping_keys", "road",       "connect_by"};
  int shipped = 0;
  std::map<std::string, int> refused;  // by the root's kind
  for (const char *f : files) {
    for (const LogicRecord &r : logic_records(std::string(ZAMO_LOGIC_DIR) + "/" + f + ".test")) {
      if (!r.query) {
        // Tables, indexes and views the queries read; rows are not needed.
        for (const char *ddl : {"CREATE TABLE", "CREATE INDEX", "CREATE UNIQUE INDEX", "CREATE VIEW"})
          if (r.sql.rfind(ddl, 0) == 0) run_ddl(r.sql.c_str());
        if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
        continue;
      }
      if (r.sql.rfind("SELECT", 0) != 0) continue;
      Node *n = parse_one(r.sql.c_str());
      if (!n) continue;
      DMLNode *plan = nullptr;
      if (err_of([&] { plan = plan_stmt(n, 0); }) != 0 || !plan || plan->tag != PLAN_SELECT) continue;
      Scan *root = static_cast<SelectNode *>(plan)->root;
      if (!root) continue;
      // The query's frame: what travels as a value is computed in it.
      char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len);
      int err = 0;
      std::string first = encode_plan(frame, root, &err);
      if (err) {
        EXPECT_EQ(err, 1138) << f << ": " << r.sql;
        ++refused[std::to_string(root->tag)];
        continue;
      }
      Scan *back = nullptr;
      ASSERT_EQ(err_of([&] { back = decode_plan(first); }), 0) << f << ": " << r.sql;
      // The same class comes back, not only the same tag.
      EXPECT_EQ(typeid(*back).name(), typeid(*root).name()) << f << ": " << r.sql;
      std::string again = encode_plan(frame, back, &err);
      EXPECT_EQ(err, 0) << f << ": " << r.sql;
      EXPECT_EQ(again, first) << f << ": " << r.sql;
      ++shipped;
    }
  }
  std::string why;
  for (auto &[k, v] : refused) why += " " + k + ":" + std::to_string(v);
  // Most of these queries plan into kinds that travel.
  EXPECT_GE(shipped, 500) << "refused by root kind:" << why;
  std::printf("shipped %d plans; refused by root kind:%s\n", shipped, why.c_str());
}

}  // namespace
