// The key file "ZAMO.ENC" (layout in encryptor.h): loading it at start-up,
// making it for a new database with SYS_ENCRYPTOR, saving the table, the
// file keystream, and the two key settings, drawn from the kernel's random
// source when empty.
//
// Entry points: load_encryptors, save_encryptors, encrypt_fbuff;
// save_key_file for encryptor.cpp.
//
// Nothing here puts a key into a log line or an error text: the events
// name the file and the setting only.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"
#include "storage/space/encryptor.h"
#include "storage/space/encryptor_int.h"
#include "text/mpi.h"
#include "text/turing.h"

namespace {

constexpr int ERR_BAD_SETTING = 578;
constexpr int ERR_NO_RANDOM = 1177;   // "操作失败(%s)"
constexpr size_t KEY_FILE_MAX = 1 << 20;

void start_event(const char *fmt, const char *a, const char *b = "") {
  reg_sys_event("SYS_START", "SYSTEM", "", fmt, a, b);
}

int open_noatime(const char *path, int flags) {
  int fd = open(path, flags | O_NOATIME);
  // O_NOATIME is refused on a file of another owner; it is only a hint.
  if (fd < 0 && errno == EPERM) fd = open(path, flags);
  return fd;
}

// A control file means the database exists: its key file was made (and
// synced) before the control file on its first start.
bool database_exists() {
  struct stat st;
  return stat(cata_os_path("ZAMO.CTL").c_str(), &st) == 0 || errno != ENOENT;
}

void put_u16(std::string &s, uint16_t v) { s.append((const char *)&v, 2); }

uint16_t get_u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// --- Key settings ---------------------------------------------------------

// The value of a key setting: "" when empty, else exactly `len`
// characters, or error 578 (the event names the setting, never the value).
std::string key_setting(const std::atomic<const char *> &var, const char *name, int len) {
  const char *v = var.load();
  if (!v || !*v) return "";
  if ((int)strlen(v) != len) {
    char want[16];
    snprintf(want, sizeof want, "%d", len);
    start_event("Setting %s must hold %s characters: the start stops.", name, want);
    zm_raise(ERROR, ERR_BAD_SETTING);
  }
  return v;
}

// `len` letters and digits from the kernel's random source. The settings
// file cannot hold some punctuation, and a key may be typed into SQL text.
std::string random_key(int len) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned N = sizeof ALPHABET - 1;   // 62
  std::string k((size_t)len, '\0');
  for (int i = 0; i < len;) {
    uint8_t x;
    if (spRandomBytes(&x, 1) != 0) {
      explicit_bzero(k.data(), k.size());
      zm_raise(ERROR, ERR_NO_RANDOM, "getrandom");
    }
    // Bytes from 248 up are drawn again, so every character is as likely.
    if (x >= 256 / N * N) continue;
    k[(size_t)i++] = ALPHABET[x % N];
  }
  return k;
}

