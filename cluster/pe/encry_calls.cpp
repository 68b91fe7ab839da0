// Sender and receiver of call 130 and the encryptors' cluster door.
#include "cluster/pe/encry_calls.h"

#include <chrono>
#include <thread>

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "cluster/pe/rmc_space.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/space/encryptor.h"

namespace {

bool encry_master_here() { return clu_acting_master(0) == my_node_id; }

// A counted run whose count must equal the length announced before it.
const char *encry_counted_run(MsgBuff *req, int len) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (len < 1 || len > ENCRY_NAME_MAX || n != (uint32_t)len) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return (const char *)p;
}

void _rfc_sys_create_encryptor(MsgRfc *req) {
  int name_len = (uint16_t)msg_get_i2(req);
  const char *name = encry_counted_run(req, name_len);
  int key_len = (uint16_t)msg_get_i2(req);
  const char *key = encry_counted_run(req, key_len);
  if (!encry_master_here()) zm_raise2(ERROR, 1125);
  int id = sys_create_encryptor(name, (uint16_t)name_len, key, (uint16_t)key_len);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, id); });
}

// The acting master of group 0; after its death, the one the recovery
// chose, once for each master (a master that stays unreachable raises).
int create_on_master(const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  int last = -1;
  for (;;) {
    int m = clu_acting_master(0);
    if (m == my_node_id) return sys_create_encryptor(name, name_len, key, key_len);
    try {
      return rfc_sys_create_encryptor((uint16_t)m, name, name_len, key, key_len);
    } catch (ZMEx &e) {
      if (e.level != ERROR || e.no != 1125 || m == last) throw;
    }
    last = m;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (deading_num.load(std::memory_order_acquire) > 0);
  }
}

}  // namespace

int rfc_sys_create_encryptor(uint16_t node, const char *name, uint16_t name_len, const char *key,
                             uint16_t key_len) {
  MsgHold res(rfc_call_with(node, RFC_SYS_CREATE_ENCRYPTOR, [&](MsgBuff **w) {
    msg_put_i2(w, (int16_t)name_len);
    msg_put_data(w, name, name_len);
    msg_put_i2(w, (int16_t)key_len);
    msg_put_data(w, key, key_len);
  }));
  return msg_get_i4(res.b);
}

void init_encry_calls() {
  set_rfc_fn(RFC_SYS_CREATE_ENCRYPTOR, _rfc_sys_create_encryptor);
  EncryClusterIf cif{};
  cif.is_master = encry_master_here;
  cif.create_on_master = create_on_master;
  cif.send_to_nodes = rmc_create_encryptor;
  set_encry_cluster_if(cif);
}
