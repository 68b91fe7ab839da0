/*
 * Turns an index definition into a key array and back into text, finds a table's index by id,
 * columns or key text, and renames columns inside stored key text. form_index builds the keys from
 * a parsed statement and parse_index_keys from catalog text; both end by mirroring them into plain
 * column and type arrays. Function keys and the dictionary loader are reached through the shared
 * hooks in g_if, which raise 245 until other layers fill them through set_idx_func_if.
 */
#include "catalog/table/idx_def.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table_mgr.h"
#include "types/ttype.h"

namespace {

// Level 3 always throws.
void not_ready() { zm_raise(3, 245); }

// The return after each not_ready only gives the lambda a value of its type; it is never reached.
IdxFuncIf defaults() {
  IdxFuncIf f{};
  f.parse_func_idx_elem = [](MemCtx *, Table *, const IdxElem &) -> IdxKey {
    not_ready();
    return {};
  };
  f.get_func_idx_type = [](Table *, const IdxElem &) -> TType * {
    not_ready();
    return nullptr;
  };
  f.func_key_text = [](const IdxKey &) -> char * {
    not_ready();
    return nullptr;
  };
  f.parse_func_key_text = [](MemCtx *, Table *, const char *) -> IdxKey {
    not_ready();
    return {};
  };
  f.load_vocable_table = [](const char *) -> void * {
    not_ready();
    return nullptr;
  };
  f.rename_func_key = [](const char *, const char *, const char *) -> char * {
    not_ready();
    return nullptr;
  };
  return f;
}

// No member is ever null: it starts from defaults and set_idx_func_if skips null members, so the
// hooks are called without a test.
IdxFuncIf g_if = defaults();

constexpr int MAX_KEY_WIDTH = 1024;

// A kind named in the statement wins. DEFAULT, or no kind, goes by the first element alone. A
// column that does not exist leaves tid at 0 and is not refused here; col_of raises 220 for it
// later. DEFAULT without elements matches none of the names below and raises 235.
int choose_kind(Table *tab, const IdxDefStmt &s) {
  const char *w = s.kind ? s.kind : "DEFAULT";
  if (strcasecmp(w, "DEFAULT") == 0 && s.elem_num > 0) {
    const IdxElem &e = s.elems[0];
    int tid = 0;
    if (e.func != nullptr) {
      TType *t = g_if.get_func_idx_type(tab, e);
      tid = t ? t->type_id : 0;
    } else {
      int no = get_field_no(tab, e.name);
      if (no >= 0) tid = tab->fields[no].type_id;
    }
    w = tid >= TID_GEOM && tid <= TID_POLYGON ? "RTREE" : "BTREE";
  }
  if (strcasecmp(w, "BTREE") == 0) return IDX_BTREE;
  if (strcasecmp(w, "RTREE") == 0) return IDX_RTREE;
  if (strcasecmp(w, "FULL_TEXT") == 0 || strcasecmp(w, "FULLTEXT") == 0) return IDX_FULLTEXT;
  if (strcasecmp(w, "BITMAP") == 0) return IDX_BITMAP;
  zm_raise(3, 235, w);
  return -1;
}

int col_of(Table *tab, const char *name) {
  int no = get_field_no(tab, name);
  if (no < 0) zm_raise(3, 220, name ? name : "");
  return no;
}

// A column can be such a key only if its type has a comparison function; otherwise 237 is raised.
void set_plain(Table *tab, IdxKey &k, int no) {
  const FieldInfo &f = tab->fields[no];
  k.field_no = no;
  k.type_id = f.type_id;
  k.cmp_func = f.type ? f.type->cmp_func : nullptr;
  if (k.cmp_func == nullptr) zm_raise(3, 237, f.name, f.type_id);
}

// Keeps the plain-column mirror that the catalog cursor reads.
void mirror_keys(Index *idx) {
  // One element more than key_num, so an index without keys still asks for a non-zero size.
  // key_num has to be final by now, as it sets both the size and the number of entries copied.
  idx->key_cols = (int32_t *)mc_alloc(idx->mem, (uint32_t)(sizeof(int32_t) * (size_t)(idx->key_num + 1)));
  idx->key_types = (uint8_t *)mc_alloc(idx->mem, (uint32_t)(idx->key_num + 1));
  for (int i = 0; i < idx->key_num; ++i) {
    idx->key_cols[i] = idx->keys[i].field_no;
    idx->key_types[i] = (uint8_t)idx->keys[i].type_id;
  }
}

void ensure_keys(Index *idx, int n) {
  // An array already there is kept whatever n is, so whoever set it must have made it large
  // enough. The zeroing matters: a null expr is what marks a plain column, and set_plain does not
  // write it.
  if (idx->keys == nullptr) idx->keys = (IdxKey *)mc_alloc0(idx->mem, (uint32_t)(sizeof(IdxKey) * (size_t)(n > 0 ? n : 1)));
}

// A name a"b becomes "a""b", which plain_entry turns back.
std::string quote_name(const char *s) {
  std::string q = "\"";
  for (; *s; ++s) {
    if (*s == '"') q += '"';
    q += *s;
  }
  return q + '"';
}

// by_keys applies this to whole key texts, so g_cata_caps decides there too whether case counts.
bool name_eq_rule(const char *a, const char *b) { return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

}  // namespace

void set_idx_func_if(const IdxFuncIf &f) {
  // A null member keeps what is there: the function keys and the
  // dictionary loader are filled by different layers.
  if (f.parse_func_idx_elem) g_if.parse_func_idx_elem = f.parse_func_idx_elem;
  if (f.get_func_idx_type) g_if.get_func_idx_type = f.get_func_idx_type;
  if (f.func_key_text) g_if.func_key_text = f.func_key_text;
  if (f.parse_func_key_text) g_if.parse_func_key_text = f.parse_func_key_text;
  if (f.load_vocable_table) g_if.load_vocable_table = f.load_vocable_table;
  if (f.rename_func_key) g_if.rename_func_key = f.rename_func_key;
}

void reset_idx_func_if() { g_if = defaults(); }

// The name is tested before the loader sees it: 128 characters pass, 129 raise 816, as do null and
// an empty name.
void *idx_load_vocable(const char *name) {
  // The name is a dictionary's file name inside the dictionary directory:
  // no path, no way out of it.
  if (name == nullptr || *name == 0 || strlen(name) > 128 || strpbrk(name, "/\\") != nullptr ||
      strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    zm_raise(3, 816, name ? name : "");
  void *v = g_if.load_vocable_table(name);
  if (v == nullptr) zm_raise(0, 0);  // the loader's own error
  return v;
}

// R-tree and full-text indexes take exactly one plain column; the other kinds take several
// entries, columns or functions. Fields are set as the checks go, so an error leaves idx partly
// filled.
void form_index(Table *tab, Index *idx, const IdxDefStmt &s) {
  idx->index_type = choose_kind(tab, s);
  ensure_keys(idx, s.elem_num);
  if (idx->index_type == IDX_RTREE) {
    if (s.elem_num != 1) zm_raise(3, 238);
    if (s.elems[0].func != nullptr) zm_raise(3, 1056);
    int no = col_of(tab, s.elems[0].name);
    const FieldInfo &f = tab->fields[no];
    if (f.type_id < TID_POLYGON) zm_raise(3, 288, f.type_name ? f.type_name : "", f.name);
    idx->keys[0].field_no = no;
    idx->key_num = 1;
  } else if (idx->index_type == IDX_FULLTEXT) {
    if (s.elem_num != 1) zm_raise(3, 290);
    if (s.elems[0].func != nullptr) zm_raise(3, 1057);
    int no = col_of(tab, s.elems[0].name);
    const FieldInfo &f = tab->fields[no];
    if (f.type_id != TID_CHAR && !f.is_lob) zm_raise(3, 289, f.type_name ? f.type_name : "", f.name);
    idx->keys[0].field_no = no;
    idx->keys[0].type_id = TID_CHAR;
    TType *it = get_sys_type("INTEGER");
    idx->keys[0].cmp_func = it ? it->cmp_func : nullptr;
    idx->key_num = 1;
    // Filters and lexers are not defined: every name loads nothing.
    idx->filter = nullptr;
    idx->lexer = nullptr;
    if (s.vocable != nullptr) idx->vocable = idx_load_vocable(s.vocable);
    idx->word_len = s.word_len;
    if (s.word_len == 0 && s.vocable == nullptr) zm_raise(3, 90);
    // 1 means on unless the column is a lob, a higher value means on for either, and 0 or less
    // means off.
    idx->enable_trans = s.enable_trans == 1 ? !f.is_lob : s.enable_trans > 0;
  } else {
    int width = 0;
    for (int i = 0; i < s.elem_num; ++i) {
      const IdxElem &e = s.elems[i];
      IdxKey &k = idx->keys[i];
      if (e.func != nullptr) {
        // The hook's result overwrites the whole key, which is why is_desc is set after it.
        k = g_if.parse_func_idx_elem(idx->mem, tab, e);
      } else {
        set_plain(tab, k, col_of(tab, e.name));
        const FieldInfo &f = tab->fields[k.field_no];
        // A TID_CHAR column counts its scale, another column 8, a function entry nothing. A scale
        // of 1000 with three other columns makes 1024 and passes; a fourth makes 1032 and raises
        // 917.
        width += f.type_id == TID_CHAR ? f.scale : 8;
      }
      k.is_desc = e.is_desc;
    }
    if (width > MAX_KEY_WIDTH) zm_raise(3, 917);
    // Only plain columns are compared with each other; function entries are not checked for
    // repeats.
    for (int i = 0; i < s.elem_num; ++i)
      for (int j = i + 1; j < s.elem_num; ++j)
        if (idx->keys[i].expr == nullptr && idx->keys[j].expr == nullptr &&
            idx->keys[i].field_no == idx->keys[j].field_no)
          zm_raise(3, 443, tab->fields[idx->keys[i].field_no].name);
    idx->key_num = s.elem_num;
  }
  idx->table = tab;
  mirror_keys(idx);
}

namespace {

// Entries split at commas outside names, string constants and
// parentheses (a function entry's constants may hold any of them).
std::vector<std::string> split_key_entries(const char *keys) {
  // The text "a,b",f(c,1) DESC gives two entries, "a,b" and f(c,1) DESC, since the other commas
  // lie inside quotes or parentheses.
  std::vector<std::string> ents;
  std::string cur;
  int depth = 0;
  char quote = 0;
  for (const char *p = keys ? keys : ""; *p; ++p) {
    char c = *p;
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && c == ',') {
      ents.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // A trailing comma adds no empty entry, but two commas in a row leave one between them. Null
  // text gives an empty list.
  if (!cur.empty()) ents.push_back(cur);
  return ents;
}

// One entry without blanks around it and its " DESC"; true when it had one.
bool trim_entry(std::string &e) {
  while (!e.empty() && e.front() == ' ') e.erase(0, 1);
  while (!e.empty() && e.back() == ' ') e.pop_back();
  // The entry must be longer than the suffix, so it is never cut down to nothing.
  bool desc = e.size() > 5 && strcasecmp(e.c_str() + e.size() - 5, " DESC") == 0;
  if (desc) e.resize(e.size() - 5);
  return desc;
}

// The column name of a plain entry (a quoted name alone, or a bare word);
// false for a function entry.
bool plain_entry(const std::string &e, std::string &name) {
  name.clear();
  if (e.size() >= 2 && e.front() == '"' && e.back() == '"') {
    for (size_t j = 1; j + 1 < e.size(); ++j) {
      if (e[j] == '"') {
        // An inner quote must be doubled, and the pair must end before the closing quote. The
        // entry "a""b" gives a"b, while "a" + "b" and "a"" are refused. On false name may hold a
        // part, so callers read it only on true.
        if (e[j + 1] != '"' || j + 2 >= e.size()) return false;
        ++j;
      }
      name += e[j];
    }
    return true;
  }
  if (e.find_first_of("(\" ") != std::string::npos) return false;
  name = e;
  return true;
}

}  // namespace

std::string rename_key_text(const char *keys, const char *o, const char *w) {
  std::string out;
  bool first = true;
  for (std::string e : split_key_entries(keys)) {
    bool desc = trim_entry(e);
    std::string name;
    if (!first) out += ',';
    first = false;
    if (plain_entry(e, name)) {
      // Plain names come out quoted even if they were bare words. With o = a and w = c, the text
      // a,"b" DESC becomes "c","b" DESC.
      out += quote_name(name_eq_rule(name.c_str(), o) ? w : name.c_str());
    } else {
      char *t = g_if.rename_func_key(e.c_str(), o, w);
      out += t;
      // The hook has to allocate its text from curr_mem(), as it is freed there.
      mc_free(curr_mem(), t);
    }
    if (desc) out += " DESC";
  }
  return out;
}

void parse_index_keys(Table *tab, Index *idx, const char *keys) {
  std::vector<std::string> ents = split_key_entries(keys);
  // FIELD_NUM of the row may announce more entries than the text holds.
  ensure_keys(idx, (int)ents.size() > idx->key_num ? (int)ents.size() : idx->key_num);
  // R-tree and full-text indexes use the first entry only. For B-tree and bitmap key_num stays as
  // the caller set it: with key_num 3 and two entries, three keys are allocated, so mirror_keys
  // stays inside the array.
  int n = idx->index_type == IDX_RTREE || idx->index_type == IDX_FULLTEXT ? 1 : (int)ents.size();
  for (int i = 0; i < (int)ents.size() && i < n; ++i) {
    std::string e = ents[i];
    bool desc = trim_entry(e);
    IdxKey &k = idx->keys[i];
    // A quoted name alone is a column; anything with a call is a function.
    std::string name;
    if (!plain_entry(e, name)) {
      k = g_if.parse_func_key_text(idx->mem, tab, e.c_str());
      k.is_desc = desc;
      continue;
    }
    int no = col_of(tab, name.c_str());
    k.field_no = no;
    k.is_desc = desc;
    // R-tree and full-text keys get just their column number here, so a column type without a
    // comparison function does not raise 237 for them.
    if (idx->index_type == IDX_BTREE || idx->index_type == IDX_BITMAP) set_plain(tab, k, no);
  }
  if (idx->index_type == IDX_RTREE) idx->key_num = 1;
  mirror_keys(idx);
}

char *index_key2str(const Index *idx) {
  std::string out;
  for (int i = 0; i < idx->key_num; ++i) {
    const IdxKey &k = idx->keys[i];
    if (i) out += ',';
    if (k.expr != nullptr)
      out += g_if.func_key_text(k);
    else
      out += quote_name(idx->table->fields[k.field_no].name);
    if (k.is_desc) out += " DESC";
  }
  // The caller frees this copy from curr_mem(), as by_keys does. idx->table must be set
  // beforehand, since plain names come from it; parse_index_keys does not set it.
  return mc_strdup(curr_mem(), out.c_str());
}

Index *find_index(Table *tab, int32_t index_id) {
  if (tab == nullptr) return nullptr;
  // A TAB_IOT table is matched against its iot_index alone; a type other than this and TAB_HEAP
  // gives null.
  if (tab->table_type == TAB_IOT)
    return tab->iot_index != nullptr && tab->iot_index->index_id == index_id ? tab->iot_index : nullptr;
  if (tab->table_type != TAB_HEAP) return nullptr;
  return get_index(tab, index_id);
}

// Picks the index with the most leading keys found in cols, whose order does not matter. For
// columns 2 and 5, an index on (5, 2, 7) counts 2 and one on (2, 9) counts 1, so the first is
// returned. A function key ends the count, a tie keeps the earlier index, and null comes back when
// no leading key is covered.
Index *find_index(Table *tab, const int32_t *cols, int32_t n) {
  // Here cols is not looked at, and the result may be null.
  if (tab->table_type != TAB_HEAP) return tab->iot_index;
  Index *best = nullptr;
  int best_n = 0;
  for (int i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || x->key_num < 1 || x->keys == nullptr || x->keys[0].expr != nullptr) continue;
    int m = 0;
    for (; m < x->key_num && x->keys[m].expr == nullptr; ++m) {
      bool in = false;
      for (int j = 0; j < n && !in; ++j) in = cols[j] == x->keys[m].field_no;
      if (!in) break;
    }
    if (m > best_n) {
      best_n = m;
      best = x;
    }
  }
  return best;
}

namespace {

// Compares text, not columns: keys must be written as index_key2str writes them, in the same order
// and with the same DESC marks, so "a","b" does not find an index on "b","a".
Index *by_keys(Table *tab, const char *keys, bool puk_only) {
  if (keys == nullptr) return nullptr;
  for (int i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || (puk_only && !x->is_primary && !x->is_unique)) continue;
    char *t = index_key2str(x);
    bool eq = name_eq_rule(t, keys);
    mc_free(curr_mem(), t);
    if (eq) return x;
  }
  return nullptr;
}

void parse_keys_into(Index *idx, const char *text, int32_t *num, int32_t **cols) {
  // Null or empty text leaves num and cols as they were. For other text idx->table must already be
  // set.
  if (text == nullptr || *text == 0) return;
  split_col_list(idx->table, idx->mem, text, num, cols);
}

}  // namespace

Index *find_index_by_keys(Table *tab, const char *keys) { return by_keys(tab, keys, false); }
Index *find_puk_index(Table *tab, const char *keys) { return by_keys(tab, keys, true); }

// Gives the position among the index's keys, not the column's number in the table. Function keys
// are skipped, so a column used only inside one gives -1.
int get_idx_field_no(const Index *idx, const char *name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < idx->key_num; ++i) {
    const IdxKey &k = idx->keys[i];
    if (k.expr != nullptr) continue;
    const char *n = idx->table->fields[k.field_no].name;
    if (n != nullptr && name_eq_rule(n, name)) return i;
  }
  return -1;
}

void parse_parti_keys(Index *idx, const char *text) { parse_keys_into(idx, text, &idx->parti_key_num, &idx->parti_keys); }
void parse_subparti_keys(Index *idx, const char *text) {
  parse_keys_into(idx, text, &idx->subparti_key_num, &idx->subparti_keys);
}

// The copy can be handed to set_idx_func_if later to put these hooks back; as none of them is
// null, each one is restored.
IdxFuncIf idx_func_if_now() {
  IdxFuncIf s{};
  s.parse_func_idx_elem = g_if.parse_func_idx_elem;
  s.get_func_idx_type = g_if.get_func_idx_type;
  s.func_key_text = g_if.func_key_text;
  s.parse_func_key_text = g_if.parse_func_key_text;
  s.load_vocable_table = g_if.load_vocable_table;
  s.rename_func_key = g_if.rename_func_key;
  return s;
}

IdxFuncIf idx_func_if_defaults() { return defaults(); }
