// Session encryption (sess_cipher.h).
#include "net/sess_cipher.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "net/dbc.h"
#include "net/login.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "text/mpi.h"
#include "text/rsa_keys.h"
#include "text/turing.h"

namespace {

// Wire form of a key number: 8 digits, least significant first, each
// little-endian (the host order of x86-64).
void to_bytes(const uint32_t d[8], uint8_t out[32]) { memcpy(out, d, 32); }
void from_bytes(const uint8_t in[32], uint32_t d[8]) { memcpy(d, in, 32); }

TuringCtx *new_state(const uint8_t *key, int len) {
  auto *c = (TuringCtx *)mc_alloc0(net_mem, sizeof(TuringCtx));
  turing_key(c, key, len);
  turing_IV(c, nullptr, 0);
  turing_gen(c, c->buffer);
  c->position = 0;
  return c;
}

void xor_stream(TuringCtx *c, uint8_t *p, int len) {
  for (int i = 0; i < len; ++i) {
    p[i] ^= c->buffer[c->position % TURING_BLOCK];
    if (++c->position == KEYSTREAM_REUSE) {
      turing_gen(c, c->buffer);
      c->position = 0;
    }
  }
}

}  // namespace

bool make_session_rsa(DBC *s, uint8_t e_out[32], uint8_t n_out[32]) {
  uint32_t n[8], e[8], d[8];
  if (GenerateRSAKeys(n, e, d, 4) != 0) return false;
  to_bytes(d, s->rsa_d);
  to_bytes(n, s->rsa_n);
  to_bytes(e, e_out);
  to_bytes(n, n_out);
  explicit_bzero(d, sizeof d);
  return true;
}

void rsa_decrypt(DBC *s, uint8_t *buf, int len) {
  uint32_t d[8], n[8], x[8], y[8];
  from_bytes(s->rsa_d, d);
  from_bytes(s->rsa_n, n);
  for (int off = 0; off < len; off += RSA_BLOCK) {
    int r = len - off < RSA_BLOCK ? len - off : RSA_BLOCK;
    uint8_t blk[RSA_BLOCK] = {};
    memcpy(blk, buf + off, (size_t)r);
    from_bytes(blk, x);
    mpModExp(y, x, d, n, 8);
    to_bytes(y, blk);
    memcpy(buf + off, blk, (size_t)r);
    explicit_bzero(blk, sizeof blk);
  }
  explicit_bzero(d, sizeof d);
  explicit_bzero(x, sizeof x);
  explicit_bzero(y, sizeof y);
}

void init_turing_key(DBC *s, const uint8_t *key, int len) {
  s->recv_cipher = new_state(key, len);
  s->send_cipher = new_state(key, len);
  s->encrypted = 1;
}

void encrypt_buff(DBC *s, void *buf, int len) { xor_stream(s->send_cipher, (uint8_t *)buf, len); }
void decrypt_buff(DBC *s, void *buf, int len) { xor_stream(s->recv_cipher, (uint8_t *)buf, len); }

int unpack_ssl_login(DBC *s, uint8_t *buf, int len, int *used) {
  // The blocks are decrypted one at a time up to the one whose piece holds
  // the text's closing zero: what follows is the client's next bytes
  // (requests sent in the same write), under the keystream, not RSA.
  int end = -1;
  rsa_decrypt(s, buf, RSA_BLOCK);
  int off = RSA_BLOCK;
  for (; off + RSA_BLOCK <= len && off + RSA_BLOCK < LOGIN_BUF_LEN; off += RSA_BLOCK) {
    rsa_decrypt(s, buf + off, RSA_BLOCK);
    if (memchr(buf + off, 0, RSA_TEXT_PIECE)) {
      end = off + RSA_BLOCK;
      break;
    }
  }
  if (end < 0) {
    end = len;
    // No closing zero: the whole message is the login (a longer one is
    // refused by the caller without more work).
    if (len >= LOGIN_BUF_LEN) {
      if (used) *used = len;
      explicit_bzero(buf, (size_t)len);
      buf[0] = 0;
      return 0;
    }
    if (off < len) rsa_decrypt(s, buf + off, len - off);
  }
  if (used) *used = end;
  init_turing_key(s, buf, RSA_BLOCK);
  int t = end - RSA_BLOCK;
  memmove(buf, buf + RSA_BLOCK, (size_t)t);
  explicit_bzero(buf + t, RSA_BLOCK);   // the session key's old place
  // Join the 30-byte pieces: block k (at 32k) moves to 30k. The text ends
  // at the last piece; nothing is read or written past the login's blocks.
  int out = 0;
  for (int o = 0; o < t; o += RSA_BLOCK) {
    int take = t - o < RSA_TEXT_PIECE ? t - o : RSA_TEXT_PIECE;
    memmove(buf + out, buf + o, (size_t)take);
    out += take;
  }
  buf[out] = 0;
  return out;
}

void wipe_dbc_secrets(DBC *s) {
  for (TuringCtx **c : {&s->recv_cipher, &s->send_cipher}) {
    if (!*c) continue;
    explicit_bzero(*c, sizeof **c);
    mc_free(net_mem, *c);
    *c = nullptr;
  }
  s->encrypted = 0;
  explicit_bzero(s->rsa_d, sizeof s->rsa_d);
  explicit_bzero(s->rsa_n, sizeof s->rsa_n);
  explicit_bzero(s->pwd_digest, sizeof s->pwd_digest);
}
