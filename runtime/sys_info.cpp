// Host facts and the node's hardware address.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "runtime/sys_state.h"

// Reports fixed host figures plus the system's real page size, and finds a hardware address by
// asking each IPv4 interface in turn over a temporary socket.
void get_sys_info(SysInfo *info) {
  info->one = 1;
  info->cpu_num = 2;
  info->page_size = (int32_t)sysconf(_SC_PAGESIZE);
  info->total1 = 0;
  info->total2 = 0;
}

int get_cpu_load() { return 50; }

// Returns 1 with the first non-zero address found; on 0, mac is left all zeros, whichever step
// failed.
int get_network_mac(uint8_t mac[6]) {
  memset(mac, 0, 6);
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 0;
  char buf[2560];
  struct ifconf ifc;
  ifc.ifc_len = sizeof buf;
  ifc.ifc_buf = buf;
  if (ioctl(sock, SIOCGIFCONF, &ifc) == 0) {
    int n = ifc.ifc_len / (int)sizeof(struct ifreq);
    struct ifreq *req = ifc.ifc_req;
    for (int i = 0; i < n; ++i) {
      if (req[i].ifr_addr.sa_family != AF_INET) continue;
      struct ifreq hw;
      memcpy(&hw, &req[i], sizeof hw);
      if (ioctl(sock, SIOCGIFHWADDR, &hw) != 0) continue;
      memcpy(mac, hw.ifr_hwaddr.sa_data, 6);
      static const uint8_t zero[6] = {};
      // Loopback reports six zero bytes, so the search moves on to the next interface.
      if (memcmp(mac, zero, 6) != 0) {
        close(sock);
        return 1;
      }
    }
  }
  close(sock);
  return 0;
}
