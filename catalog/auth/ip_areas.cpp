// TRUST_IP texts: "ANY", or a comma-separated list of addresses and
// address-address ranges, into four host-order ranges.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "catalog/auth/auth_cache.h"

namespace {

constexpr uint32_t NO_ADDR = 0xFFFFFFFFu;

bool parse_addr(std::string s, uint32_t *out) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  in_addr ia;
  if (inet_pton(AF_INET, s.c_str(), &ia) != 1) {
    *out = NO_ADDR;
    return false;
  }
  *out = ntohl(ia.s_addr);
  return true;
}

// One piece into a range; false when it does not parse.
bool parse_piece(const std::string &p, IpArea *area) {
  size_t dash = p.find('-');
  bool ok;
  if (dash == std::string::npos) {
    ok = parse_addr(p, &area->low);
    area->high = area->low;
  } else {
    ok = parse_addr(p.substr(0, dash), &area->low);
    ok = parse_addr(p.substr(dash + 1), &area->high) && ok;
  }
  // Low 0 would read as an empty range and lift the restriction.
  if (!area->low) area->low = 1;
  return ok;
}

bool is_any(const char *text) { return !text || !*text || strcasecmp(text, "ANY") == 0; }

template <class F>
int for_pieces(const char *text, F &&f) {
  std::string t(text);
  int n = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = t.find(',', start);
    std::string piece = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // What follows the last comma counts only when it can be an address.
    if (comma == std::string::npos && start > 0 && piece.size() <= 2) break;
    f(n++, piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return n;
}

}  // namespace

int parse_ip_areas(IpArea *areas, const char *text) {
  memset(areas, 0, 4 * sizeof(IpArea));
  if (is_any(text)) return 0;
  return for_pieces(text, [&](int i, const std::string &p) {
    if (i < 4) parse_piece(p, &areas[i]);
  });
}

bool check_ip_areas(const char *text) {
  if (is_any(text)) return true;
  bool ok = true;
  int n = for_pieces(text, [&](int, const std::string &p) {
    IpArea a;
    if (!parse_piece(p, &a) || a.low > a.high) ok = false;
  });
  return ok && n <= 4;
}
