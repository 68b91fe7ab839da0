// Sealed link passwords (link_secret.h).
#include "catalog/table/link_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "base/err.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "text/base64.h"

namespace {

// A relative path, resolved against the process's working directory.
constexpr const char *KEY_PATH = "SETUP/dblink.key";
constexpr int KEY_LEN = 32, NONCE_LEN = 12, TAG_LEN = 16;
constexpr int ERR_LINK_CONNECT = 1167;

// Guards g_key and g_key_loaded. load_key does not take it: its callers hold it already, and
// load_key calls itself, which a non-recursive mutex would not allow.
std::mutex g_key_mu;
bool g_key_loaded = false;
unsigned char g_key[KEY_LEN];

// Short reads are continued and interrupted ones repeated. End of file before n bytes is a
// failure, so a key file of 20 bytes is refused and not used as a partly filled key.
bool read_all(int fd, unsigned char *p, int n) {
  int got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, (size_t)(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (int)r;
  }
  return true;
}

bool write_all(int fd, const unsigned char *p, int n) {
  int put = 0;
  while (put < n) {
    ssize_t r = write(fd, p + put, (size_t)(n - put));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    put += (int)r;
  }
  return true;
}

bool fill_random(unsigned char *p, int n) {
  int got = 0;
  while (got < n) {
    ssize_t r = getrandom(p + got, (size_t)(n - got), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (int)r;
  }
  return true;
}

// The key from its file; with `make`, a new file when there is none. The
// new file is written and synced under a temporary name and then linked,
// so two servers or a crash never leave a half key.
bool load_key(bool make) {
  if (g_key_loaded) return true;
  int fd = open(KEY_PATH, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    bool ok = read_all(fd, g_key, KEY_LEN);
    close(fd);
    g_key_loaded = ok;
    if (!ok) explicit_bzero(g_key, sizeof g_key);
    return ok;
  }
  // Only a file that does not exist leads to a new key. Any other open failure, such as denied
  // permission, stops here, because a fresh key could not open the passwords already sealed.
  if (!make || errno != ENOENT) return false;
  unsigned char k[KEY_LEN];
  if (!fill_random(k, KEY_LEN)) return false;
  std::string tmp = std::string(KEY_PATH) + ".new";
  // A temporary file left by a crash would make the O_EXCL open below fail.
  unlink(tmp.c_str());
  fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The bytes are synced before the final name is linked, so that name does not appear ahead of
  // its contents.
  bool ok = write_all(fd, k, KEY_LEN) && fsync(fd) == 0;
  // close() stands first in the condition so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  explicit_bzero(k, sizeof k);
  // Another server on this home may have made its key first: link() keeps
  // whichever came first, and that one is read back.
  if (ok && link(tmp.c_str(), KEY_PATH) != 0 && errno != EEXIST) ok = false;
  unlink(tmp.c_str());
  if (!ok) return false;
  int dfd = open("SETUP", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ok = fsync(dfd) == 0;
    close(dfd);
    if (!ok) return false;
  }
  // The key is taken from the file and not from `k`, as the linked file may be another server's.
  // Passing false keeps this from recursing again.
  return load_key(false);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::string link_seal(const char *link, const char *password) {
  std::string out;
  {
    // A cluster's nodes read one another's rows, so they share one key
    // that the operator puts beside cluster.ini; a key made by one node
    // alone would seal rows no other node opens.
    const bool cluster = max_node_num > 1;
    std::lock_guard<std::mutex> g(g_key_mu);
    if (!load_key(!cluster)) {
      if (cluster)
        reg_sys_event("DBLINK", "SYSTEM", link ? link : "",
                      "SETUP/dblink.key missing: every node of a cluster needs the same key file.");
      zm_raise(ERROR, ERR_LINK_CONNECT, link ? link : "");
    }
  }
  int n = (int)strlen(password);
  // Laid out as nonce, cipher text, tag: an 8-byte password takes 12 + 8 + 16 = 36 bytes, with the
  // text at 12 to 19 and the tag at 20 to 35.
  std::string buf((size_t)(NONCE_LEN + n + TAG_LEN), '\0');
  auto *b = (unsigned char *)buf.data();
  // Each sealing draws a new nonce, since GCM loses its protection when one repeats under the same
  // key. The same password therefore seals to different texts.
  bool ok = fill_random(b, NONCE_LEN);
  CtxPtr c(EVP_CIPHER_CTX_new());
  int len = 0;
  {
    // Init takes the key into the context, so the lock is not needed for the encryption itself.
    std::lock_guard<std::mutex> g(g_key_mu);
    ok = ok && c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, g_key, b) == 1;
  }
  ok = ok && EVP_EncryptUpdate(c.get(), b + NONCE_LEN, &len, (const unsigned char *)password, n) == 1;
  ok = ok && EVP_EncryptFinal_ex(c.get(), b + NONCE_LEN + len, &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, b + NONCE_LEN + n) == 1;
  if (ok) {
    // 36 bytes need (36 + 2) / 3 x 4 = 48 characters, plus one to spare; the second resize cuts
    // the text to the length the encoder returned.
    out.resize((buf.size() + 2) / 3 * 4 + 1);
    out.resize(base64_encode(b, buf.size(), out.data()));
  }
  explicit_bzero(buf.data(), buf.size());
  if (!ok) zm_raise(ERROR, ERR_LINK_CONNECT, link ? link : "");
  return out;
}

bool link_unseal(const char *sealed, std::string &out) {
  out.clear();
  if (sealed == nullptr) return false;
  size_t tn = strlen(sealed);
  std::string raw(tn / 4 * 3 + 3, '\0');
  size_t rn = tn ? base64_decode(sealed, tn, raw.data()) : 0;
  // The shortest valid text is 28 bytes, an empty password with its nonce and tag; anything less
  // would make n negative.
  if (rn < (size_t)(NONCE_LEN + TAG_LEN)) return false;
  auto *b = (unsigned char *)raw.data();
  int n = (int)rn - NONCE_LEN - TAG_LEN;
  out.assign((size_t)n, '\0');
  CtxPtr c(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = c != nullptr;
  {
    std::lock_guard<std::mutex> g(g_key_mu);
    // Opening never makes a key, as a new one could not match the sealed text.
    ok = ok && load_key(false) && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, g_key, b) == 1;
  }
  ok = ok && EVP_DecryptUpdate(c.get(), (unsigned char *)out.data(), &len, b + NONCE_LEN, n) == 1;
  // The tag must be set before the final step, which verifies it. Until then the decrypted bytes
  // are unverified, which is why a failure wipes `out`.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, b + NONCE_LEN + n) == 1;
  ok = ok && EVP_DecryptFinal_ex(c.get(), (unsigned char *)out.data() + len, &len) == 1;
  explicit_bzero(raw.data(), raw.size());
  if (!ok) {
    explicit_bzero(out.data(), out.size());
    out.clear();
  }
  return ok;
}

void link_key_reset() {
  std::lock_guard<std::mutex> g(g_key_mu);
  explicit_bzero(g_key, sizeof g_key);
  g_key_loaded = false;
}
