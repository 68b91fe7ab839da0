// Loading the cluster setup file into the node table, the one-node setup,
// and the master-group door. See clu_setup.h for the grammar and keys;
// clu_setup_save.cpp writes the file back, clu_ports.cpp reads PORTS.
#include "cluster/setup/clu_setup.h"
#include "cluster/setup/clu_setup_int.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/log.h"
#include "base/err.h"
#include "base/setup.h"
#include "runtime/thd_bind.h"
#include "base/xmsg.h"
#include "storage/svc_if.h"
#include "text/str_num.h"

CluNode *clu_nodes = nullptr;
MasterGrp *masters = nullptr;
uint16_t *stosrvs = nullptr;
int32_t stosrv_num = 0;
std::atomic<int32_t> stosrv_rnum{0};
StoZone *sto_zones = nullptr;
int32_t sto_zones_num = 0;
int32_t clu_node_num = 1;
int32_t master_grp_num = 1;
int32_t mirror_nid = 0;
int32_t clu_protocol = CLU_UDP;
int32_t msg_dev_num = 1;
int32_t msg_thd_num = 1;
int32_t max_send_win = 128;
int32_t msg_have_crc = 0;
int32_t g_merge_small_msg = 0;
int32_t max_msg_size = 32768;
int32_t msg_data_size = 32768 - 100;
std::atomic<int32_t> msg_timeout{10000};
int32_t rpc_wind_num = 8;
int32_t eje_wind_num = 8;
int32_t max_shake_time = 30;
int32_t check_rack = 0;
int32_t msg_buff_num = 10240;
std::string cfg_path;
std::atomic<int32_t> clu_proc_stage{0};
std::atomic<int64_t> deading_num{0};
std::atomic<int32_t> cluster_fault_level{0};

namespace {

constexpr size_t KEY_ROOM = 256;
constexpr size_t VALUE_ROOM = 1024;
constexpr int MAX_NODE_ID = 65535;   // node ids travel as u16
constexpr int MAX_RACK = 24;

bool name_byte(unsigned char c) { return isalnum(c) || c == '.' || c == '_'; }

// The tables being loaded; they replace the globals only when the whole
// file is good.
struct Loaded {
  int32_t max_nodes = 0, grps = 0, protocol = 0, gates = 0, send_win = 0, crc = 0, merge = 0;
  int32_t msg_size = 0, timeout = 0, rpc_win = 0, eje_win = 0, shake = 0, my_nid = 0, rack_chk = 0;
  std::unique_ptr<CluNode[]> nodes;
  std::vector<MasterGrp> grp;
  std::vector<uint16_t> sto;
  std::vector<StoZone> zones;
  int32_t node_num = 0;
  int32_t zones_used = 0;
  int32_t mirror = 0;
};

// Node table the PORTS reader fills while a file is loaded.
Loaded *loading = nullptr;

int master_groups_of_me(int *groups, int max) {
  int n = 0;
  for (int g = 0; g < master_grp_num && n < max; ++g)
    if (masters[g].first == my_node_id || masters[g].second == my_node_id) groups[n++] = g + 1;
  return n;
}

class SetupFile {
 public:
  SetupFile(const std::string &text) : pos_(text.data()), end_(text.data() + text.size()) {}
  // Reads the next pair into key_/value_; false at the end or on a bad pair.
  bool next() { return read_setup(&pos_, end_, &key_, &value_); }
  bool next_is(const char *key) { return next() && astricmp(key_.c_str(), key) == 0; }
  // The next pair when its key is `key`, else a format error.
  bool expect(const char *key, std::string *err) {
    if (next_is(key)) return true;
    *err = "cluster.ini format error.";
    return false;
  }
  int32_t num() const { return (int32_t)zm_strtol(value_.c_str(), nullptr, 10); }
  const std::string &key() const { return key_; }
  const std::string &value() const { return value_; }
  const char *pos() const { return pos_; }
  void rewind(const char *p) { pos_ = p; }

