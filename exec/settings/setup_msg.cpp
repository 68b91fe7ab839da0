// Settings messages between nodes (setup_msg.h).
#include "exec/settings/setup_msg.h"

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "exec/settings/sys_setting.h"
#include "runtime/log.h"
#include "runtime/setup_file.h"
#include "runtime/sys_state.h"
#include "storage/svc_if.h"

namespace {

inline constexpr uint32_t SMSG_OFF_TOKEN = 24;
inline constexpr uint32_t SMSG_OFF_VAL = 32;

// Token numbers of the messages (the SET variable numbers).
inline constexpr int32_t TK_ENABLE_AUDIT = 29;
inline constexpr int32_t TK_DEBUG_PRINT = 38;
inline constexpr int32_t TK_EXCLUDE_ERRNO = 42;
inline constexpr int32_t TK_TRACE_PRINT = 45;
inline constexpr int32_t TK_ANALYZE_TIME = 46;
inline constexpr int32_t TK_MSG_TIMEOUT_ALL = 52;

// A peer of the cluster: another node the node table holds as alive.
bool from_peer(const MsgBuff *b) {
  uint16_t src = b->head.src;
  return src != 0 && src != (uint16_t)my_node_id && clu_node_alive(src);
}

void apply_exclude(int32_t n) {
  if (n > 0) {
    err_log_exclude(n, true);
  } else if (n < 0) {
    err_log_exclude(-n, false);
  } else {
    for (int e = 1; e < ERR_EXCLUDE_BITS; ++e) err_log_exclude(e, false);
  }
}

}  // namespace

bool setup_val_named(SetupVal *v, const char *name, const char *value) {
  size_t n = strlen(name), m = strlen(value);
  if (n + 1 + m + 1 > SETUP_VAL_LEN) return false;
  memset(v->b, 0, sizeof v->b);
  memcpy(v->b, name, n);
  memcpy(v->b + n + 1, value, m);
  return true;
}

SetupVal setup_val_byte(uint8_t b) {
  SetupVal v{};
  v.b[0] = b;
  return v;
}

SetupVal setup_val_i32(int32_t n) {
  SetupVal v{};
  memcpy(v.b, &n, sizeof n);
  return v;
}

SetupVal setup_val_i64(int64_t n) {
  SetupVal v{};
  memcpy(v.b, &n, sizeof n);
  return v;
}

SetupVal setup_val_text(const char *text) {
  SetupVal v{};
  size_t n = strnlen(text, SETUP_VAL_LEN - 1);
  memcpy(v.b, text, n);
  return v;
}

void setup_msg_fill(MsgBuff *b, uint16_t dst, int32_t token, const SetupVal &v) {
  memset(b->msg(), 0, SETUP_MSG_LEN);
  b->head.kind = MSG_SETUP;
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = dst;
  b->head.len = SETUP_MSG_LEN;
  msg_set<int32_t>(b, SMSG_OFF_TOKEN, token);
  memcpy(b->msg() + SMSG_OFF_VAL, v.b, SETUP_VAL_LEN);
}

void broadcast_setup(int32_t token, const SetupVal &v) {
  for (int n = 1; n <= clu_node_num; ++n) {
    if (n == my_node_id || !clu_node_alive(n)) continue;
    MsgBuff *b = alloc_udp_lbuff(-1);
    setup_msg_fill(b, (uint16_t)n, token, v);
    udp_post_msg((uint16_t)n, b);
  }
}

void on_msg_setup(MsgBuff *b) {
  if (b->head.len < SETUP_MSG_LEN || !from_peer(b)) return;
  int32_t token = msg_get<int32_t>(b, SMSG_OFF_TOKEN);
  // The texts end within the block whatever the sender put there.
  char text[SETUP_VAL_LEN + 1];
  memcpy(text, b->msg() + SMSG_OFF_VAL, SETUP_VAL_LEN);
  text[SETUP_VAL_LEN] = 0;
  try {
    switch (token) {
      case TK_ENABLE_AUDIT: enable_audit.store(text[0] ? 1 : 0); return;
      case TK_DEBUG_PRINT: g_debug_print.store(text[0] != 0); return;
      case TK_EXCLUDE_ERRNO: {
        int32_t n = msg_get<int32_t>(b, SMSG_OFF_VAL);
        if (n > -ERR_EXCLUDE_BITS && n < ERR_EXCLUDE_BITS) apply_exclude(n);
        return;
      }
      case TK_TRACE_PRINT: g_trace_print.store(msg_get<int64_t>(b, SMSG_OFF_VAL)); return;
      case TK_ANALYZE_TIME:
        apply_analyze_time(text);
        modify_setup("ANALYZE_TIME", text);
        return;
      case TK_MSG_TIMEOUT_ALL: msg_timeout.store(msg_get<int32_t>(b, SMSG_OFF_VAL)); return;
      default: {
        size_t n = strlen(text);
        modify_setup(text, n < SETUP_VAL_LEN ? text + n + 1 : "");
        return;
      }
    }
  } catch (ZMEx &e) {
    // A value this node refuses (the sender checked it by its own rules)
    // leaves the setting as it was.
    if (e.level >= ABORT) throw;
    clear_error();
  }
}

void init_setup_msg() { set_msg_task_fn(MSG_SETUP, on_msg_setup); }
