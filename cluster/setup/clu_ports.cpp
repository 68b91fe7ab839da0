// The PORTS value of a node record: up to 16 entries "address:port" or
// "address:port/count" separated by ','; the second form defines count
// gates on ports port .. port + count - 1. Well formed when it defines
// exactly MSG_PORT_NUM gates, each with an IPv4 address and a port within
// 1..65535.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "cluster/setup/clu_setup.h"
#include "cluster/setup/clu_setup_int.h"
#include "text/str_num.h"

namespace {

// A decimal number filling [s, e) exactly.
bool read_num(const std::string &s, long *v) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *v = zm_strtol(s.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool parse_node_ports(uint16_t nid, const char *value) {
  CluNode *n = clu_setup_loading_node(nid);
  if (!n || !value) return false;
  int want = clu_setup_loading_gates();
  CluGate gates[MSG_GATE_MAX] = {};
  int num = 0;
  std::string text(value);
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    std::string ent = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t colon = ent.find(':');
    if (colon == std::string::npos) return false;
    std::string addr = ent.substr(0, colon);
    for (char &c : addr)
      if (c == 1) c = '.';
    std::string port_s = ent.substr(colon + 1), count_s;
    size_t slash = port_s.find('/');
    if (slash != std::string::npos) {
      count_s = port_s.substr(slash + 1);
      port_s.resize(slash);
    }
    long port = 0, count = 1;
    if (!read_num(port_s, &port) || port < 1 || port > 65535) return false;
    if (!count_s.empty() && !read_num(count_s, &count)) return false;
    if (count < 2) count = 1;
    if (num + count > MSG_GATE_MAX || port + count - 1 > 65535) return false;
    in_addr_t ip = inet_addr(addr.c_str());
    if (ip == INADDR_NONE) return false;
    for (long i = 0; i < count; ++i, ++num) {
      gates[num].addr = (uint64_t)ip;
      gates[num].port = htons((uint16_t)(port + i));
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (num != want) return false;
  for (int g = 0; g < MSG_GATE_MAX; ++g) {
    n->gates[g].addr = gates[g].addr;
    n->gates[g].port = gates[g].port;
  }
  return true;
}
