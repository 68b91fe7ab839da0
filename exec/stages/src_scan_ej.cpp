// The text-file, virtual-table, remote-table and collection stages (see
// src_scan_ej.h).
#include "exec/stages/src_scan_ej.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/systab/sys_defs.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan/link_session.h"
#include "exec/scan/vtab_rows.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "runtime/path_map.h"
#include "text/charset.h"

namespace {

// Produces rows from sources outside the heap: a delimited text file, a virtual table, a remote
// query and an in-memory collection. Each execute makes one row at a time current on the thread,
// as a Record in cur_rec or an image in cur_row, and calls put_row, which filters, projects and
// sends it at once. The streams are ended after the last row, also when the source gave none.
// Sources are held in members where a failure could leave them open, and clear then closes them
// and takes the thread's record slot off memory about to go.
char *src_dup_str(const char *s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }

// Copies by length, because a separator may contain a zero byte, and adds a terminator. With n at
// 0 the source is not read and may be null.
char *src_dup_bytes(const char *s, int32_t n) {
  auto *d = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
  if (n > 0) memcpy(d, s, (size_t)n);
  d[n > 0 ? n : 0] = 0;
  return d;
}

void src_publish_rec(Record *r) {
  ExecThd *ex = exec_thd();
  ex->cur_rec = r;
  // Emptied so that a row image left from before is not current beside the record.
  ex->cur_row = nullptr;
}

}  // namespace

// --- Row output ------------------------------------------------------------------

bool SrcScanEj::put_row(char *frame) {
  if (!ej_filter_passes(filter, frame)) return false;
  for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &out_cells[i], frame);
  // The image belongs to row_cell and is replaced when the next row is built, so it must be sent
  // before put_row returns.
  const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
  EjInRows rows;
  rows.ex->in_row1 = rows.ex->in_row2 = img;
  eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
  return true;
}

void SrcScanEj::debug_line(int rows) {
  debug_sent("execute", rows);
}

// --- Text file -------------------------------------------------------------------

TextScanEj::TextScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                       uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                       Eval **keys, int out_num, Eval **outs, Eval *filter, const TextTable *t)
    : SrcScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
                out_num, outs, filter, EJ_TEXTSCAN) {
  // The match state lives in one byte per matched length.
  if (t->rec_sep_len < 1 || t->rec_sep_len > TEXT_SEP_MAX) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The plain copy brings over the scalar fields; the caller's pointers for path, separators,
  // format, name and columns are then replaced with own copies.
  table = *t;
  table.path = src_dup_str(t->path ? t->path : "");
  table.rec_sep = src_dup_bytes(t->rec_sep, t->rec_sep_len);
  // A missing column separator becomes length 0, which makes proc_row_str put the whole line in
  // the first column.
  table.col_sep_len = t->col_sep && t->col_sep_len > 0 ? t->col_sep_len : 0;
  table.col_sep = src_dup_bytes(t->col_sep, table.col_sep_len);
  table.date_fmt = src_dup_str(t->date_fmt);
  table.name = src_dup_str(t->name);
  col_num = t->col_num > 0 ? t->col_num : 0;
  auto *cols = (TextCol *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TextCol) * (col_num ? col_num : 1)));
  if (col_num) memcpy(cols, t->cols, sizeof(TextCol) * col_num);
  table.cols = cols;
  cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (col_num ? col_num : 1)));
  // The record is laid over the cells array, so each line refills the same cells and needs no new
  // record.
  rec = Record((uint16_t)col_num, cells);
  preproc_nomatch_skips();
}

void TextScanEj::preproc_nomatch_skips() {
  // On a mismatch after m matched bytes the match falls back to m - shift[m]
  // (the longest proper border of the matched prefix).
  const char *s = table.rec_sep;
  int l = table.rec_sep_len;
  shift[0] = 0;
  shift[1] = 1;
  // Finds the smallest shift that lines the matched prefix up with itself. For the separator
  // "aab", after "aa" the shift is 1, so one matched byte is kept.
  for (int j = 2; j < l; ++j) {
    int k = 1;
    while (k < j && memcmp(s, s + k, (size_t)(j - k)) != 0) ++k;
    shift[j] = (uint8_t)k;
  }
}