 private:
  const char *pos_;
  const char *end_;
  std::string key_, value_;
};

// Steps 2 and 3: the global keys in their order.
bool read_globals(SetupFile &f, Loaded &l, std::string *err) {
  if (!f.expect("MAX_NODES", err)) return false;
  l.max_nodes = f.num();
  if (!f.expect("MASTER_GRPS", err)) return false;
  l.grps = f.num();
  // Room for the tables: ids are u16, at least one group.
  if (l.max_nodes < 1 || l.max_nodes > MAX_NODE_ID || l.grps < 1 || l.grps > MAX_NODE_ID) {
    *err = "cluster.ini format error.";
    return false;
  }
  if (!f.expect("PROTOCOL", err)) return false;
  const char *p = f.value().c_str();
  if (astricmp(p, "UDP") == 0) {
    l.protocol = CLU_UDP;
  } else if (astricmp(p, "RDMA") == 0) {
    l.protocol = CLU_RDMA;
  } else if (astricmp(p, "IB") == 0) {
    l.protocol = CLU_IB;
  } else {
    char buf[VALUE_ROOM + 32];
    snprintf(buf, sizeof buf, "%s protocol not supported.", p);
    *err = buf;
    return false;
  }
  if (!f.expect("MSG_PORT_NUM", err)) return false;
  l.gates = f.num();
  if (l.gates < 1 || l.gates > MSG_GATE_MAX) {
    *err = "cluster.ini MSG_PORT_NUM error.";
    return false;
  }
  if (!f.expect("MAX_SEND_WIN", err)) return false;
  l.send_win = f.num();
  if (!f.expect("MSG_HAVE_CRC", err)) return false;
  l.crc = f.num() != 0;
  if (!f.expect("MERGE_SMALL_MSG", err)) return false;
  l.merge = f.num() != 0;
  if (!f.expect("MSG_SIZE", err)) return false;
  l.msg_size = f.num();
  if (l.msg_size < 512 || l.msg_size > 65535) {
    *err = "cluster.ini MSG_SIZE error.";
    return false;
  }
  if (l.merge && l.msg_size < 4120) l.msg_size = 4120;
  if (!f.expect("TIMEOUT", err)) return false;
  l.timeout = f.num();
  if (!f.expect("RPC_WINDOW", err)) return false;
  l.rpc_win = f.num();
  if (!f.expect("EJE_WINDOW", err)) return false;
  l.eje_win = f.num();
  if (!f.expect("MAX_SHAKE_TIME", err)) return false;
  l.shake = f.num();
  if (!f.expect("MY_NID", err)) return false;
  l.my_nid = astricmp(f.value().c_str(), "DETECT") == 0 ? 0 : f.num();
  if (!f.expect("CHECK_RACK", err)) return false;
  l.rack_chk = f.num() != 0;
  return true;
}

// Step 5: one node record after its NID pair.
bool read_node(SetupFile &f, Loaded &l, int &master_k, std::string *err) {
  char buf[128];
  int nid = f.num();
  if (nid < 1 || nid > l.max_nodes) {
    snprintf(buf, sizeof buf, "Node number mast between 1 and %d.", l.max_nodes);
    *err = buf;
    return false;
  }
  CluNode &n = l.nodes[nid - 1];
  if (n.id != 0) {   // a second record of one node would mix two setups
    *err = "cluster.ini format error.";
    return false;
  }
  n.id = nid;
  if (nid > l.node_num) l.node_num = nid;
  if (!f.expect("RACK", err)) return false;
  int rack = f.num();
  if (rack < 1 || rack > MAX_RACK) {
    *err = "Rack number mast between 1 and 3.";
    return false;
  }
  if (rack > l.max_nodes) {
    *err = "Rack number mast below max_node_num.";
    return false;
  }
  n.rack = (int8_t)rack;
  if (!f.expect("PORTS", err)) return false;
  if (!parse_node_ports((uint16_t)nid, f.value().c_str())) {
    *err = "Port define format error.";
    return false;
  }
  if (!f.expect("ROLE", err)) return false;
  uint32_t flags = 0;
  const std::string &role = f.value();
  for (size_t i = 0; i < role.size() && i < 5; ++i) {
    switch (role[i]) {
      case 'M': flags |= NODE_MASTER; break;
      case 'S': flags |= NODE_STORE; break;
      case 'Q': flags |= NODE_CLIENT; break;
      case 'W': flags |= NODE_WORKER; break;
      case 'G': flags |= NODE_GATHER; break;
      default: break;
    }
  }
  if (flags & NODE_MASTER) {
    // Masters pair up in file order: k even opens group k/2, k odd is its
    // second (standby) master. The table has room for two per group.
    int g = master_k / 2;
    if (g >= l.grps) {
      *err = "cluster.ini format error.";
      return false;
    }
    if (master_k % 2 == 0) {
      l.grp[g].first = (uint16_t)nid;
    } else {
      l.grp[g].second = (uint16_t)nid;
      flags |= NODE_STANDBY;
    }
    ++master_k;
  }
  if (flags & NODE_STORE) {
    StoZone &z = l.zones[rack];
    if (z.num >= 16) {   // a zone holds 16 storage servers
      *err = "cluster.ini format error.";
      return false;
    }
    z.nodes[z.num++] = (uint16_t)nid;
    l.sto.push_back((uint16_t)nid);
  }
  n.flags = flags;
  if (!f.next_is("LPU")) {
    *err = "Lose LPU information.";
    return false;
  }
  int lpu = f.num();
  n.lpu = (uint8_t)(lpu < 0 ? 0 : lpu > 255 ? 255 : lpu);
  if (!f.next_is("STORE_WEIGHT")) {
    *err = "Lose STORE_WEIGHT information.";
    return false;
  }
  int w = f.num();
  if (w < 1 || w > 10) {
    *err = "STORE_WEIGHT must between 1 and 10.";
    return false;
  }
  n.weight = (int8_t)w;
  if (!f.next_is("STATE")) {
    *err = "Lose STATE information.";
    return false;
  }
  if (astricmp(f.value().c_str(), "INVALID") == 0) {
    n.state = NODE_INVALID;
  } else if (astricmp(f.value().c_str(), "DETECT") == 0) {
    n.state = NODE_UNSEEN;
  } else {
    *err = "STATE must be 'INVALID' or 'DETECT'.";
    return false;
  }
  return true;
}

// Step 8: this node is the one whose gate 0 has an address of this host.
int detect_my_nid(const Loaded &l) {
  char host[256];
  if (gethostname(host, sizeof host) != 0) strcpy(host, "localhost");
  host[sizeof host - 1] = 0;
  struct hostent *he = gethostbyname(host);   // boot thread, before any other thread resolves
  if (!he || he->h_addrtype != AF_INET) return 0;
  for (char **a = he->h_addr_list; *a; ++a) {
    uint32_t addr;
    memcpy(&addr, *a, 4);
    for (int i = 0; i < l.max_nodes; ++i)
      if (l.nodes[i].id != 0 && l.nodes[i].gates[0].addr == addr) return l.nodes[i].id;
  }
  return 0;
}

// Steps 4 to 8 over the whole text.
// The line (from 1) of the pair the reader stopped after.
int line_at(const std::string &text, const char *pos) {
  return 1 + (int)std::count(text.data(), pos, '\n');
}

bool parse_setup(const std::string &text, Loaded &l, std::string *err, int *line) {
  SetupFile f(text);
  if (!read_globals(f, l, err)) {
    *line = line_at(text, f.pos());
    return false;
  }
  l.nodes.reset(new CluNode[l.max_nodes]);
  for (int i = 0; i < l.max_nodes; ++i) {
    CluNode &n = l.nodes[i];
    memset((void *)&n, 0, sizeof n);
    n.state = NODE_INVALID;
  }
  l.grp.assign(l.grps, MasterGrp{0, 0});
  l.zones.assign(l.max_nodes + 2, StoZone{});
  loading = &l;
  int master_k = 0;
  for (;;) {
    const char *at = f.pos();
    if (!f.next_is("NID")) {
      // Records end at another key or the end of the file.
      f.rewind(at);
      break;
    }
    if (!read_node(f, l, master_k, err)) {
      *line = line_at(text, f.pos());
      loading = nullptr;
      return false;
    }
  }
  loading = nullptr;
  // Step 6: groups beyond the masters defined copy the first ones.
  int g_num = (master_k + 1) / 2;
  if (g_num == 0) {
    *err = "Have not master node .";
    return false;
  }
  for (int i = g_num; i < l.grps; ++i) l.grp[i] = l.grp[i % g_num];
  if (l.rack_chk) {
    for (int i = 0; i < g_num; ++i) {
      const MasterGrp &m = l.grp[i];
      if (m.first && m.second && l.nodes[m.first - 1].rack == l.nodes[m.second - 1].rack) {
        *err = "Master node must being defferent rock.";
        return false;
      }
    }
  }
  // Step 7: zone 1 holds a storage server and used zones leave no gap.
  bool gap = false;
  l.zones_used = 0;
  if (l.zones[1].num == 0) gap = true;
  bool seen_empty = false;
  for (int r = 1; r <= l.max_nodes && !gap; ++r) {
    if (l.zones[r].num == 0) {
      seen_empty = true;
    } else {
      if (seen_empty) gap = true;
      ++l.zones_used;
    }
  }
  if (gap) {
    *err = "Storage zone must be serialed.";
    return false;
  }
  // Step 8.
  if (l.my_nid == 0) l.my_nid = detect_my_nid(l);
  if (l.my_nid < 1 || l.my_nid > l.max_nodes || l.nodes[l.my_nid - 1].id == 0) {
    // Also a MY_NID that names no node record: this node must be in the table.
    *err = "Detect this machine's node number failed.";
    return false;
  }
  const CluNode &me = l.nodes[l.my_nid - 1];
  if (me.flags & NODE_MASTER) {
    for (const MasterGrp &m : l.grp) {
      if (m.first == l.my_nid) l.mirror = m.second;
      else if (m.second == l.my_nid) l.mirror = m.first;
      if (l.mirror) break;
    }
  }
  return true;
}

// Tables replaced by a later load: kept (another thread may still hold an
// entry's address) and freed only when the process ends.
struct Retired {
  std::vector<std::unique_ptr<CluNode[]>> nodes;
  std::vector<std::unique_ptr<MasterGrp[]>> grps;
  std::vector<std::unique_ptr<uint16_t[]>> sto;
  std::vector<std::unique_ptr<StoZone[]>> zones;
};
Retired retired;

// The tables this file made last. Only these are retired: a table put in
// the globals by someone else (a tool's or a test's own cluster) stays its
// owner's to free, and retiring it freed it twice at exit.
struct Made {
  CluNode *nodes = nullptr;
  MasterGrp *grps = nullptr;
  uint16_t *sto = nullptr;
  StoZone *zones = nullptr;
};
Made made;

void retire_tables() {
  if (made.nodes) retired.nodes.emplace_back(made.nodes);
  if (made.grps) retired.grps.emplace_back(made.grps);
  if (made.sto) retired.sto.emplace_back(made.sto);
  if (made.zones) retired.zones.emplace_back(made.zones);
  made = Made{};
  clu_nodes = nullptr;
  masters = nullptr;
  stosrvs = nullptr;
  sto_zones = nullptr;
}

// `room` entries at least: ALTER CLUSTER appends storage servers in place.
template <class T>
T *copy_table(const std::vector<T> &v, size_t room = 1) {
  T *t = new T[v.size() > room ? v.size() : room]();
  for (size_t i = 0; i < v.size(); ++i) t[i] = v[i];
  return t;
}

void publish(Loaded &l) {
  retire_tables();
  max_node_num = l.max_nodes;
  master_grp_num = l.grps;
  clu_protocol = l.protocol;
  msg_gate_num = l.gates;
  max_send_win = l.send_win;
  msg_have_crc = l.crc;
  g_merge_small_msg = l.merge;
  max_msg_size = l.msg_size;
  msg_data_size = max_msg_size - 100;
  msg_timeout = l.timeout;
  rpc_wind_num = l.rpc_win;
  eje_wind_num = l.eje_win;
  max_shake_time = l.shake;
  check_rack = l.rack_chk;
  clu_node_num = l.node_num;
  clu_nodes = l.nodes.release();
  masters = copy_table(l.grp);
  stosrvs = copy_table(l.sto, (size_t)(l.max_nodes > 0 ? l.max_nodes : 1));
  stosrv_num = (int32_t)l.sto.size();
  stosrv_rnum = stosrv_num;
  sto_zones = copy_table(l.zones);
  made = Made{clu_nodes, masters, stosrvs, sto_zones};
  sto_zones_num = l.zones_used;
  my_node_id = l.my_nid;
  mirror_nid = l.mirror;
  msg_buff_num = 10240;
  CluNode &me = clu_nodes[my_node_id - 1];
  me.state = NODE_ALIVE;
  my_node_flags = me.flags;
  set_master_groups_fn(master_groups_of_me);
}

}  // namespace

