// TextScan and str2var (text_scan.h).
#include "exec/scan/text_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "exec/scan/vtab_rows.h"
#include "runtime/path_map.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/dt_core.h"
#include "types/numeric_type.h"
#include "types/str_int.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/ttype.h"
#include "types/var_strconv.h"
#include "types/zm_var.h"

// Serves the records of a text file as table rows. begin checks the path, opens the file and
// allocates a read buffer and one reusable record; next pulls records through next_row until one
// passes the filter, then evaluates the targets. next_row looks for the record separator byte by
// byte, cuts the text at the column separators and has str2var fill each cell. File, buffer and
// record belong to the frame's State and are released by stop, so stop has to run before clean,
// which frees just the cells.
const char LOG_REC_SEP[3] = {0x1E, '\r', '\n'};
const char LOG_COL_SEP[2] = {0x1F, '\t'};

const char *log_table_path(int32_t tab_id) {
  switch (tab_id) {
    case 131: return "./ZMLOG/ERROR.LOG";
    case 132: return "./ZMLOG/EVENT.LOG";
    case 133: return "./ZMLOG/TRACE.LOG";
    case 140: return "./ZMLOG/COMMAND.LOG";
    default: return nullptr;
  }
}

namespace {

constexpr int32_t READ_CHUNK = 64 * 1024;

// Takes an explicit length because separators need not end in a zero byte: LOG_REC_SEP is three
// bytes with none. The added terminator is not part of the length.
char *dup_bytes(MemCtx *mem, const char *s, int32_t n) {
  auto *d = (char *)mc_alloc(mem, (uint32_t)n + 1);
  if (n) memcpy(d, s, (size_t)n);
  d[n] = 0;
  return d;
}

// A relative path with no ".." component stays inside the data home.
bool path_in_home(const char *p) { return p && *p && p[0] != '/' && !has_dotdot(p); }

void empty_record(Record *rec) {
  for (int i = 0; i < rec->col_num; ++i) var_release(&rec->vals[i]);
}

}  // namespace

void str2var(int32_t type_id, int32_t prec, const char *start, const char *end, const CharSet *cs,
             ZMVar *v, const char *date_fmt) {
  if (start >= end) return var_set_null(v);
  int len = (int)(end - start);
  // The readers below take NUL-terminated text.
  char small[64];
  // Up to 63 bytes fit the stack array with their terminator; longer text gets a block that Free
  // gives back. Either way text is gone on return, so v must not point into it.
  char *text = len < (int)sizeof small ? small : (char *)mc_alloc(curr_mem(), (uint32_t)len + 1);
  memcpy(text, start, (size_t)len);
  text[len] = 0;
  struct Free {
    char *t, *small;
    ~Free() {
      if (t != small) mc_free(mc_owner(t), t);
    }
  } fr{text, small};
  switch (type_id) {
    case TID_BOOL: {
      // Other text, such as "yes" or "1", gives false, not NULL or an error.
      bool t = strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "T") == 0;
      return var_set_bool(v, t ? 1 : 0);
    }
    case TID_I1: return var_set_scalar<int8_t>(v, (int8_t)strtol(text, nullptr, 10));
    case TID_I2: return var_set_scalar<int16_t>(v, (int16_t)strtol(text, nullptr, 10));
    case TID_I4: return var_set_scalar<int32_t>(v, (int32_t)strtol(text, nullptr, 10));
    case TID_I8: {
      int st = 0;
      int64_t x = str2i8(text, len, &st);
      if (st == 2) zm_raise(ERROR, ERR_DATA_LEN);
      return var_set_scalar<int64_t>(v, x);
    }
    case TID_NUM: {
      Decimal d{};
      numeric_raise(str2numeric(text, len, &d, prec));
      return var_set_decimal(v, &d);
    }
    case TID_R4: return var_set_scalar<float>(v, (float)strtod(text, nullptr));
    case TID_R8: return var_set_scalar<double>(v, strtod(text, nullptr));
    case TID_DATE: return var_set_scalar<int32_t>(v, str2date(text, date_fmt, prec & 0xFF));
    case TID_TIME: return var_set_scalar<int32_t>(v, str2time(text, prec & 0xFF));
    case TID_DT: return var_set_scalar<int64_t>(v, str2dt(text, date_fmt, prec & 0xFF));
    case TID_D2S: return var_set_scalar<int64_t>(v, str2tlds(text, prec));
    case TID_CHAR:
    case TID_CLOB: {
      // Trimming comes before the character set conversion: "ab" followed by two spaces is stored
      // as "ab", while a field of three spaces keeps one.
      int n = len;
      while (n > 1 && (text[n - 1] == ' ' || text[n - 1] == 0)) --n;  // the first character stays
      const CharSet *sess = curr_thd ? curr_thd->client_cs : nullptr;
      if (cs && sess && cs != sess) return strconv(cs, sess, text, n, v);
      return SetData(v, text, (uint32_t)n);
    }
    case TID_BIN:
    case TID_BLOB: return SetData(v, text, (uint32_t)strnlen(text, (size_t)len));
    default: return var_set_null(v);
  }
}

