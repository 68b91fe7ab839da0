// Sender and receiver of the directory call (see rmc_dir.h).
#include "cluster/pe/rmc_dir.h"

#include <vector>

#include "cluster/call/rmc.h"
#include "cluster/setup/clu_setup.h"
#include "storage/file/file_check.h"

namespace {

// The sender packs one path into a request for the chosen nodes, and the receiver on each of them
// makes the directory, then answers empty or posts the error number.
constexpr uint16_t RMC_CRE_DIR = 28;

void _rmc_cre_dir(MsgRmc *req) {
  const char *path = msg_get_text(req);
  int no = make_db_dir(path);
  if (no != 0)
    rmc_post_err(req, no);
  else
    rmc_answer(req, nullptr, 0);
}

}  // namespace

void rmc_cre_dir(uint16_t node, const char *path) {
  // At least one slot, so a max_node_num of 0 still gives a usable array.
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = rmc_nodes_one_or_all(node, nodes.data());
  if (n == 0) return;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes.data(), n, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  msg_put_text(&w, path);
  rmc_call(ctl, RMC_CRE_DIR, hold.release(), nullptr, 0, 0);
}

void init_rmc_dir() { set_rmc_fn(RMC_CRE_DIR, _rmc_cre_dir); }
