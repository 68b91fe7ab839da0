// SimpleBackupFile: entries, write buffer, LZ4 frames, the keystream, and
// the temporary copy that close_file renames into place.
#include "tools/backup/simple_backup_file.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "text/turing.h"

namespace {

// Keeps named entries one after another in a file, each led by its length, with optional LZ4
// frames and a keystream. To write, entry_begin appends a header, write_file gathers bytes in
// wbuf, write_unit compresses and then enciphers, and entry_end fills in the length. To read,
// first_entry, next_entry or to_entry choose an entry and read_file deciphers, then decompresses.
// They share fpos, the offset in the file, and cur_pos, the offset in the entry. Changes go to a
// temporary copy that is lost unless close_file is called.
constexpr int KS_TURNS = 10 * TURING_BLOCK;  // a keystream block serves ten times
constexpr int COPY_PIECE = 32768;            // entry moves and file copies
// 8 + 1 + 4 bytes, so the data of an entry named "ab" starts at offset 15.
constexpr int NAME_HEAD = 13;                // length word, 'S', name length

[[noreturn]] void io_fail() {
  zm_raise(ERROR, ERR_DISK_SPACE);
  __builtin_unreachable();
}

[[noreturn]] void bad_format() {
  zm_raise(ERROR, ERR_DATA_FORMAT);
  __builtin_unreachable();
}

// Shifting byte by byte keeps the file the same on machines of either byte order: 258 is stored as
// 2, 1 and six zeros.
void put_le64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint64_t get_le64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void put_le32(uint8_t *p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}
int32_t get_le32(const uint8_t *p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}

// Grows a top-memory buffer to at least `need` bytes (contents kept).
void grow(char *&buf, int32_t &cap, int64_t need) {
  if (need <= cap) return;
  // need is 64 bits wide so that a sum past INT32_MAX is caught here, before the narrowing to cap.
  if (need > INT32_MAX) bad_format();
  buf = (char *)top_mem_realloc(buf, (uint64_t)need);
  cap = (int32_t)need;
}

char *dup_top(const char *s) {
  size_t n = strlen(s);
  char *p = (char *)top_mem_alloc(n + 1);
  memcpy(p, s, n + 1);
  return p;
}

int open_noatime(const char *path, int flags, mode_t mode) {
  int fd = open(path, flags | O_NOATIME | O_CLOEXEC, mode);
  // O_NOATIME needs the file's owner; others open without it.
  if (fd < 0 && errno == EPERM) fd = open(path, flags | O_CLOEXEC, mode);
  return fd;
}

char *tmp_name(const char *path) {
  size_t n = strlen(path);
  char *t = (char *)top_mem_alloc(n + 5);
  memcpy(t, path, n);
  memcpy(t + n, ".tmp", 5);
  return t;
}

// The temporary copy beside `path`, locked so that two statements writing
// one path do not share it; a copy left by a crash is taken over.
int open_tmp(const char *tmp) {
  // No O_TRUNC: another statement may be writing this file, so it is emptied only once the lock is
  // held. The lock lasts until the descriptor is closed.
  int fd = open_noatime(tmp, O_RDWR | O_CREAT, 0660);
  if (fd < 0) return -1;
  // The mode bits are the file's whatever the umask.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0 || fchmod(fd, 0660) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes a rename durable. "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives the
// current directory.
void sync_dir_of(const char *path) {
  const char *slash = strrchr(path, '/');
  char dir[4096];
  if (!slash) {
    strcpy(dir, ".");
  } else {
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= sizeof dir) return;
    memcpy(dir, path, n);
    dir[n] = '\0';
  }
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) io_fail();
  int rc = fsync(d);
  close(d);
  if (rc != 0) io_fail();
}

}  // namespace

// Takes over the descriptor. tmp_path also tells which file fd is: set means the copy, null means
// the original, which ensure_copy replaces before the first change.
SimpleBackupFile::SimpleBackupFile(int fd_, const char *os_path, bool created)
    : fd(fd_), final_path(dup_top(os_path)) {
  wbuf = (char *)top_mem_alloc(WBUF_CAP);
  if (created) tmp_path = tmp_name(os_path);
}

SimpleBackupFile::~SimpleBackupFile() {
  if (!closed) {
    if (fd >= 0) close(fd);
    // Not closed: an error ended the writer; what it wrote is dropped.
    if (tmp_path) unlink(tmp_path);
  }
  top_mem_free(entry_name);
  top_mem_free(wbuf);
  top_mem_free(cipher);
  top_mem_free(zframe);
  top_mem_free(zin);
  top_mem_free(zout);
  top_mem_free(final_path);
  top_mem_free(tmp_path);
}

