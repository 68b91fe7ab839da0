// The sealed form of a database link's password in SYS_DBLINKS.PASSWORD:
// base64 of a 12-byte nonce, the AES-256-GCM cipher text and its 16-byte
// tag, under this server's link key.
//
// The link key is 32 random bytes (getrandom) in "SETUP/dblink.key" of the
// server's home, made with mode 0600 at first use and never written to the
// catalog or a log. A home restored elsewhere needs that file too: without
// it the stored passwords no longer open and the links refuse to log in.
// A node of a cluster (a setup of more than one node) never makes the key:
// every node needs the same file, put beside cluster.ini by the operator,
// and sealing without it fails.
//
// Thread-safe: the key is read or made once under a mutex.
#pragma once

#include <string>

// The sealed text of `password`; raises 1167 with `link` when no key can
// be read or made (in a cluster, also an event naming the missing file).
std::string link_seal(const char *link, const char *password);
// The password of a sealed text; false when it does not open under the
// key (another home's row, a changed row, a missing key file). `out` is
// wiped on failure.
bool link_unseal(const char *sealed, std::string &out);
// Forgets the loaded key (tests that change the home).
void link_key_reset();