void TextScanEj::execute(char *frame) {
  // Only a relative path without parent steps is accepted; an empty one is refused too.
  if (!table.path[0] || table.path[0] == '/' || has_dotdot(table.path)) zm_raise(ERROR, 885, table.path);
  // A file that cannot be opened gives no rows and no error; the streams are still ended below.
  file = fopen(table.path, "rb");
  int sent = 0;
  if (file) {
    unsigned char bom[3];
    size_t got = fread(bom, 1, 3, file);
    // Only a complete UTF-8 byte order mark is skipped. Otherwise reading restarts at the first
    // byte; rewind also clears the end-of-file state that a file shorter than three bytes has set.
    if (!(got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)) rewind(file);
    while (next_row())
      if (put_row(frame)) ++sent;
    fclose(file);
    file = nullptr;
  }
  end_eject();
  debug_line(sent);
}

// Reads bytes into line until the row separator is complete or the file ends, then has the line
// split into cells. The separator is matched as bytes arrive, with m counting how many of its
// bytes are matched, so the file is not read backwards.
bool TextScanEj::next_row() {
  const char *sep = table.rec_sep;
  int l = table.rec_sep_len;
  uint32_t n = 0;
  int m = 0;
  for (;;) {
    int c = getc(file);
    if (c == EOF) {
      if (ferror(file)) zm_raise(ERROR, 885, table.path);
      // The last line needs no row separator; nothing after the last one
      // is no line.
      if (n == 0) return false;
      break;
    }
    // Keeps room for this byte and the terminator. The buffer starts at 256 bytes and doubles when
    // n reaches 255, so writing line[len] below stays inside it.
    if (n + 1 >= line_cap) {
      uint32_t cap = line_cap ? line_cap * 2 : 256;
      line = (char *)(line ? mc_realloc(mc_owner(line), line, cap) : mc_alloc(curr_mem(), cap));
      line_cap = cap;
    }
    char b = (char)c;
    line[n++] = b;
    if (b == sep[m]) {
      if (++m == l) break;
      continue;
    }
    // Falls back to shorter matches without rereading. With separator "aab" and input "aaab", the
    // third "a" drops m from 2 to 1 and matches again to 2; the "b" then completes it, leaving the
    // line "a".
    while (m > 0) {
      m -= shift[m];
      if (b == sep[m]) {
        ++m;
        break;
      }
    }
    if (m == l) break;
  }
  // Only a complete separator is cut off. If the separator is CR LF and the file ends in "ab" and
  // CR, the CR stays and the line has 3 bytes.
  int len = (int)n - (m == l ? l : 0);
  line[len] = 0;
  proc_row_str(line, len);
  return true;
}

bool TextScanEj::proc_row_str(char *text, int len) {
  // The previous line's values go first, as a line with too few fields does not reach the last
  // cells.
  for (int j = 0; j < col_num; ++j) var_release(&cells[j]);
  char *p = text, *end = text + len;
  int w = table.col_sep_len;
  bool found = false;
  for (int j = 0; j < col_num; ++j) {
    char *f = w > 0 ? (char *)memchr(p, table.col_sep[0], (size_t)(end - p)) : nullptr;
    str2var(table.cols[j].type_id, table.cols[j].prec, p, f ? f : end, table.cs, &cells[j], table.date_fmt);
    // The last field has been stored. For the line "1,2" and three columns, the third cell is not
    // set.
    if (!f) break;
    found = true;
    // Held at end, so that a separator at the very end of the line yields an empty next field and
    // p does not run past the text.
    p = end - f > w ? f + w : end;
  }
  src_publish_rec(&rec);
  return found;
}