// Writes at fpos and advances it. The descriptor's own offset is never used, so assigning fpos is
// all that a seek takes.
void SimpleBackupFile::raw_write(const void *p, size_t n) {
  const char *c = (const char *)p;
  while (n > 0) {
    ssize_t w = pwrite(fd, c, n, (off_t)fpos);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) io_fail();
    c += w;
    n -= (size_t)w;
    fpos += (uint64_t)w;
  }
}

// A result below n means the end of the file, since errors raise; callers compare the count to
// notice a cut file.
int SimpleBackupFile::raw_read(void *p, size_t n) {
  char *c = (char *)p;
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, c + got, n - got, (off_t)fpos);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) io_fail();
    if (r == 0) break;
    got += (size_t)r;
    fpos += (uint64_t)r;
  }
  return (int)got;
}

void SimpleBackupFile::truncate_at(uint64_t len) {
  if (ftruncate(fd, (off_t)len) != 0) io_fail();
}

// The first change of an opened file goes to a copy beside it.
void SimpleBackupFile::ensure_copy() {
  if (tmp_path) return;
  char *tmp = tmp_name(final_path);
  int nfd = open_tmp(tmp);
  if (nfd < 0) {
    top_mem_free(tmp);
    io_fail();
  }
  char piece[COPY_PIECE];
  off_t off = 0;
  for (;;) {
    ssize_t r = pread(fd, piece, sizeof piece, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(nfd);
      unlink(tmp);
      top_mem_free(tmp);
      io_fail();
    }
    if (r == 0) break;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = pwrite(nfd, piece + done, (size_t)(r - done), off + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        close(nfd);
        unlink(tmp);
        top_mem_free(tmp);
        io_fail();
      }
      done += w;
    }
    off += r;
  }
  // The switch waits until the copy is complete, so a failed copy leaves the object on the
  // original. Entry offsets stay valid because the bytes are the same.
  close(fd);
  fd = nfd;
  tmp_path = tmp;
}

// XORs the buffer with the current block and makes a new block after ten turns. From ks_pos 300,
// 100 bytes use 40 from offset 300 and 60 from offset 0. ks_pos carries over between calls, so the
// reader may split the bytes differently from the writer.
void SimpleBackupFile::keystream(uint8_t *buf, int n) {
  // A run up to the end of the current 340-byte turn at a time.
  for (int i = 0; i < n;) {
    int at = ks_pos % TURING_BLOCK;
    int run = TURING_BLOCK - at < n - i ? TURING_BLOCK - at : n - i;
    const uint8_t *ks = cipher->buffer + at;
    for (int j = 0; j < run; ++j) buf[i + j] ^= ks[j];
    i += run;
    ks_pos += run;
    if (ks_pos == KS_TURNS) {
      turing_gen(cipher, cipher->buffer);
      ks_pos = 0;
    }
  }
}

// Starts the keystream again from the key. Writer and reader both do this for each entry, so one
// entry can be read without going through those before it.
void SimpleBackupFile::init_encryptor() {
  top_mem_free(cipher);
  cipher = (TuringCtx *)top_mem_alloc(sizeof(TuringCtx));
  memset(cipher, 0, sizeof(TuringCtx));
  turing_key(cipher, key, key_len);
  turing_IV(cipher, nullptr, 0);
  turing_gen(cipher, cipher->buffer);
  ks_pos = 0;
}

void SimpleBackupFile::encrypt(char *buf, int n) {
  if (encrypt_mode > 0 && cipher && n > 0) keystream((uint8_t *)buf, n);
}

// XOR with the same keystream undoes itself.
void SimpleBackupFile::decrypt(char *buf, int n) { encrypt(buf, n); }

// Only stores the mode and at most KEY_MAX bytes of the key. The cipher is built from them by the
// next entry_begin or move to an entry, so set this before either.
void SimpleBackupFile::set_encrypt_mode(int mode, const char *k, int klen) {
  encrypt_mode = mode;
  if (mode > 0) {
    key_len = klen < 0 ? 0 : (klen > KEY_MAX ? KEY_MAX : klen);
    memset(key, 0, sizeof key);
    if (key_len) memcpy(key, k, (size_t)key_len);
  }
}

void SimpleBackupFile::set_compress_mode(int mode) {
  compress_mode = mode;
  if (mode > 0) grow(zframe, zframe_cap, 8 + LZ4_compressBound(WBUF_CAP));
}

