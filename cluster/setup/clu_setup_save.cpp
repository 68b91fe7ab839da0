// Writing the cluster setup file back from memory (after a node joins or
// dies, or the setup was polled from the master). Every node is written
// with STATE=DETECT and without the standby flag, so a reloaded file
// starts every node as not yet seen with the first master of each group
// acting. The file is written beside, synced, and renamed over the old one,
// then the folder synced, so a failed write or a crash leaves the old file
// whole or the new one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cluster/setup/clu_setup.h"
#include "runtime/thd_bind.h"
#include "storage/file/file_io.h"

namespace {

const char *protocol_name(int p) {
  switch (p) {
    case CLU_TCP: return "TCP";
    case CLU_RDMA: return "RDMA";
    default: return "UDP";
  }
}

std::string ports_text(const CluNode &n) {
  std::string s;
  for (int g = 0; g < MSG_GATE_MAX && n.gates[g].addr != 0; ++g) {
    char ip[INET_ADDRSTRLEN];
    struct in_addr a;
    a.s_addr = (in_addr_t)n.gates[g].addr;
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    char ent[64];
    snprintf(ent, sizeof ent, "%s%s:%d", s.empty() ? "" : ",", ip, (int)ntohs(n.gates[g].port));
    s += ent;
  }
  return s;
}

}  // namespace

bool clu_setup_write(FILE *f) {
  if (fprintf(f,
              "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MAX_SEND_WIN=%d \r\n"
              " MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    TIMEOUT=%d    RPC_WINDOW=%d \r\n"
              " EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    CHECK_RACK=%d\r\n\r\n",
              max_node_num, master_grp_num, protocol_name(clu_protocol), msg_gate_num, max_send_win,
              msg_have_crc, g_merge_small_msg, max_msg_size, msg_timeout.load(), rpc_wind_num, eje_wind_num,
              max_shake_time, my_node_id, check_rack) < 0)
    return false;
  for (int i = 0; i < max_node_num; ++i) {
    const CluNode &n = clu_nodes[i];
    if (n.id == 0) continue;
    uint32_t fl = n.flags;
    char role[8];
    int k = 0;
    if (fl & NODE_MASTER) role[k++] = 'M';
    if (fl & NODE_STORE) role[k++] = 'S';
    if (fl & NODE_CLIENT) role[k++] = 'Q';
    if (fl & NODE_WORKER) role[k++] = 'W';
    if (fl & NODE_GATHER) role[k++] = 'G';
    role[k] = 0;
    if (fprintf(f, " NID=%04d  RACK=%04d  PORTS='%s'  ROLE='%s'  LPU=%d  STORE_WEIGHT=%d  STATE=%s;\r\n",
                n.id, (int)n.rack, ports_text(n).c_str(), role, (int)n.lpu, (int)n.weight,
                "DETECT") < 0)
      return false;
  }
  return true;
}

bool save_cluster_setups() {
  if (cfg_path.empty() || !clu_nodes) {
    errno = EINVAL;
    return false;
  }
  char *text = nullptr;
  size_t len = 0;
  FILE *m = open_memstream(&text, &len);
  if (!m) return false;
  bool ok = clu_setup_write(m);
  ok = fclose(m) == 0 && ok;
  std::string tmp = cfg_path + ".new";
  int fd = ok ? file_ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660) : -1;
  ok = fd >= 0 && file_write_full(fd, text, len, 0) && file_sync(fd) == 0;
  free(text);
  int e = errno;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  // The new file is the setup only once its folder holds the rename.
  ok = ok && file_ops.rename(tmp.c_str(), cfg_path.c_str()) == 0 && file_sync_dir_of(cfg_path) == 0;
  if (!ok) {
    if (!e) e = errno;
    if (fd >= 0) file_ops.unlink(tmp.c_str());
    errno = e ? e : EIO;
  }
  return ok;
}
