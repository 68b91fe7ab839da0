// Connection-rule changes on other nodes (trust_call.h).
#include "net/trust_call.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/call/rmc.h"
#include "cluster/setup/clu_setup.h"
#include "net/trust.h"
#include "runtime/sys_state.h"

namespace {

// Carries one trust-rule change to other nodes. rmc_alter_conn_policy packs the values into a
// request; on each receiving node _rmc_alter_conn_policy reads them back in the same order and
// applies them through alter_conn_policy. put_name and get_name are two ends of one encoding and
// must change together: a null name travels as count 0, an empty one as count 1 for its zero byte.
void put_name(MsgBuff **w, const char *s) {
  if (!s) {
    msg_put_i4(w, 0);
    return;
  }
  size_t n = strlen(s) + 1;
  msg_put_i4(w, (int32_t)n);
  msg_put_any(w, s, (uint32_t)n);
}

// A name of the message, or null when absent; `out` keeps its bytes.
// A count past the message or a name without its zero byte is 570.
const char *get_name(MsgRmc *req, std::string *out) {
  int32_t n = msg_get_i4(req);
  if (n == 0) return nullptr;
  // Bytes not yet read. The count is compared with this before the resize, so a wrong count cannot
  // cause a huge allocation.
  uint32_t left = req->head.len - MSG_CALL_HEAD_SIZE - (uint32_t)call_cursor(req);
  if (n < 0 || (uint32_t)n > left) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  out->resize((size_t)n);
  msg_get_any(req, out->data(), (uint32_t)n);
  if (out->back() != 0 || out->find('\0') != out->size() - 1) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  out->pop_back();
  return out->c_str();
}

void _rmc_alter_conn_policy(MsgRmc *req) {
  uint32_t low = msg_get_ui4(req);
  uint32_t high = msg_get_ui4(req);
  // Declared here because the pointers from get_name point into these strings, which must live
  // until alter_conn_policy returns.
  std::string user_buf, db_buf;
  const char *user = get_name(req, &user_buf);
  const char *db = get_name(req, &db_buf);
  int32_t operation = msg_get_i4(req);
  int32_t list = msg_get_i4(req);
  bool ignore_addrs = msg_get_bool(req);
  alter_conn_policy(low, high, user, db, operation, list, ignore_addrs);
  rmc_answer(req, nullptr, 0);
}

}  // namespace

void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char *user, const char *db, int operation,
                           int list, bool ignore_addrs, uint16_t node) {
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1) + 1);
  int n = rmc_nodes_one_or_all(node, nodes.data());
  if (n == 0) return;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes.data(), n, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  msg_put_ui4(&w, low);
  msg_put_ui4(&w, high);
  put_name(&w, user);
  put_name(&w, db);
  msg_put_i4(&w, operation);
  msg_put_i4(&w, list);
  msg_put_bool(&w, ignore_addrs);
  rmc_call(ctl, RMC_ALTER_CONN_POLICY, hold.release(), nullptr, 0, 0);
}

void init_trust_calls() { set_rmc_fn(RMC_ALTER_CONN_POLICY, _rmc_alter_conn_policy); }