// tab.cs stays the caller's pointer, so the character set must outlive the scan; the copied
// strings and columns need not.
TextScan::TextScan(MemCtx *mem, const TextTable *t, Eval **tgts, int32_t count, Eval *flt,
                   uint16_t step, uint8_t side) {
  tab = *t;
  tab.path = mc_strdup(mem, t->path);
  // The upper bound is the size of shift, which next_row indexes by the matched length; the lower
  // bound keeps sep[0] a real byte.
  tab.rec_sep_len = t->rec_sep_len < 1 ? 1 : (t->rec_sep_len > TEXT_SEP_MAX ? TEXT_SEP_MAX : t->rec_sep_len);
  tab.rec_sep = dup_bytes(mem, t->rec_sep, tab.rec_sep_len);
  tab.col_sep = dup_bytes(mem, t->col_sep, t->col_sep_len);
  if (t->date_fmt) tab.date_fmt = mc_strdup(mem, t->date_fmt);
  if (t->name) tab.name = mc_strdup(mem, t->name);
  auto *cols = (TextCol *)mc_alloc0(mem, (uint32_t)(sizeof(TextCol) * (t->col_num > 0 ? t->col_num : 1)));
  if (t->col_num > 0) memcpy(cols, t->cols, sizeof(TextCol) * t->col_num);
  tab.cols = cols;
  // Partial-match table of the record separator: on a mismatch after m
  // matched bytes, m drops by shift[m].
  const char *s = tab.rec_sep;
  int l = tab.rec_sep_len;
  shift[0] = 0;
  if (l > 1) shift[1] = 1;
  // shift[j] is the smallest k by which the first j bytes can move and still agree with
  // themselves. For "aab", shift[2] is 1: after "aa" another "a" leaves two bytes matched, so
  // "aaab" still ends a record. For 0x1E CR LF, shift[2] is 2 and matching starts over.
  for (int j = 2; j < l; ++j) {
    int k = 1;
    while (k < j && memcmp(s, s + k, (size_t)(j - k)) != 0) ++k;
    shift[j] = (uint8_t)k;
  }
  set_common(T_TextScan, tgts, count, flt, step, side, sizeof(State));
}

void TextScan::init(char *frame) {
  init_state(frame, sizeof(State));
  state<State>(frame)->fd = -1;
}

bool TextScan::begin(char *frame) {
  ScanHead *h = head(frame);
  h->rows = 0;
  if (const_filter_fails(frame)) return false;
  if (tab.tab_id) vtab_check_read(tab.tab_id);
  State *s = state<State>(frame);
  // A repeated begin would otherwise lose the old descriptor, record and buffer, as their fields
  // are overwritten below.
  if (s->open) stop(frame);
  if (!path_in_home(tab.path)) zm_raise(ERROR, 885, tab.path);
  int fd = open(tab.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) zm_raise(ERROR, 885, tab.path);
  s->fd = fd;
  s->open = 1;
  s->eof = 0;
  h->no_rows = 0;
  int n = tab.col_num > 0 ? tab.col_num : 1;
  // Header and cells share one block, so a single mc_free releases both.
  s->rec = (Record *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(ZMVar) * n));
  s->rec->kind = UDT_REC_TAG;
  s->rec->col_num = (uint16_t)tab.col_num;
  s->rec->vals = (ZMVar *)(s->rec + 1);
  s->buf = (char *)mc_alloc(curr_mem(), READ_CHUNK);
  s->buf_len = s->buf_pos = 0;
  // A UTF-8 byte-order mark before the first record is skipped.
  char bom[3];
  // pread leaves the file offset alone; the lseek below sets where reading starts. A file shorter
  // than three bytes has no mark and starts at 0.
  ssize_t got = pread(fd, bom, 3, 0);
  off_t start = got == 3 && (uint8_t)bom[0] == 0xEF && (uint8_t)bom[1] == 0xBB && (uint8_t)bom[2] == 0xBF ? 3 : 0;
  return lseek(fd, start, SEEK_SET) == start;
}

