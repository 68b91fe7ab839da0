/*
 * Changes cluster membership on this node: a node is added, set offline or dropped in the node
 * table, and an add or the drop of another node is also saved to the setup file. alter_cluster()
 * checks the statement, packs it into bytes and hands them to on_msg_alter_system(), which checks
 * them again and applies them. An add goes on to add_node(), which pulls the settings one item at
 * a time through get_setup(), in a fixed order. Bad input leaves through refuse(), which raises
 * and does not return.
 */
#include "cluster/setup/clu_alter.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"

namespace {

constexpr int ERR_CLU_SETTING = 1134, ERR_NODE_EXISTS = 1161;
// The mirror is the group's second master: saved with M, standing by.
constexpr uint32_t ALT_ROLE_MIRROR = NODE_MASTER | NODE_STANDBY, ALT_ROLE_STORE = NODE_STORE, ALT_ROLE_Q = NODE_CLIENT,
                   ALT_ROLE_W = NODE_WORKER;
constexpr int ALT_PROTOCOL_IB = 3;

void default_exit(int status) { sys_exit(status); }

CluAlterHooks g_alter_hooks{report_node_dead, default_exit};

bool setup_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// abort() keeps the noreturn promise even if zm_raise() came back, so callers need no return after
// it.
[[noreturn]] void refuse() {
  zm_raise(ERROR, ERR_CLU_SETTING);
  abort();
}

// The file must say what the table now holds: a change it could not
// record is reported, not passed over.
void save_setup_file() {
  if (!save_cluster_setups()) zm_raise(ERROR, ERR_OPEN_FILE, cfg_path.c_str());
}

// A decimal number of the whole value, in [lo, hi].
long setup_num(const char *v, long lo, long hi) {
  char *end = nullptr;
  long n = strtol(v, &end, 10);
  // An empty value or trailing text is refused. strtol clamps an overflowing number to the limits
  // of long, which lie outside the ranges used here.
  if (end == v || *end != '\0' || n < lo || n > hi) refuse();
  return n;
}

// The next item, which must be valid and, with `want`, carry that name.
void next_item(const std::string &text, int &pos, const char *want, char *name, char *value) {
  if (!get_setup(text.c_str(), &pos, name, value)) refuse();
  if (want && strcasecmp(name, want) != 0) refuse();
}

// Expects a nonzero id within the table. Each item is written to the node's record as it is read.
void add_node(int nid, const std::string &text) {
  if (text.empty()) refuse();
  CluNode *n = clu_node(nid);
  char name[SETUP_NAME_MAX + 1], value[SETUP_VALUE_MAX + 1];
  int pos = 0;
  next_item(text, pos, "RACK", name, value);
  n->rack = (int8_t)setup_num(value, 1, 3);
  next_item(text, pos, "PORTS", name, value);
  // With no file being loaded, this fills the gates of the live table entry, and only once the
  // whole value has proved good.
  if (!parse_node_ports((uint16_t)nid, value)) refuse();
  next_item(text, pos, nullptr, name, value);
  uint32_t roles = 0;
  for (int i = 0; i < 4 && value[i]; ++i) {
    switch (value[i]) {
      case 'M':
        if (clu_node_num != 1) refuse();
        roles |= ALT_ROLE_MIRROR;
        mirror_nid = nid;
        break;
      case 'S':
        roles |= ALT_ROLE_STORE;
        // The list has room for every node id (clu_setup.cpp); the entry
        // is written before the count that shows it.
        if (stosrvs && stosrv_num < max_node_num) {
          stosrvs[stosrv_num] = (uint16_t)nid;
          ++stosrv_num;
        }
        break;
      case 'Q': roles |= ALT_ROLE_Q; break;
      case 'W': roles |= ALT_ROLE_W; break;
      default: break;
    }
  }
  n->flags.store(roles);
  next_item(text, pos, "LPU", name, value);
  n->lpu = (uint8_t)setup_num(value, 0, 255);
  next_item(text, pos, "STORE_WEIGHT", name, value);
  n->weight = (int8_t)setup_num(value, 1, 10);
  next_item(text, pos, "STATE", name, value);
  if (strcasecmp(value, "INVALID") == 0)
    n->state.store(NODE_INVALID);
  else if (strcasecmp(value, "DETECT") == 0 && n->state.load() == NODE_INVALID)
    n->state.store(NODE_UNSEEN);
  n->id = nid;
  // The second node of a cluster must be the mirror, just as M is accepted only while there is one
  // node.
  if (clu_node_num == 1 && !(roles & ALT_ROLE_MIRROR)) refuse();
  // This is the highest id, not a count: adding node 5 to a one-node cluster makes it 5.
  if (nid >= clu_node_num) clu_node_num = nid;
  save_setup_file();
  // Absent until it joins.
  n->state.store(NODE_INVALID);
}

}  // namespace

// A null member leaves the hook now in place.
void set_clu_alter_hooks(const CluAlterHooks &h) {
  if (h.node_dead) g_alter_hooks.node_dead = h.node_dead;
  if (h.exit_self) g_alter_hooks.exit_self = h.exit_self;
}