// Draws the empty key settings and saves them to the settings file before
// anything is encrypted with them; raises 47 when the file was not written.
void make_missing_keys(std::string &file_key, std::string &sys_key) {
  bool made = false;
  if (file_key.empty()) {
    file_key = random_key(ENCRY_FILE_KEY_LEN);
    encry_file_key = mc_strdup(g_mem, file_key.c_str());
    made = true;
  }
  if (sys_key.empty()) {
    sys_key = random_key(ENCRY_SYS_KEY_LEN);
    def_encry_key = mc_strdup(g_mem, sys_key.c_str());
    made = true;
  }
  if (!made) return;
  if (!save_setups()) {
    start_event("The generated encryptor keys could not be saved to %s: the start stops.", "zamo.ini");
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
  start_event("Encryptor keys generated and saved to %s.", "zamo.ini");
}

void set_file_stream(const std::string &file_key) REQUIRES(encry.op_lock) {
  TuringCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  turing_key(&ctx, (const uint8_t *)file_key.data(), ENCRY_FILE_KEY_LEN);
  turing_IV(&ctx, nullptr, 0);
  turing_gen(&ctx, encry.fstream);
  explicit_bzero(&ctx, sizeof ctx);
  encry.fstream_set = true;
}

void scramble(uint8_t *buf, size_t len) REQUIRES(encry.op_lock) {
  for (size_t i = 0; i < len; ++i) buf[i] ^= encry.fstream[i % ENCRY_FSTREAM_LEN];
}

// --- Content ----------------------------------------------------------------

std::string build_content(int cnt) REQUIRES(encry.op_lock) {
  std::string s;
  put_u16(s, (uint16_t)cnt);
  put_u16(s, ENCRY_CRLF);
  for (int id = 1; id <= cnt; ++id) {
    const EncryEntry &e = encry.tab[id];
    bool held = e.name_len > 0;   // published, or being created
    put_u16(s, (uint16_t)id);
    put_u16(s, held ? e.name_len : 0);
    if (held) s.append(e.name, e.name_len);
    put_u16(s, held ? e.key_len : 0);
    if (held) s.append(e.key, e.key_len);
    put_u16(s, ENCRY_CRLF);
  }
  return s;
}

struct Parsed {
  uint16_t id, name_len, key_len;
  const uint8_t *name, *key;
};

// Reads the plain content; false when it is not a key file of this key.
// The CR LF words are checked too: with another `encry_file_key` the
// unscrambled bytes are noise, which they almost never pass.
bool parse_content(const uint8_t *p, size_t n, int *cnt, Parsed *out) {
  if (n < 4) return false;
  int c = get_u16(p);
  if (c < 1 || c > ENCRY_MAX_ID || get_u16(p + 2) != ENCRY_CRLF) return false;
  size_t off = 4;
  for (int i = 1; i <= c; ++i) {
    Parsed &e = out[i];
    if (n - off < 4) return false;
    e.id = get_u16(p + off);
    e.name_len = get_u16(p + off + 2);
    off += 4;
    if (e.name_len > ENCRY_NAME_MAX || n - off < (size_t)e.name_len + 2) return false;
    e.name = p + off;
    off += e.name_len;
    e.key_len = get_u16(p + off);
    off += 2;
    if (e.key_len > ENCRY_KEY_MAX || n - off < (size_t)e.key_len + 2) return false;
    e.key = p + off;
    off += e.key_len;
    if (get_u16(p + off) != ENCRY_CRLF) return false;
    off += 2;
    bool hole = e.name_len == 0 && e.key_len == 0;
    if (hole ? (e.id != 0 && e.id != i) : (e.id != i || e.name_len == 0 || e.key_len == 0)) return false;
  }
  *cnt = c;
  return true;
}

// Replaces the key file with `data` whole: written aside, synced, renamed
// into place, directory synced. Raises 47 when any step failed; the old
// file then stays (unless only the directory sync failed).
void replace_key_file(const std::string &path, const std::string &data) {
  std::string tmp = path + ".TMP";
  int fd = file_ops.open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  bool ok = file_write_full(fd, data.data(), data.size(), 0) && file_sync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || file_ops.rename(tmp.c_str(), path.c_str()) != 0) {
    file_ops.unlink(tmp.c_str());
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (file_sync_dir(dir.c_str()) != 0) zm_raise(ERROR, ERR_DISK_SPACE);
}

// A new database: the key settings (drawn when empty and saved), the file
// keystream, and a key file holding SYS_ENCRYPTOR.
void make_key_file() {
  std::string file_key = key_setting(encry_file_key, "encry_file_key", ENCRY_FILE_KEY_LEN);
  std::string sys_key = key_setting(def_encry_key, "def_encry_key", ENCRY_SYS_KEY_LEN);
  make_missing_keys(file_key, sys_key);
  MutexLock l(encry.op_lock);
  set_file_stream(file_key);
  explicit_bzero(file_key.data(), file_key.size());
  fill_entry(1, SYS_ENCRYPTOR_NAME, (int)strlen(SYS_ENCRYPTOR_NAME), sys_key.data(), (int)sys_key.size());
  explicit_bzero(sys_key.data(), sys_key.size());
  try {
    save_key_file(1);
  } catch (...) {
    clear_entry(1);
    throw;
  }
  publish_entry(1);
}

bool read_all(int fd, std::string &data) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || (size_t)st.st_size > KEY_FILE_MAX) return false;
  data.assign((size_t)st.st_size, '\0');
  return data.empty() || file_read_full(fd, data.data(), data.size(), 0);
}

}  // namespace

