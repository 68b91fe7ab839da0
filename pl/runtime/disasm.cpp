// The code listing (disasm.h). The text array has one entry per code
// word of the routine: the listing covers the whole code and never writes
// past it. An instruction without a listing line, and each table word
// without one, is marked with `kQuiet` so that a walk that meets it again
// stops there, as at a listed one (a JMP to itself ends the walk).
#include <cstdio>
#include <cstring>
#include <string>

#include "base/mem_ctx.h"
#include "base/str_format.h"
#include "base/xstring.h"
#include "pl/runtime/disasm.h"
#include "sql/nodes/list.h"
#include "text/pass_mask.h"
#include "types/decimal.h"

namespace {

char kQuietMark;
char *const kQuiet = &kQuietMark;

bool in_code(const Procedure *p, int64_t i) { return i >= 0 && i < p->code_count; }

// A length-prefixed text item, or "" when the offset leaves the area.
const char *data_text(const Procedure *p, int32_t off) {
  if (off < 0 || (int64_t)off + 4 > p->data_len) return "";
  int32_t len = item_len(p->data, off);
  if (len < 0 || (int64_t)off + 4 + len + 1 > p->data_len) return "";
  return item_text(p->data, off);
}

const char *sql_text(const Procedure *p, int32_t off) {
  if (off < 0 || (int64_t)off + SQL_ITEM_HEAD > p->data_len) return "";
  int32_t len = sql_item_len(p->data, off);
  if (len < 0 || (int64_t)off + SQL_ITEM_HEAD + len > p->data_len) return "";
  return sql_item_text(p->data, off);
}

void put_numeric(XString &out, const Procedure *p, int32_t off) {
  if (off < 0 || (int64_t)off + 4 > p->data_len) return;
  int32_t len = item_len(p->data, off);
  // A NUMERIC image holds 2 to 17 bytes.
  if (len < 2 || len > DEC_LEN || (int64_t)off + 4 + len > p->data_len) return;
  char buf[DEC_TEXT_MAX];
  numeric2str(item_text(p->data, off), len, buf);
  out += buf;
}

void put_pointer(XString &out, const void *ptr) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", ptr);
  out += buf;
}

// The text of a %s of instruction `op`: the s_no-th of its line, reading
// its words from *w on.
void put_string_arg(XString &out, const Procedure *p, int32_t op, int s_no, int32_t *w) {
  const int32_t *code = p->code;
  char buf[64];
  switch (op) {
    case OP_CONST_BOOL: {
      int32_t v = code[(*w)++];
      out += v > 0 ? "TRUE" : v == 0 ? "FALSE" : "UNKNOW";
      return;
    }
    case OP_CONST_F: {
      float f;
      memcpy(&f, code + (*w)++, sizeof f);
      snprintf(buf, sizeof buf, "%.6g", (double)f);
      out += buf;
      return;
    }
    case OP_CONST_D: {
      double d;
      uint64_t bits = get_word64(code, *w);
      *w += 2;
      memcpy(&d, &bits, sizeof d);
      snprintf(buf, sizeof buf, "%.16g", d);
      out += buf;
      return;
    }
    case OP_CONST_N: put_numeric(out, p, code[(*w)++]); return;
    case OP_CONST_CURSOR: {
      int32_t off = code[(*w)++];
      // An unnamed cursor (a FOR loop's) has -1 for its name.
      out += s_no == 0 ? (off < 0 ? "" : data_text(p, off)) : sql_text(p, off);
      return;
    }
    case OP_CONST_DML: out += sql_text(p, code[(*w)++]); return;
    case OP_CONST_UTFSTR: {
      // Statement texts run as dynamic SQL are shown as the command log
      // shows them: without the passwords they carry.
      std::string text = data_text(p, code[(*w)++]);
      mask_passwords(text);
      out += text.c_str();
      return;
    }
    case OP_CALL:
    case OP_PACK_CALL: {
      auto *callee = (const Procedure *)get_code_ptr(code, *w);
      *w += 2;
      out += callee == nullptr ? "(null)" : callee->name ? callee->name : "";
      return;
    }
    default: out += data_text(p, code[(*w)++]); return;
  }
}

// The listing line of the instruction at `at`, whose operands follow it.
char *instr_text(const Procedure *p, int32_t at) {
  const int32_t *code = p->code;
  int32_t op = code[at];
  int32_t w = at + 1;
  int s_no = 0;
  XString out;
  for (const char *f = op_info(op).text; *f; ++f) {
    if (*f != '%') {
      out += *f;
      continue;
    }
    ++f;
    if (*f == 'd') {
      out += code[w++];
    } else if (*f == 'l' && f[1] == 'd') {
      ++f;
      out += (int64_t)get_word64(code, w);
      w += 2;
    } else if (*f == 'p') {
      // The statement's record behind EXE_DML_REC and EXE_DML_BULK is the
      // runtime's; their words are the statement slot, FN and PN.
      if (op == OP_EXE_DML_REC || op == OP_EXE_DML_BULK) {
        put_pointer(out, nullptr);
      } else {
        put_pointer(out, get_code_ptr(code, w));
        w += 2;
      }
    } else if (*f == 's') {
      put_string_arg(out, p, op, s_no++, &w);
    }
  }
  return out.copy_out();
}

void set_text(char **texts, int32_t i, char *text) { texts[i] = text; }