void SimpleBackupFile::entry_begin(const char *name) {
  ensure_copy();
  struct stat st;
  if (fstat(fd, &st) != 0) io_fail();
  // A new entry goes to the end of the file wherever reading stood. Its length word stays zero
  // until entry_end, which is how an entry never ended is recognised.
  entry_pos = fpos = (uint64_t)st.st_size;
  size_t n = strlen(name);
  if (n > INT32_MAX - NAME_HEAD) bad_format();
  uint8_t head[NAME_HEAD] = {};
  head[8] = 'S';
  put_le32(head + 9, (int32_t)n);
  raw_write(head, sizeof head);
  raw_write(name, n);
  entry_len = 0;
  data_pos = cur_pos = (int64_t)(fpos - entry_pos);
  wlen = 0;
  // Begun after the header has gone out through raw_write, so names can be read without the key.
  if (encrypt_mode > 0) init_encryptor();
}

// One frame (compressing) or the bytes themselves, enciphered in a copy.
void SimpleBackupFile::write_unit(const char *p, int n) {
  if (compress_mode > 0) {
    grow(zframe, zframe_cap, 8 + (int64_t)LZ4_compressBound(n));
    int c = LZ4_compress_default(p, zframe + 8, n, zframe_cap - 8);
    if (c <= 0) bad_format();
    // The head holds the compressed length, then the raw one: 1000 bytes that shrink to 300 give
    // 300 and 1000, and 308 bytes in the file. Head and body are enciphered as one run, in the
    // order read_file deciphers them.
    put_le32((uint8_t *)zframe, c);
    put_le32((uint8_t *)zframe + 4, n);
    encrypt(zframe, 8 + c);
    raw_write(zframe, (size_t)8 + (size_t)c);
  } else if (encrypt_mode > 0) {
    // The buffer's bytes are spent after a flush, so they can be enciphered in place.
    if (p == wbuf) {
      encrypt(wbuf, n);
      raw_write(wbuf, (size_t)n);
    } else {
      // The caller's bytes stay as they are: encipher a piece at a time.
      char piece[COPY_PIECE];
      for (int done = 0; done < n;) {
        int k = n - done < COPY_PIECE ? n - done : COPY_PIECE;
        memcpy(piece, p + done, (size_t)k);
        encrypt(piece, k);
        raw_write(piece, (size_t)k);
        done += k;
      }
    }
  } else {
    raw_write(p, (size_t)n);
  }
}

void SimpleBackupFile::flush() {
  if (wlen == 0) return;
  int n = wlen;
  // Reset before the write: if write_unit raises, a later flush must not send bytes that may
  // already be enciphered.
  wlen = 0;
  write_unit(wbuf, n);
}

int SimpleBackupFile::write_file(const void *buf, int n) {
  if (n <= 0) return n;
  cur_pos += n;
  // With wcap 65536 and 60000 bytes held, 10000 more cause a flush and are then buffered, while
  // 40000 go out directly as a unit of their own. Order is kept because the flush comes first.
  if (wlen + n <= wcap) {
    memcpy(wbuf + wlen, buf, (size_t)n);
    wlen += n;
    return n;
  }
  flush();
  if (n <= wcap / 2) {
    memcpy(wbuf, buf, (size_t)n);
    wlen = n;
  } else {
    write_unit((const char *)buf, n);
  }
  return n;
}

int64_t SimpleBackupFile::entry_end() {
  flush();
  uint64_t p = fpos;
  uint8_t w[8];
  // The length counts from its own word, so next_entry can add it to entry_pos: a 4-byte name and
  // 100 stored bytes give 117. fpos goes back for this one write and then returns to the end.
  put_le64(w, p - entry_pos);
  fpos = entry_pos;
  raw_write(w, 8);
  fpos = p;
  entry_len = cur_pos = (int64_t)(p - entry_pos);
  return entry_len;
}

// Reads the name after the length word at entry_pos (fpos is just past it).
void SimpleBackupFile::read_name() {
  top_mem_free(entry_name);
  entry_name = nullptr;
  uint8_t tag = 0;
  if (raw_read(&tag, 1) == 1 && tag == 'S') {
    uint8_t lb[4];
    int32_t n = raw_read(lb, 4) == 4 ? get_le32(lb) : 0;
    // The name must fit inside its entry. An entry never ended has length 0 and gives nothing to
    // check against.
    if (n < 0 || (entry_len > 0 && NAME_HEAD + (int64_t)n > entry_len)) bad_format();
    entry_name = (char *)top_mem_alloc((uint64_t)n + 1);
    if (raw_read(entry_name, (size_t)n) != n) bad_format();
    entry_name[n] = '\0';
  } else {
    // Without the 'S' tag the entry has no name, and its data start right after the length word.
    fpos = entry_pos + 8;
  }
  data_pos = cur_pos = (int64_t)(fpos - entry_pos);
}

