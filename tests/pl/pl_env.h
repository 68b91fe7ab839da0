// The procedural tests' environment: parse a routine's text, compile it
// as the catalog will (errors collected on the thread, raised ones
// caught), wrap the result in a Procedure and list it.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../sql/parse_util.h"
#include "base/err.h"
#include "base/setup.h"
#include "common/types_init.h"
#include "pl/compiler/compiler.h"
#include "pl/runtime/disasm.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/cata_door.h"

// The catalog's name rule for one scope.
class CapsScope {
 public:
  explicit CapsScope(uint8_t caps) : saved_(g_cata_caps) { g_cata_caps = caps; }
  ~CapsScope() { g_cata_caps = saved_; }
  CapsScope(const CapsScope &) = delete;
  CapsScope &operator=(const CapsScope &) = delete;

 private:
  uint8_t saved_;
};

// A catalog without tables, views or schemas: names the compiler looks up
// there are not found.
class NoCatalogScope {
 public:
  NoCatalogScope() : saved_(g_cata_door) {
    g_cata_door.open_table = [](int32_t, const char *, int, int32_t) -> CataTable * { return nullptr; };
    g_cata_door.get_schema_id = [](int32_t, const char *) -> int32_t { return 0; };
  }
  ~NoCatalogScope() { g_cata_door = saved_; }
  NoCatalogScope(const NoCatalogScope &) = delete;
  NoCatalogScope &operator=(const NoCatalogScope &) = delete;

 private:
  CataDoor saved_;
};

// The routine a statement defines: CREATE PROCEDURE/FUNCTION, or an
// anonymous block.
inline ProcDef *routine_of(Node *stmt) {
  if (is_a(stmt, T_CreProcedureStmt)) return (ProcDef *)((CreProcedureStmt *)stmt)->proc;
  return is_a(stmt, T_ProcDef) ? (ProcDef *)stmt : nullptr;
}

// The codes of the recorded compile errors, in order.
inline std::vector<int> error_codes(const std::vector<RecordedErr> &errors) {
  std::vector<int> v;
  for (const RecordedErr &e : errors) v.push_back(e.code);
  return v;
}

inline int code_of(int no) { return err_info_tab[no].code; }

struct Compiled {
  Compiler c{};
  ProcDef *def = nullptr;
  int raised = 0;                   // error number thrown by the compilation, 0 none
  std::vector<RecordedErr> errors;  // compile errors collected on the thread
};

// Compiles `def` (parsed from `text`), catching what it raises.
inline Compiled compile_def(ProcDef *def, const char *text) {
  Compiled r;
  r.def = def;
  clear_error();
  try {
    r.c = compile(nullptr, def, text);
  } catch (ZMEx &e) {
    r.raised = e.no;
  }
  r.errors = recorded_errors();
  return r;
}

// Parses and compiles the routine of `text`, which must parse cleanly;
// `decls` receives its declarations, which the compilation takes off the
// node.
inline Compiled compile_text(const char *text, std::vector<Node *> *decls = nullptr) {
  Node *stmt = parse_one(text);
  ProcDef *def = stmt ? routine_of(stmt) : nullptr;
  EXPECT_NE(def, nullptr) << text;
  if (!def) return Compiled{};
  if (decls)
    for (List *l = def->var_defs; l; l = l->next) decls->push_back((Node *)lfirst(l));
  return compile_def(def, text);
}

// A compilation's outcome: what it raised (0 for nothing) and the compile
// errors it recorded, as message numbers in order.
inline void expect_outcome(const Compiled &r, int raised, const std::vector<int> &errors) {
  EXPECT_EQ(r.raised, raised);
  std::vector<int> want;
  for (int no : errors) want.push_back(code_of(no));
  EXPECT_EQ(error_codes(r.errors), want);
}

// A runnable record over a finished compilation, as the catalog fills it.
inline Procedure make_proc(const Compiled &r) {
  Procedure p{};
  p.name = r.def ? r.def->name : nullptr;
  p.code = r.c.code;
  p.code_count = r.c.code_count;
  p.data = r.c.data;
  p.data_len = r.c.data_len;
  p.srcpos = r.c.src_map;
  p.n_srcpos = r.c.src_map_count;
  p.lvars = r.c.lvars;
  p.n_lvars = r.c.lvar_count;
  p.depends = r.c.depends;
  p.entry = 0;
  p.valid = 1;
  return p;
}

inline std::string listing_of(const Procedure &p) {
  char *text = nullptr;
  int32_t n = disassemble_proc(&p, &text);
  return std::string(text, (size_t)n);
}

// The code words of a compilation.
inline std::vector<int32_t> words_of(const Compiler &c) { return std::vector<int32_t>(c.code, c.code + c.code_count); }

// The listing's instruction lines as "index text", "; " between, from the
// first ADJ_SP (not itself listed) up to the first RET_NULL; with `whole`
// every line from that ADJ_SP on, ADJ_SP included. Pointers read {p}.
inline std::string code_lines(const std::string &listing, bool whole) {
  std::istringstream in(listing);
  std::string line, out;
  bool on = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!on && line.find("ADJ_SP") != std::string::npos) {
      on = true;
      if (!whole) continue;
    }
    if (!on || line.empty()) continue;
    if (!whole && line.find("RET_NULL") != std::string::npos) break;
    std::string ins = line.substr(line.find_first_not_of('\t'));
    size_t tab = ins.find('\t');
    if (tab != std::string::npos) ins.replace(tab, 1, " ");
    size_t p = ins.find("0x");
    if (p != std::string::npos) ins.replace(p, ins.find_first_not_of("0123456789abcdefx", p + 2) - p, "{p}");
    if (!out.empty()) out += "; ";
    out += ins;
  }
  return out;
}

// The instruction lines (code_lines, not whole) of a text that must
// compile cleanly; a raise or a recorded error fails the test and gives "".
inline std::string clean_code(const char *text) {
  Compiled r = compile_text(text);
  EXPECT_EQ(r.raised, 0) << text;
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].text) << ": " << text;
  if (r.raised != 0 || !r.errors.empty()) return "";
  return code_lines(listing_of(make_proc(r)), false);
}