void list_extab(const Procedure *p, int32_t x, char **texts) {
  const int32_t *code = p->code;
  if (!in_code(p, x) || texts[x]) return;
  int32_t n = code[x];
  if (n < 0 || !in_code(p, (int64_t)x + 2 * (int64_t)n)) return;
  set_text(texts, x, tstr_format("EXTAB: SIZE(%d)", n));
  for (int32_t i = 0; i < n; ++i) {
    set_text(texts, x + 1 + 2 * i, tstr_format("WHEN EX %d THEN %d", code[x + 1 + 2 * i], code[x + 2 + 2 * i]));
    set_text(texts, x + 2 + 2 * i, kQuiet);
  }
  for (int32_t i = 0; i < n; ++i) disassemble(p, code[x + 2 + 2 * i], texts);
}

void list_subtab(const Procedure *p, int32_t y, char **texts) {
  const int32_t *code = p->code;
  if (!in_code(p, y) || texts[y]) return;
  int32_t n = code[y];
  if (n < 0 || !in_code(p, (int64_t)y + 3 * (int64_t)n)) return;
  set_text(texts, y, tstr_format("SUBPROC_TAB: SIZE(%d)", n));
  for (int32_t i = 0; i < n; ++i) {
    set_text(texts, y + 2 + 3 * i, kQuiet);
    set_text(texts, y + 3 + 3 * i, kQuiet);
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t no = code[y + 1 + 3 * i], entry = code[y + 3 + 3 * i];
    const char *name = data_text(p, code[y + 2 + 3 * i]);
    set_text(texts, y + 1 + 3 * i, tstr_format("SUBPROC[%d]:%d %s", no, entry, name));
    disassemble_subproc(p, no, entry, name, texts);
  }
  if (n > 0) set_text(texts, y + 3 * n, tstr_format("SUBPROC_TAB: END\r\n"));
}

// The routine's header words and the tables they name.
void list_tables(const Procedure *p, int32_t entry, char **texts) {
  int32_t x = p->code[entry], y = p->code[entry + 1];
  if (x > 0) list_extab(p, x, texts);
  if (y > 0) list_subtab(p, y, texts);
}

char *invalid_text(const Procedure *p, const char *what) {
  return p->name ? tstr_format("\r\nProcedure %s: %s\r\n", p->name, what) : tstr_format("\r\nProcedure: %s\r\n", what);
}

int32_t hand_out(char *text, char **out) {
  *out = text;
  return (int32_t)strlen(text);
}

}  // namespace

void disassemble(const Procedure *proc, int32_t start, char **texts) {
  const int32_t *code = proc->code;
  int32_t i = start;
  while (in_code(proc, i) && texts[i] == nullptr) {
    int32_t op = code[i];
    const OpInfo &info = op_info(op);
    if (op == OP_END_CODE_SEGMENT) {
      set_text(texts, i, tstr_format("END_CODE_SEGMENT\r\n"));
      return;
    }
    // An instruction cut off by the end of the code is not read.
    if (!in_code(proc, (int64_t)i + info.words)) return;
    set_text(texts, i, info.text ? instr_text(proc, i) : kQuiet);
    if (op == OP_JUMP) {
      i = code[i + 1];
      continue;
    }
    if (op == OP_PUSH_FRAME && code[i + 1] != 0) list_extab(proc, code[i + 1], texts);
    i += 1 + info.words;
  }
}

void disassemble_subproc(const Procedure *proc, int32_t no, int32_t entry, const char *name, char **texts) {
  if (!in_code(proc, (int64_t)entry + 1) || texts[entry]) return;
  set_text(texts, entry, tstr_format("SUBPROC[%d]:%s", no, name ? name : ""));
  set_text(texts, entry + 1, kQuiet);
  disassemble(proc, entry + 2, texts);
  list_tables(proc, entry, texts);
}

int32_t disassemble_proc(const Procedure *proc, char **out) {
  if (!proc->valid) return hand_out(invalid_text(proc, "Invalid"), out);
  int32_t entry = proc->entry;
  if (!proc->code || !in_code(proc, (int64_t)entry + 1)) return hand_out(invalid_text(proc, "No code"), out);
  MemCtx *mem = curr_mem();
  auto **texts = (char **)mc_alloc0(mem, (uint32_t)(sizeof(char *) * (size_t)proc->code_count));
  texts[entry] = kQuiet;
  texts[entry + 1] = kQuiet;
  disassemble(proc, entry + 2, texts);
  list_tables(proc, entry, texts);

  XString s;
  s += "\r\nProcedure ";
  s += proc->name ? proc->name : "";
  s += " \r\nVarriables:\r\n";
  for (int32_t i = 0; i < proc->n_lvars; ++i) {
    const LVarEntry &v = proc->lvars[i];
    s += "\taddr:[";
    s += v.routine_no;
    s += ',';
    s += v.slot;
    s += "] tid:[";
    s += v.type_id;
    s += "] name:[";
    s += v.name ? v.name : "";
    s += "]\r\n";
  }
  s += "Codes:\r\n";
  for (int32_t i = 0; i < proc->code_count; ++i) {
    char *t = texts[i];
    if (t == nullptr || t == kQuiet) continue;
    s += '\t';
    s += i;
    s += '\t';
    s += t;
    s += "\r\n";
    mc_free(mc_owner(t), t);
  }
  mc_free(mem, texts);
  *out = s.copy_out();
  return (int32_t)s.length();
}

int32_t disassemble_package(const PLPackage *pack, char **out) {
  XString s;
  for (List *l = pack->members; l; l = l->next) {
    char *one = nullptr;
    int32_t n = disassemble_proc((const Procedure *)l->data.ptr, &one);
    s.append(one, (size_t)n);
    mc_free(mc_owner(one), one);
  }
  *out = s.copy_out();
  return (int32_t)s.length();
}