bool clu_node_alive(int nid) {
  CluNode *n = clu_node(nid);
  return n && n->id != 0 && n->state == NODE_ALIVE;
}

int clu_acting_master(int g) {
  if (!masters || g < 0 || g >= master_grp_num) return 0;
  const MasterGrp &m = masters[g];
  CluNode *first = clu_node(m.first);
  if (first && (first->flags & NODE_STANDBY) && m.second) return m.second;
  return m.first;
}

bool read_setup(const char **pos, const char *end, std::string *key, std::string *value) {
  key->clear();
  value->clear();
  const char *p = *pos;
  bool in_value = false;
  bool ok = true;
  while (p < end) {
    unsigned char c = (unsigned char)*p++;
    if (name_byte(c)) {
      std::string *to = in_value ? value : key;
      if (to->size() >= (in_value ? VALUE_ROOM : KEY_ROOM)) ok = false;
      else to->push_back((char)c);
    } else if (c == '=' && !in_value) {
      in_value = true;
    } else if (c == '\'' || c == '"') {
      if (!in_value) {
        *pos = p;
        return false;
      }
      // A quoted value runs to the same quote and ends the pair.
      while (p < end && (unsigned char)*p != c) {
        if (value->size() >= VALUE_ROOM) ok = false;
        else value->push_back(*p);
        ++p;
      }
      if (p < end) ++p;
      break;
    } else if (c == ';') {
      while (p < end && *p != '\n') ++p;
      if (!value->empty()) break;
    } else if (!value->empty()) {
      break;   // a separator ends a value that has begun
    }
  }
  *pos = p;
  return ok && !key->empty() && !value->empty();
}