// Reads the next whole record, splits it into the column record and
// publishes it: 1, or 0 at the end of the file (a trailing part without
// its separator is no record yet).
int TextScan::next_row(char *frame) {
  State *s = state<State>(frame);
  if (head(frame)->no_rows || !s->open) return 0;
  const char *sep = tab.rec_sep;
  int l = tab.rec_sep_len;
  // The record is gathered in a growing block of the current context.
  int32_t cap = 256, len = 0;
  char *rec = (char *)mc_alloc(curr_mem(), (uint32_t)cap);
  struct Free {
    char **p;
    ~Free() { mc_free(mc_owner(*p), *p); }
  } fr{&rec};
  int m = 0;
  for (;;) {
    if (s->buf_pos == s->buf_len) {
      ssize_t got = read(s->fd, s->buf, READ_CHUNK);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Back to the record's start, so a record finished later (a log
        // being written) is read whole.
        lseek(s->fd, -(off_t)len, SEEK_CUR);
        return 0;
      }
      s->buf_len = (int32_t)got;
      s->buf_pos = 0;
    }
    char b = s->buf[s->buf_pos++];
    // Keeps room for a terminator: at len 255 the 256-byte block grows to 512. fr holds the
    // address of rec, so it frees the block even after a move.
    if (len + 1 >= cap) {
      cap *= 2;
      rec = (char *)mc_realloc(mc_owner(rec), rec, (uint32_t)cap);
    }
    rec[len++] = b;
    if (b == sep[m]) {
      if (++m == l) break;
      continue;
    }
    // The byte did not continue the match, so shorter prefixes are tried until one takes it or
    // none is left. Dropping straight to 0 would miss a separator that starts inside the failed
    // match.
    while (m > 0) {
      m -= shift[m];
      if (b == sep[m]) {
        ++m;
        break;
      }
    }
    if (m == l) break;
  }
  // The read-ahead past this record stays in the buffer; the file offset
  // is kept in step with what was consumed.
  len -= l;
  rec[len] = 0;
  Record *r = s->rec;
  // The previous row's values end here, so its targets must be evaluated before the next record is
  // read.
  empty_record(r);
  const char *p = rec, *end = rec + len;
  const char *cs = tab.col_sep;
  int w = tab.col_sep_len;
  // With two columns, the record "7", 0x1F, TAB, "up" gives "7" and then "up", the last field
  // running to the record's end. Too few fields stop the loop early; text beyond the last column
  // is ignored.
  for (int j = 0; j < tab.col_num; ++j) {
    const char *f = w > 0 ? (const char *)memmem(p, (size_t)(end - p), cs, (size_t)w) : nullptr;
    const char *fe = f ? f : end;
    str2var(tab.cols[j].type_id, tab.cols[j].prec, p, fe, tab.cs, &r->vals[j], tab.date_fmt);
    if (!f) break;
    p = f + w;
  }
  ExecThd *ex = exec_thd();
  ex->cur_rec = r;
  ex->cur_row = nullptr;
  return 1;
}

bool TextScan::next(char *frame) {
  ScanHead *h = head(frame);
  // Counts calls, including the one that finds the end, and not the records the filter rejects.
  ++h->rows;
  if (h->no_rows) return false;
  check_cancel(frame);
  while (next_row(frame)) {
    if (!filter_passes(frame)) continue;
    eval_targets(frame);
    return true;
  }
  release_cells(frame);
  return false;
}

void TextScan::stop(char *frame) {
  State *s = state<State>(frame);
  if (s->open) close(s->fd);
  s->open = 0;
  s->fd = -1;
  if (s->rec) {
    empty_record(s->rec);
    mc_free(mc_owner(s->rec), s->rec);
    s->rec = nullptr;
  }
  if (s->buf) {
    mc_free(mc_owner(s->buf), s->buf);
    s->buf = nullptr;
  }
  s->buf_len = s->buf_pos = 0;
  // The record has been freed above; a cur_rec left set would point to released memory.
  exec_thd()->cur_rec = nullptr;
}

void TextScan::clean(char *frame) { free_cells(frame); }
