// Senders and receivers of the storage calls (see rmc_space.h).
#include "cluster/pe/rmc_space.h"

#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/call/rmc.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/block/buff_maint.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/heap/ov_store.h"
#include "storage/space/encryptor.h"
#include "storage/space/space.h"

namespace {

// Each sender packs its arguments in a fixed field order into one request for a list of nodes. The
// receiver registered under the same code reads the fields back in that order, changes this node's
// storage and answers empty. A receiver reports failure by raising or by posting an error number.
// init_rmc_space ties the codes to the receivers, so it has to run before this node can serve the
// calls.
constexpr uint16_t RMC_CRE_SPACE = 29;
constexpr uint16_t RMC_ADD_SPACE_FILE = 30;
constexpr uint16_t RMC_CHG_SPACE_FILE = 31;
constexpr uint16_t RMC_FLUSH_BUFFS = 32;
constexpr uint16_t RMC_CREATE_ENCRYPTOR = 50;
constexpr int ERR_ADD_FILE = 391, ERR_CHG_FILE = 392;

// The order of the puts is the wire layout, so a change here needs the same change in get_tfile.
void put_tfile(MsgBuff **w, const TFile &f) {
  msg_put_text(w, f.path);
  msg_put_i8(w, f.max_size);
  msg_put_i8(w, f.size);
  msg_put_i8(w, f.step);
}

// The path points into the request, which outlives the receiver's use.
TFile get_tfile(MsgBuff *req) {
  TFile f{};
  f.path = const_cast<char *>(msg_get_text(req));
  f.max_size = msg_get_i8(req);
  f.size = msg_get_i8(req);
  f.step = msg_get_i8(req);
  return f;
}

// One request to `nodes`, its payload written by fill(MsgBuff **w).
template <class Fill>
void space_call_nodes(const uint16_t *nodes, int n, uint16_t code, Fill fill) {
  // An empty target list ends here, before a request is built.
  if (n == 0) return;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes, n, &ctl);
  MsgHold hold(req);
  // The puts may move w on, while req keeps naming the start of the request.
  MsgBuff *w = req;
  fill(&w);
  rmc_call(ctl, code, hold.release(), nullptr, 0, 0);
}

template <class Fill>
void space_call_one_or_all(uint16_t node, uint16_t code, Fill fill) {
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = rmc_nodes_one_or_all(node, nodes.data());
  space_call_nodes(nodes.data(), n, code, fill);
}

void _rmc_cre_space(MsgRmc *req) {
  const char *name = msg_get_text(req);
  int n = msg_get_i4(req);
  // The count comes from the wire: 0 to 1024 passes, while -1 or 1025 raises before a single file
  // is read.
  if (n < 0 || n > 1024) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  std::vector<TFile> files;
  for (int i = 0; i < n; ++i) files.push_back(get_tfile(req));
  // Stands after the files in the payload, so it can be read only once all n entries are taken.
  int kind = msg_get_i4(req);
  Tablespace *ts = create_tablespace(name, files.data(), n, kind);
  if (ts == nullptr) zm_raise(ERROR, ERR_CRE_SPACE);
  init_ov_mgr4new_space(ts);
  rmc_answer(req, nullptr, 0);
}

void space_file_call(MsgRmc *req, bool adding) {
  const char *name = msg_get_text(req);
  TFile f = get_tfile(req);
  // Without this, an error left from earlier work could pass the err_level test below and be
  // raised as if this change had caused it.
  clear_error();
  bool ok = adding ? add_space_file(name, &f) : chg_space_file_attr(name, &f);
  if (!ok) {
    // The routine's own recorded error says more than the refusal.
    if (curr_thd->err_level >= 2) zm_raise0();
    // Reached when the routine refused without recording an error of level 2 or more; the save
    // below is then skipped.
    rmc_post_err(req, adding ? ERR_ADD_FILE : ERR_CHG_FILE);
    return;
  }
  // Saved before answering, so an empty answer means that the change was made and save_ctl_all has
  // returned.
  save_ctl_all();
  rmc_answer(req, nullptr, 0);
}

