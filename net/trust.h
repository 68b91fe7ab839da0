// Connection trust rules: which database and user may log in from which
// client IPv4 addresses. A black list (untrust) is consulted first, then a
// white list (trust); no match refuses. The built-in rule lets SYSDBA into
// SYSTEM from 127.0.0.1 whatever the lists say.
//
// File SETUP/trust.ini, one rule a line:
//   trust|untrust <db|everydb> <user|everyone> from <ip|anywhere> [to <ip>]
//   trust <user> from <ip> [to <ip>]            (a trust rule for everydb)
// "#" starts a comment line. Every change rewrites the whole file: two
// header lines, then the trust rules, then the untrust rules, in list order.
//
// Names that could not be written back as one word (blanks, quotes, "#",
// control characters) are refused with error 1039, so the file always
// reads back as the lists that wrote it. An existing file that cannot be
// read or holds a malformed line stops the start-up (status 3): a broken
// file never turns into "everyone from anywhere".
//
// trust_ip_mutex guards both lists and the file; traces are written after
// it is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TrustRule {
  std::string database;    // a name, or "everydb"
  std::string user;        // a name, or "everyone"
  uint32_t low;            // 0 with high 0: anywhere
  uint32_t high;
};

// Reads <start dir>/../SETUP/trust.ini (start dir as named at start);
// writes the default file when there is none. Ends the process with status
// 3 on a malformed or unreadable existing file.
void load_trust_info(const char *start_dir);
// The same from an explicit path; false with *why set instead of exiting.
bool load_trust_file(const std::string &path, std::string *why);

bool check_trust(const char *db, const char *user, uint64_t ip);
bool parse_ip_addrs(const char *low_text, const char *high_text, uint32_t *low, uint32_t *high);

// One change of this node's lists and file. operation 1 add, 2 drop; list 1
// white, 2 black, 3 both (drop only). Raises 1039 for a name the file
// cannot hold.
void alter_conn_policy(uint32_t low, uint32_t high, const char *user, const char *db, int operation,
                       int list, bool ignore_addrs);
void save_trust_setups();

// Rules in list order (black first, then white) for the system table.
struct TrustRow {
  bool black;
  TrustRule rule;
};
std::vector<TrustRow> trust_rows();
// The IP_RANGE column: "anywhere", an address, or "low-high".
std::string trust_range_text(const TrustRule &r);
