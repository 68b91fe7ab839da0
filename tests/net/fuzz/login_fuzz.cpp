// libFuzzer target of the login message parsers: the first input byte
// picks the form, the rest is the message as the receive thread would take
// it from one read (at most 1023 bytes, in a buffer of 1024 plus one).
//   even: a plain login text, parsed by split_login;
//   odd:  an encrypted login of 40 to 1023 bytes, unpacked with a fixed
//         session key pair (unpack_ssl_login: RSA blocks, session key,
//         30-byte pieces joined) and the text parsed.
// Every parsed text must end inside the buffer; AddressSanitizer catches
// writes past the message, reads past it and leaks (the memory context and
// the cipher states are released after every input).
//
// Built with -DZAMO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ (target
// login_fuzz); run e.g. ./login_fuzz -max_total_time=30 CORPUS, with CORPUS a
// scratch copy of tests/net/fuzz/seeds.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/login.h"
#include "net/sess_cipher.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

struct FuzzEnv {
  Thd *thd;
  DBC *s;
};

FuzzEnv &env() {
  static FuzzEnv e = [] {
    init_mem_mgr();
    init_charsets();
    init_thd_mgr();
    init_trans_pool();
    tcp_thd_num = 1;
    init_session_mgr(4);
    auto *t = new Thd;
    memset(t, 0, sizeof *t);
    thd_init(t, 1, 64 * 1024);
    curr_thd = t;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    DBC *s = create_tcp_dbc(sv[0], 0x7F000001u);
    uint8_t e8[32], n8[32];
    if (!make_session_rsa(s, e8, n8)) abort();
    return FuzzEnv{t, s};
  }();
  curr_thd = e.thd;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  FuzzEnv &e = env();
  bool encrypted = data[0] & 1;
  size_t len = size - 1 < (size_t)LOGIN_BUF_LEN - 1 ? size - 1 : (size_t)LOGIN_BUF_LEN - 1;
  // Exactly the message and its terminator's room, so that a write past
  // them is caught.
  auto *buf = (uint8_t *)malloc(len + 1);
  if (len) memcpy(buf, data + 1, len);
  buf[len] = 0;
  BinMem mem;
  init_bin_mem(&mem, 64 * 1024, false, nullptr);
  e.thd->curr_mem = &mem;
  clear_error();
  int text_len = (int)len;
  bool parse = true;
  if (encrypted) {
    parse = len >= 40;
    uint8_t d[32], n[32];
    memcpy(d, e.s->rsa_d, 32);
    memcpy(n, e.s->rsa_n, 32);
    if (parse) text_len = unpack_ssl_login(e.s, buf, (int)len);
    if (text_len < 0 || text_len > (int)len) abort();
    // The key pair stays for the next input; the cipher states go.
    wipe_dbc_secrets(e.s);
    memcpy(e.s->rsa_d, d, 32);
    memcpy(e.s->rsa_n, n, 32);
  }
  if (parse) {
    SessionParam p;
    try {
      split_login((char *)buf, text_len, &p);
    } catch (ZMEx &) {
    }
  }
  e.thd->curr_mem = &e.thd->own_mem;
  clear_error();
  mem.clear(&mem);
  free(buf);
  return 0;
}