void TextScanEj::clear(char *frame) {
  DataEj::clear(frame);
  if (file) fclose(file);
  file = nullptr;
  for (int j = 0; j < col_num; ++j) var_release(&cells[j]);
  if (line) mc_free(mc_owner(line), line);
  line = nullptr;
  line_cap = 0;
  ExecThd *ex = curr_thd ? exec_thd() : nullptr;
  // rec is part of this stage, so the thread must not keep pointing at it once the stage is
  // cleared.
  if (ex && ex->cur_rec == &rec) ex->cur_rec = nullptr;
}

// --- Virtual table ---------------------------------------------------------------

VTScanEj::VTScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                   uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                   Eval **keys, int out_num, Eval **outs, Eval *filter, int id)
    : SrcScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
                out_num, outs, filter, EJ_VTSCAN),
      vtab_id(id) {}

void VTScanEj::execute(char *frame) {
  // The makers size their rows by the table's column count.
  int32_t cols = 0;
  // An id that matches no table definition leaves the count at 0.
  for (int i = 0; i < SYS_TAB_NUM; ++i)
    if (const SysTabDef *d = sys_tab_def(i); d && d->table_id == vtab_id) cols = d->col_num;
  VtRows rows{};
  // Frees the rows on every way out, including an exception from put_row.
  struct Free {
    VtRows *r;
    ~Free() { vt_rows_free(r); }
  } fr{&rows};
  make_vtab_rows(curr_mem(), vtab_id, cols, &rows);
  ExecThd *ex = exec_thd();
  int sent = 0;
  for (int32_t i = 0; i < rows.num; ++i) {
    ex->cur_row = (const uint8_t *)rows.rows[i];
    ex->cur_rec = nullptr;
    if (put_row(frame)) ++sent;
    ex->cur_row = nullptr;
  }
  end_eject();
  debug_line(sent);
}

// --- Remote table ----------------------------------------------------------------

std::string rmt_select_text(const char *table) {
  // The limit applies to the name before its quotes are doubled. A null or empty name is refused.
  // The name a"b gives SELECT * FROM "a""b";
  size_t n = table ? strlen(table) : 0;
  if (n == 0 || n > (size_t)REMOTE_NAME_MAX) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Quoted with inner quotes doubled: the name cannot end the identifier
  // and carry statement text of its own.
  std::string q = "SELECT * FROM \"";
  for (const char *p = table; *p; ++p) {
    if (*p == '"') q += '"';
    q += *p;
  }
  return q + "\";";
}

// Host, database, user and password become empty strings when null. Table, statement and character
// set stay null, since execute and rmt_select_text test them for it.
RmtScanEj::RmtScanEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, const char *host, int port, const char *db,
                     const char *tab, const char *user, const char *password, const char *sql, const char *charset,
                     int kind)
    : SrcScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
                out_num, outs, filter, EJ_RMTSCAN),
      link_host(src_dup_str(host ? host : "")),
      link_port((uint16_t)port),
      link_db(src_dup_str(db ? db : "")),
      link_table(src_dup_str(tab)),
      link_user(src_dup_str(user ? user : "")),
      link_password(src_dup_str(password ? password : "")),
      link_sql(src_dup_str(sql)),
      link_charset(src_dup_str(charset)),
      link_kind(kind) {}

void RmtScanEj::execute(char *frame) {
  int sent = 0;
  // For a kind other than these two nothing is opened, result stays null, and the stage ends its
  // streams without a row.
  if (link_kind == LINK_KIND_ZAMO || link_kind == LINK_KIND_ORACLE) {
    // The text is checked before anything is opened.
    std::string text = link_sql ? std::string(link_sql) : rmt_select_text(link_table);
    session = new_link_session(link_kind);
    // A character set named for the link is tried first; without one, or when it does not load,
    // the client's is used.
    const CharSet *cs = link_charset && link_charset[0] ? load_charset(link_charset) : nullptr;
    if (!cs && curr_thd) cs = curr_thd->client_cs;
    session->Login(link_host, link_host, link_port, link_db, link_user, link_password, cs);
    result = session->DirectExcute(text.c_str());
  }
  if (result) {
    ExecThd *ex = exec_thd();
    ex->cur_row = nullptr;
    while (Record *r = result->GetNextRecord()) {
      ex->cur_rec = r;
      ex->cur_row = nullptr;
      if (put_row(frame)) ++sent;
    }
    // The last record came from the result, so the slot is emptied before the result is deleted.
    ex->cur_rec = nullptr;
  }
  // The result was obtained from the session, so it goes first. Both pointers are set to null so
  // that clear does not delete them again.
  delete result;
  result = nullptr;
  delete session;
  session = nullptr;
  end_eject();
  debug_line(sent);
}