// Bytes still unpacked from the previous entry are dropped, or read_file would hand them out as
// part of this one.
void SimpleBackupFile::end_of_entry_state() {
  if (encrypt_mode > 0) init_encryptor();
  zout_pos = zout_len = 0;
}

const char *SimpleBackupFile::first_entry() {
  flush();
  entry_pos = fpos = 0;
  uint8_t w[8];
  entry_len = raw_read(w, 8) == 8 ? (int64_t)get_le64(w) : 0;
  // A length includes its own 8 bytes, so 1 to 7 and negative values are damage.
  if (entry_len != 0 && entry_len < 8) bad_format();
  if (entry_len == 0) {
    top_mem_free(entry_name);
    entry_name = nullptr;
    // An entry begun and never ended still shows its name; an empty file
    // has none.
    if (fpos == 8) read_name();
    return entry_name;
  }
  read_name();
  // Same state as next_entry gives, so a caller may read any entry alike.
  end_of_entry_state();
  return entry_name;
}

const char *SimpleBackupFile::next_entry() {
  flush();
  entry_pos += (uint64_t)entry_len;
  fpos = entry_pos;
  uint8_t w[8];
  entry_len = raw_read(w, 8) == 8 ? (int64_t)get_le64(w) : 0;
  top_mem_free(entry_name);
  entry_name = nullptr;
  // Zero stands for the end of the file as well as for an entry never ended; the walk stops at
  // both.
  if (entry_len == 0) return nullptr;
  if (entry_len < 8) bad_format();
  read_name();
  end_of_entry_state();
  return entry_name;
}