// Other characters before the '=' or before the value are skipped, so " RACK = 1 " reads as RACK
// and 1.
bool get_setup(const char *text, int *pos, char *name, char *value) {
  size_t nl = 0, vl = 0;
  bool in_value = false, bad = false;
  name[0] = value[0] = '\0';
  int p = *pos;
  for (;;) {
    char c = text[p];
    if (c == '\0') break;
    ++p;
    if (c == ';') {
      // To the line break, which then separates.
      while (text[p] != '\0' && text[p] != '\n') ++p;
      continue;
    }
    // Quotes let a value hold characters that setup_char() rejects. Unquoted, a PORTS value would
    // end at its first ':'.
    if (c == '\'' || c == '"') {
      if (!in_value) {
        // The item is now invalid, but scanning goes on, so *pos still moves forward.
        bad = true;
        continue;
      }
      while (text[p] != '\0' && text[p] != c) {
        if (vl < SETUP_VALUE_MAX)
          value[vl++] = text[p];
        else
          bad = true;
        ++p;
      }
      if (text[p] == c) ++p;
      break;
    }
    if (!in_value) {
      if (c == '=') {
        in_value = true;
      } else if (setup_char(c)) {
        if (nl < SETUP_NAME_MAX)
          name[nl++] = c;
        else
          bad = true;
      }
      continue;
    }
    if (setup_char(c)) {
      if (vl < SETUP_VALUE_MAX)
        value[vl++] = c;
      else
        bad = true;
    } else if (vl > 0) {
      // The separator is already consumed, so the next call starts after it.
      break;
    }
  }
  name[nl] = '\0';
  value[vl] = '\0';
  *pos = p;
  return !bad && nl > 0 && vl > 0;
}

// An add with 20 characters of settings takes 30 bytes: 8 of header, 2 of length, 20 of text.
// Other kinds ignore the settings.
std::vector<uint8_t> pack_alter_system(int kind, int node, const char *settings) {
  std::vector<uint8_t> m(8);
  int32_t k = kind, n = node;
  memcpy(m.data(), &k, 4);
  memcpy(m.data() + 4, &n, 4);
  if (kind == CLU_ALTER_ADD) {
    size_t len = settings ? strlen(settings) : 0;
    if (len > 0xFFFF) zm_raise(ERROR, ERR_CLU_SETTING);
    uint16_t l = (uint16_t)len;
    m.resize(10 + len);
    memcpy(m.data() + 8, &l, 2);
    if (len) memcpy(m.data() + 10, settings, len);
  }
  return m;
}

void on_msg_alter_system(const uint8_t *payload, int len) {
  if (len < 8) refuse();
  int32_t kind, node32;
  memcpy(&kind, payload, 4);
  memcpy(&node32, payload + 4, 4);
  // Only the low 16 bits count: 65536 becomes 0 and is refused.
  int nid = (uint16_t)node32;
  if (nid == 0 || nid > max_node_num) refuse();
  // An unknown kind is ignored, not refused.
  if (kind != CLU_ALTER_ADD && kind != CLU_ALTER_OFFLINE && kind != CLU_ALTER_DROP) return;
  CluNode *n = clu_node(nid);
  if (n == nullptr) refuse();
  if (kind == CLU_ALTER_OFFLINE) {
    if (nid > clu_node_num) refuse();
    n->state.store(NODE_INVALID);
    // The id stays set, so a later ADD of this node raises 1161 until it is dropped.
    n->id = nid;
    if (nid == my_node_id)
      g_alter_hooks.exit_self(2);
    else
      g_alter_hooks.node_dead(nid);
    return;
  }
  if (kind == CLU_ALTER_DROP) {
    if (nid > clu_node_num) refuse();
    if (nid == my_node_id) {
      g_alter_hooks.exit_self(2);
      return;
    }
    // Runs while the record still holds the node's gates and roles; they are cleared afterwards.
    g_alter_hooks.node_dead(nid);
    // Id 0 marks the entry as free, which lets alter_cluster() add the node again.
    n->id = 0;
    n->flags.store(0);
    for (CluGate &g : n->gates) {
      g.addr = 0;
      g.port = 0;
      g.silence.store(0);
      g.alive.store(0);
    }
    n->rack = 0;
    n->lpu = 0;
    n->weight = 0;
    n->state.store(NODE_UNSEEN);
    n->hb_silence.store(0);
    n->repair.store(0);
    for (auto &l : n->loads) l.store(0);
    n->join_time.store(0);
    save_setup_file();
    return;
  }
  if (len < 10) refuse();
  uint16_t tl;
  memcpy(&tl, payload + 8, 2);
  // Checked before the text is read, so a length field larger than the message cannot lead past
  // its end.
  if (10 + (int)tl > len) refuse();
  add_node(nid, std::string((const char *)payload + 10, tl));
}

void alter_cluster(int kind, int node, const char *settings) {
  if (node < 1 || node > max_node_num) refuse();
  CluNode *n = clu_node(node);
  if (kind == CLU_ALTER_ADD && n && n->id != 0) zm_raise(ERROR, ERR_NODE_EXISTS, node);
  // No transport for it in this system: refused rather than built into a
  // buffer that does not exist.
  if (clu_protocol == ALT_PROTOCOL_IB) refuse();
  for (int id = 1; id <= clu_node_num; ++id)
    if (id != my_node_id && clu_node(id) && clu_node(id)->state.load() == NODE_ALIVE)
      zm_raise(ERROR, ERR_NO_SUPPORT);
  // The local change takes the same packed form and checks as a received message.
  std::vector<uint8_t> m = pack_alter_system(kind, node, settings);
  on_msg_alter_system(m.data(), (int)m.size());
}
