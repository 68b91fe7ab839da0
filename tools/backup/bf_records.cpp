// Record routines of the container and the two entries that open every
// dump: the header and the attribute entry.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "text/md5.h"
#include "tools/backup/backup_file.h"

namespace {

// Longest string record a reader accepts: well above any DDL text or
// catalog value, far below what would exhaust memory on a bad length.
constexpr int32_t STR_MAX = 1 << 30;

// Values are turned into little-endian bytes by shifting, whatever the machine's byte order, and
// read back the same way. All bytes pass through the container's read_file and write_file, which
// apply compression and cipher unseen by these routines. Integers carry no tag, so a reader must
// ask for fields in the order and width in which they were written.
void put32(uint8_t *p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

}  // namespace

void bf_write_bytes(BackupFile *f, const void *p, int32_t n) {
  uint8_t head[5];
  head[0] = 'S';
  put32(head + 1, n);
  f->write_file(head, 5);
  if (n > 0) f->write_file(p, n);
}

void bf_write_str(BackupFile *f, const char *s) { bf_write_bytes(f, s, (int32_t)strlen(s)); }

void bf_write_i8(BackupFile *f, int64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = (uint8_t)((uint64_t)v >> (8 * i));
  f->write_file(b, 8);
}

void bf_write_i4(BackupFile *f, int32_t v) {
  uint8_t b[4];
  put32(b, v);
  f->write_file(b, 4);
}

int32_t bf_read_i4(BackupFile *f) {
  uint8_t b[4];
  // A short read looks the same to the caller as a stored 0.
  if (f->read_file(b, 4) != 4) return 0;
  return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                   (uint32_t)b[3] << 24);
}

int64_t bf_read_i8(BackupFile *f) {
  uint8_t b[8];
  if (f->read_file(b, 8) != 8) return 0;
  uint64_t v = 0;
  // Goes from the top byte down: the bytes 1, 2 and six zeros give 513.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return (int64_t)v;
}

char *bf_read_str(BackupFile *f, int32_t &len) {
  char tag = 0;
  if (f->read_file(&tag, 1) != 1 || tag != 'S') zm_raise(ERROR, ERR_DATA_FORMAT);
  int32_t n = bf_read_i4(f);
  if (n < 0 || n > STR_MAX) zm_raise(ERROR, ERR_DATA_FORMAT);
  char *s = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
  if (n > 0 && f->read_file(s, n) != n) {
    // Freed here because the caller never receives the pointer when the read fails.
    mc_free(mc_owner(s), s);
    zm_raise(ERROR, ERR_DATA_FORMAT);
  }
  s[n] = '\0';
  len = n;
  return s;
}

char *bf_read_str(BackupFile *f) {
  int32_t n;
  return bf_read_str(f, n);
}

void backup_write_header(BackupFile *f) {
  f->entry_begin(DUMP_HEADER_ENTRY);
  bf_write_str(f, DUMP_VERSION);
  f->entry_end();
}

void backup_write_file_attr(BackupFile *f, const char *password, int compress) {
  bool pw = password && *password;
  f->entry_begin(DUMP_ATTR_ENTRY);
  bf_write_i4(f, pw ? 1 : 0);
  if (pw) {
    uint8_t md5[MD5_DIGEST_LEN];
    str_md5(password, strlen(password), md5);
    bf_write_bytes(f, md5, MD5_DIGEST_LEN);
  }
  bf_write_i4(f, compress > 0 ? 1 : 0);
  f->entry_end();
  // The modes change only after entry_end, so this entry stays plain and a reader can learn from
  // it whether a password applies.
  if (pw) f->set_encrypt_mode(1, password, (int)strlen(password));
  if (compress > 0) f->set_compress_mode(compress);
}