CluNode *clu_setup_loading_node(uint16_t nid) {
  if (!loading) return clu_node(nid);
  if (nid < 1 || nid > loading->max_nodes) return nullptr;
  return &loading->nodes[nid - 1];
}

int clu_setup_loading_gates() { return loading ? loading->gates : msg_gate_num; }

bool clu_setup_load(const char *path, std::string *err, bool *missing, int *line) {
  int no_line = 0;
  if (!line) line = &no_line;
  *line = 0;
  *missing = false;
  err->clear();
  FILE *f = fopen(path, "rb");
  if (!f) {
    if (errno == ENOENT) {
      *missing = true;
    } else {
      *err = std::string("Open file cluster.ini failed: ") + strerror(errno);
    }
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool bad = ferror(f);
  fclose(f);
  if (bad) {
    *err = "cluster.ini format error.";
    return false;
  }
  Loaded l;
  if (!parse_setup(text, l, err, line)) return false;
  publish(l);
  return true;
}

void clu_setup_single() {
  retire_tables();
  max_node_num = 1;
  clu_node_num = 1;
  master_grp_num = 1;
  my_node_id = 1;
  mirror_nid = 0;
  CluNode *nodes = new CluNode[1];
  memset((void *)nodes, 0, sizeof *nodes);
  CluNode &n = nodes[0];
  n.id = 1;
  n.flags = NODE_MASTER | NODE_STORE | NODE_CLIENT | NODE_WORKER;
  n.rack = 1;
  n.weight = 1;
  int par = max_parallel;
  n.lpu = (uint8_t)(par < 1 ? 1 : par > 255 ? 255 : par);
  n.state = NODE_ALIVE;
  n.join_time = local_time_us();
  clu_nodes = nodes;
  masters = new MasterGrp[1]{{1, 0}};
  stosrvs = new uint16_t[1]{1};
  stosrv_num = 1;
  stosrv_rnum = 1;
  sto_zones = new StoZone[3]();
  sto_zones[1].num = 1;
  sto_zones[1].nodes[0] = 1;
  made = Made{clu_nodes, masters, stosrvs, sto_zones};
  sto_zones_num = 1;
  my_node_flags = n.flags;
  max_msg_size = 8192;
  msg_data_size = max_msg_size - 100;
  msg_buff_num = 2048;
  set_master_groups_fn(master_groups_of_me);
}

void load_cluster_setups(const char *dir) {
  cfg_path = dir ? std::string(dir) + "/../SETUP/cluster.ini" : std::string("../SETUP/cluster.ini");
  std::string err;
  bool missing = false;
  int line = 0;
  if (clu_setup_load(cfg_path.c_str(), &err, &missing, &line)) {
    xmsg_printf("This machine cluster id is %d.\r\n", my_node_id);
    return;
  }
  if (missing) {
    xmsg_printf("Open file cluster.ini failed.\r\n");
    reg_sys_event("SYS_START", "SYSTEM", "", "Open file cluster.ini failed,start in singleton mode.");
    clu_setup_single();
    return;
  }
  reg_sys_trace("CLU_SETUP", "%s", err.c_str());
  // The console is where an operator starting the node looks first; the
  // error log keeps the reason after the console is gone.
  std::string where = line ? err + " (SETUP/cluster.ini line " + std::to_string(line) + ")" : err;
  xmsg_printf("%s\r\n", where.c_str());
  reg_err_log(ERROR, 0, 0, where.c_str());
  sys_exit(3);
}