void RmtScanEj::clear(char *frame) {
  DataEj::clear(frame);
  // A result still present means execute was cut short, possibly with cur_rec on one of its
  // records.
  if (result) {
    ExecThd *ex = curr_thd ? exec_thd() : nullptr;
    if (ex) ex->cur_rec = nullptr;
  }
  delete result;
  result = nullptr;
  delete session;
  session = nullptr;
}

// --- Collection ------------------------------------------------------------------

FuncTEj::FuncTEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
                 int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys,
                 int out_num, Eval **outs, Eval *filter, void *c, bool comp)
    : SrcScanEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
                out_num, outs, filter, EJ_FUNCT),
      coll(c),
      composite(comp) {}

void FuncTEj::execute(char *frame) {
  int sent = 0;
  if (coll) {
    const ExecDoors &d = exec_doors();
    // All the entry points needed are checked before the first element is touched; object_members
    // is required only for composite elements.
    if (!d.coll_count || !d.coll_exists || !d.coll_elem || (composite && !d.object_members)) exec_door_closed();
    int32_t n = d.coll_count(coll);
    for (int32_t i = 1; i <= n; ++i) {
      if (!d.coll_exists(coll, i)) continue;
      var_release(&member);
      d.coll_elem(coll, i, &member);
      Record *row = &rec;
      // A simple element is a one-column row, and a NULL one still gives a row; a NULL composite
      // element is skipped below.
      if (!composite) {
        rec = Record(1, &member);
      } else {
        if (var_is_null(&member)) continue;
        if (!(member.len & VF_OBJECT)) exec_door_closed();
        int32_t k = d.object_members(member.data.ptr, fields, room);
        // The call returns the member count even when it exceeds room. The first object with 3
        // members meets room 0, gets an array of 3 and is read again; a later one with 2 members
        // reuses that array.
        if (k > room) {
          // Room for every member, then read them again.
          for (int32_t j = 0; j < room; ++j) var_release(&fields[j]);
          if (fields) mc_free(mc_owner(fields), fields);
          fields = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * k));
          room = k;
          k = d.object_members(member.data.ptr, fields, room);
        }
        if (k < 0)
          row = (Record *)member.data.ptr;  // a record value is the row itself
        else
          rec = Record((uint16_t)(k < room ? k : room), fields);
      }
      src_publish_rec(row);
      if (put_row(frame)) ++sent;
      // Emptied before the fields are released and the next element overwrites member, as the
      // record may lie over either.
      exec_thd()->cur_rec = nullptr;
      for (int32_t j = 0; j < room; ++j) var_release(&fields[j]);
    }
    var_release(&member);
  }
  end_eject();
  debug_line(sent);
}

void FuncTEj::clear(char *frame) {
  DataEj::clear(frame);
  ExecThd *ex = curr_thd ? exec_thd() : nullptr;
  // The record may be rec or, for a record value, the memory member points at. The test needs
  // member.data.ptr, so it comes before member is released.
  if (ex && ex->cur_rec && (ex->cur_rec == &rec || ex->cur_rec == member.data.ptr)) ex->cur_rec = nullptr;
  for (int32_t j = 0; j < room; ++j) var_release(&fields[j]);
  if (fields) mc_free(mc_owner(fields), fields);
  fields = nullptr;
  room = 0;
  var_release(&member);
  var_release(&held);
  // The collection is only let go of here, not freed through this pointer; a later execute would
  // find null and send no rows.
  coll = nullptr;
}