void _rmc_add_space_file(MsgRmc *req) { space_file_call(req, true); }
void _rmc_chg_space_file(MsgRmc *req) { space_file_call(req, false); }

void _rmc_flush_buffs(MsgRmc *req) {
  // The clock is the target's own, cut to its low 32 bits; the request carries none.
  flush_buffs((uint32_t)sys_clock.load(std::memory_order_relaxed));
  rmc_answer(req, nullptr, 0);
}

// A counted run whose count must equal the length announced before it.
const char *rmc_counted_run(MsgBuff *req, int len) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  // Name and key share the limit ENCRY_NAME_MAX. An announced length of 8 with a run of 6 raises,
  // as does a length of 0.
  if (len < 1 || len > ENCRY_NAME_MAX || n != (uint32_t)len) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return (const char *)p;
}

void _rmc_create_encryptor(MsgRmc *req) {
  int id = msg_get_i2(req);
  int name_len = msg_get_i2(req);
  const char *name = rmc_counted_run(req, name_len);
  int key_len = msg_get_i2(req);
  const char *key = rmc_counted_run(req, key_len);
  // Checked before the cast below, so a negative id cannot turn into a large positive one.
  if (id < 1 || id > ENCRY_MAX_ID) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  create_encryptor((uint16_t)id, name, (uint16_t)name_len, key, (uint16_t)key_len);
  rmc_answer(req, nullptr, 0);
}

}  // namespace

void rmc_cre_space(uint16_t node, const char *name, const TFile *files, int nfiles, int kind) {
  // Capturing by reference works because fill runs before the call returns, while the arguments
  // are still in scope.
  space_call_one_or_all(node, RMC_CRE_SPACE, [&](MsgBuff **w) {
    msg_put_text(w, name);
    msg_put_i4(w, nfiles);
    for (int i = 0; i < nfiles; ++i) put_tfile(w, files[i]);
    msg_put_i4(w, kind);
  });
}

void rmc_add_space_file(uint16_t node, const char *name, const TFile &file) {
  space_call_one_or_all(node, RMC_ADD_SPACE_FILE, [&](MsgBuff **w) {
    msg_put_text(w, name);
    put_tfile(w, file);
  });
}

void rmc_chg_space_file(uint16_t node, const char *name, const TFile &file) {
  space_call_one_or_all(node, RMC_CHG_SPACE_FILE, [&](MsgBuff **w) {
    msg_put_text(w, name);
    put_tfile(w, file);
  });
}

void rmc_flush_buffs() {
  // Node 0 selects every alive node, and the empty writer matches a receiver that reads no
  // payload.
  space_call_one_or_all(0, RMC_FLUSH_BUFFS, [](MsgBuff **) {});
}

void rmc_create_encryptor(uint16_t id, const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  // This node is left out, so the call does not create the encryptor here.
  int n = rmc_nodes_alive(nodes.data(), 0, true, 0);
  space_call_nodes(nodes.data(), n, RMC_CREATE_ENCRYPTOR, [&](MsgBuff **w) {
    msg_put_i2(w, (int16_t)id);
    msg_put_i2(w, (int16_t)name_len);
    msg_put_data(w, name, name_len);
    msg_put_i2(w, (int16_t)key_len);
    msg_put_data(w, key, key_len);
  });
}

void init_rmc_space() {
  set_rmc_fn(RMC_CRE_SPACE, _rmc_cre_space);
  set_rmc_fn(RMC_ADD_SPACE_FILE, _rmc_add_space_file);
  set_rmc_fn(RMC_CHG_SPACE_FILE, _rmc_chg_space_file);
  set_rmc_fn(RMC_FLUSH_BUFFS, _rmc_flush_buffs);
  set_rmc_fn(RMC_CREATE_ENCRYPTOR, _rmc_create_encryptor);
}