void save_key_file(int cnt) {
  if (!encry.fstream_set) zm_raise(ERROR, ERR_DISK_SPACE);
  std::string data = build_content(cnt);
  scramble((uint8_t *)data.data(), data.size());
  std::string path = cata_os_path(ENCRY_FILE_NAME);
  try {
    replace_key_file(path, data);
  } catch (...) {
    explicit_bzero(data.data(), data.size());
    throw;
  }
  explicit_bzero(data.data(), data.size());
}

void save_encryptors() {
  MutexLock l(encry.op_lock);
  save_key_file(encry.cnt.load(std::memory_order_relaxed));
}

void encrypt_fbuff(uint8_t *buf, int len) {
  MutexLock l(encry.op_lock);
  if (len > 0) scramble(buf, (size_t)len);
}

void load_encryptors() {
  std::string path = cata_os_path(ENCRY_FILE_NAME);
  int fd = open_noatime(path.c_str(), O_RDWR);
  if (fd < 0) {
    int err = errno;
    if (err != ENOENT) {
      start_event("Key file %s cannot be opened (%s): the start stops and the file is left as it is.",
                  ENCRY_FILE_NAME, strerror(err));
      zm_raise(ERROR, ERR_OPEN_FILE, ENCRY_FILE_NAME);
    }
    if (database_exists()) {
      start_event("Key file %s is missing from an existing database: the start stops; put the file back.",
                  ENCRY_FILE_NAME);
      zm_raise(ERROR, ERR_OPEN_FILE, ENCRY_FILE_NAME);
    }
    make_key_file();
    return;
  }
  std::string data;
  bool read_ok = read_all(fd, data);
  close(fd);
  if (!read_ok) {
    start_event("Key file %s cannot be read: the start stops and the file is left as it is.", ENCRY_FILE_NAME);
    zm_raise(ERROR, ERR_OPEN_FILE, ENCRY_FILE_NAME);
  }
  std::string file_key = key_setting(encry_file_key, "encry_file_key", ENCRY_FILE_KEY_LEN);
  if (file_key.empty()) {
    start_event("Key file %s exists but setting %s is empty: the start stops.", ENCRY_FILE_NAME, "encry_file_key");
    zm_raise(ERROR, ERR_BAD_SETTING);
  }
  MutexLock l(encry.op_lock);
  set_file_stream(file_key);
  explicit_bzero(file_key.data(), file_key.size());
  scramble((uint8_t *)data.data(), data.size());
  std::vector<Parsed> ents(ENCRY_MAX_ID + 1);
  int cnt = 0;
  bool ok = parse_content((const uint8_t *)data.data(), data.size(), &cnt, ents.data());
  if (ok) {
    for (int id = 1; id <= cnt; ++id) {
      const Parsed &e = ents[id];
      // An entry known already never changes.
      if (e.name_len == 0 || ready_entry(id)) continue;
      fill_entry(id, (const char *)e.name, e.name_len, (const char *)e.key, e.key_len);
      publish_entry(id);
    }
    if (encry.cnt.load(std::memory_order_relaxed) < cnt) encry.cnt.store(cnt, std::memory_order_release);
  }
  explicit_bzero(data.data(), data.size());
  if (!ok) {
    start_event("Key file %s is damaged or was written with another %s: the start stops and the file is left "
                "as it is.",
                ENCRY_FILE_NAME, "encry_file_key");
    zm_raise(ERROR, ERR_FILE_FORMAT);
  }
}