// Folds ASCII letters only, whatever the locale. Names are equal only when both end together.
static bool name_eq_fold(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = (char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (char)(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

bool SimpleBackupFile::to_entry(const char *name) {
  const char *n = first_entry();
  while (n) {
    if (name_eq_fold(n, name)) return true;
    n = next_entry();
  }
  return false;
}

bool SimpleBackupFile::to_entry_begin() {
  cur_pos = data_pos;
  flush();
  fpos = entry_pos + (uint64_t)data_pos;
  return true;
}

bool SimpleBackupFile::to_entry_end() {
  if (entry_len <= 0) return false;
  flush();
  cur_pos = entry_len;
  fpos = entry_pos + (uint64_t)entry_len;
  return true;
}

int SimpleBackupFile::read_file(void *buf, int n) {
  char *out = (char *)buf;
  // A negative n steps backwards: it reads the bytes before cur_pos as stored and stays at their
  // start. With data_pos 20 and cur_pos 100, repeated calls with -30 read from 70, from 40, then
  // 20 bytes from 20, then return 0.
  if (n <= 0) {
    int64_t m = -(int64_t)n;
    int64_t from;
    if (cur_pos - m >= data_pos) {
      from = cur_pos - m;
    } else if (cur_pos > data_pos) {
      from = data_pos;
      m = cur_pos - data_pos;
    } else {
      return 0;
    }
    cur_pos = from;
    fpos = entry_pos + (uint64_t)from;
    int got = raw_read(out, (size_t)m);
    fpos = entry_pos + (uint64_t)from;
    return got;
  }
  if (compress_mode <= 0) {
    int64_t left = entry_len - cur_pos;
    // Bounded by the entry's length, so a read stops at its end instead of running into the next
    // entry.
    int want = left < n ? (int)(left > 0 ? left : 0) : n;
    int got = raw_read(out, (size_t)want);
    cur_pos += got;
    decrypt(out, got);
    return got;
  }
  int done = 0;
  if (zout_pos < zout_len) {
    int k = zout_len - zout_pos < n ? zout_len - zout_pos : n;
    memcpy(out, zout + zout_pos, (size_t)k);
    zout_pos += k;
    done = k;
  }
  while (done < n && cur_pos + 8 <= entry_len) {
    uint8_t head[8];
    if (raw_read(head, 8) != 8) bad_format();
    decrypt((char *)head, 8);
    int32_t clen = get_le32(head), rlen = get_le32(head + 4);
    // A frame cannot claim more than its entry holds, nor more raw bytes
    // than LZ4 can make of its compressed ones.
    if (clen <= 0 || rlen < 0 || clen > entry_len - cur_pos - 8 || rlen > LZ4_MAX_INPUT_SIZE ||
        (int64_t)rlen > (int64_t)clen * 255 + 16)
      bad_format();
    grow(zin, zin_cap, clen);
    if (raw_read(zin, (size_t)clen) != clen) bad_format();
    decrypt(zin, clen);
    cur_pos += 8 + (int64_t)clen;
    int want = n - done;
    // A frame larger than the request is unpacked into zout and the rest kept: asking for 100 of a
    // 250-byte frame leaves 150 for the next calls. Smaller frames go straight to the caller.
    if (rlen > want) {
      grow(zout, zout_cap, rlen);
      if (LZ4_decompress_safe(zin, zout, clen, rlen) != rlen) bad_format();
      memcpy(out + done, zout, (size_t)want);
      zout_pos = want;
      zout_len = rlen;
      return n;
    }
    if (LZ4_decompress_safe(zin, out + done, clen, rlen) != rlen) bad_format();
    done += rlen;
  }
  return done;
}

bool SimpleBackupFile::delete_entry(const char *name) {
  // An absent entry counts as deleted and no copy is made. Otherwise the later entries slide down
  // over it: removing 50 bytes at 200 from a 400-byte file moves 250 to 399 down to 200 and cuts
  // the file at 350.
  if (!to_entry(name)) return true;
  uint64_t at = entry_pos, len = (uint64_t)entry_len;
  ensure_copy();
  struct stat st;
  if (fstat(fd, &st) != 0) io_fail();
  uint64_t end = (uint64_t)st.st_size;
  uint64_t dst = at, src = at + len;
  char piece[COPY_PIECE];
  while (src < end) {
    uint8_t w[8];
    fpos = src;
    uint64_t elen = raw_read(w, 8) == 8 ? get_le64(w) : 0;
    // An entry never ended has no length to move it by: it runs to the end.
    if (elen == 0 || elen > end - src) elen = end - src;
    for (uint64_t moved = 0; moved < elen;) {
      size_t k = elen - moved < COPY_PIECE ? (size_t)(elen - moved) : COPY_PIECE;
      fpos = src + moved;
      if (raw_read(piece, k) != (int)k) io_fail();
      fpos = dst + moved;
      raw_write(piece, k);
      moved += k;
    }
    src += elen;
    dst += elen;
  }
  truncate_at(dst);
  top_mem_free(entry_name);
  entry_name = nullptr;
  // With position and length both zero, a following next_entry lands on the first entry.
  entry_pos = 0;
  entry_len = data_pos = cur_pos = 0;
  fpos = dst;
  return true;
}

void SimpleBackupFile::close_file() {
  if (closed) return;
  flush();
  if (tmp_path) {
    // The data must be durable before the name points at them. If either step fails, closed is
    // still false, so the destructor drops the copy and the old file stays.
    if (fsync(fd) != 0) io_fail();
    if (rename(tmp_path, final_path) != 0) io_fail();
    // The rename happened; from here nothing may unlink the new file.
    closed = true;
    close(fd);
    fd = -1;
    sync_dir_of(final_path);
  } else {
    closed = true;
    close(fd);
    fd = -1;
  }
  top_mem_free(entry_name);
  entry_name = nullptr;
}

// The final path is left alone until close_file. Null means that the copy could not be opened,
// locked or emptied; otherwise the caller owns the object.
SimpleBackupFile *create_simple_backup_os(const char *os_path) {
  char *tmp = tmp_name(os_path);
  int fd = open_tmp(tmp);
  top_mem_free(tmp);
  if (fd < 0) return nullptr;
  return new SimpleBackupFile(fd, os_path, true);
}

SimpleBackupFile *open_simple_backup_os(const char *os_path) {
  int fd = open_noatime(os_path, O_RDWR, 0);
  if (fd < 0) return nullptr;
  return new SimpleBackupFile(fd, os_path, false);
}

namespace {

// The parameter picks create or open, so the path conversion and its release are written once. A
// path that cannot be converted gives null, just like a failed open.
template <SimpleBackupFile *(*Open)(const char *)>
SimpleBackupFile *by_db_path(const char *path) {
  char *os = db_path_to_os_path(path);
  if (!os) return nullptr;
  SimpleBackupFile *f = Open(os);
  mc_free(mc_owner(os), os);
  return f;
}

}  // namespace

SimpleBackupFile *create_simple_backup_file(const char *path) {
  return by_db_path<create_simple_backup_os>(path);
}

SimpleBackupFile *open_simple_backup_file(const char *path) {
  return by_db_path<open_simple_backup_os>(path);
}
