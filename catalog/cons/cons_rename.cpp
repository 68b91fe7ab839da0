// Definition texts after a column rename (cons_rows.h).
#include <cstring>
#include <memory>
#include <string>

#include "base/err.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/cons/cons_load.h"
#include "catalog/cons/cons_rows.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"

namespace {

// The entry ends with a comma whatever follows; the callers take the last one off. With `o` = A
// and `w` = B, the name A is written as "B", with its quotes, and any other name goes back under
// its own spelling.
void append_name(std::string &out, const char *name, const char *o, const char *w) {
  const char *n = cata_name_eq(name, o) ? w : name;
  out += '"';
  for (const char *p = n; *p; ++p) out += *p == '"' ? std::string("\"\"") : std::string(1, *p);
  out += "\",";
}

// Names from `*pos` written into `out` up to and including the closing
// ")" (or the end); true when a ")" closed the list.
bool rewrite_list(const char *text, int *pos, std::string &out, const char *o, const char *w) {
  std::string buf;
  for (;;) {
    const char *t = next_token(text, pos, buf);
    if (t == nullptr) return false;
    if (strcmp(t, "(") == 0) {
      out += '(';
    } else if (strcmp(t, ")") == 0) {
      // The comma left by the last name must go before the ")", or the list would gain an empty
      // entry.
      if (!out.empty() && out.back() == ',') out.pop_back();
      out += ')';
      return true;
    } else if (t[0] == ' ') {
      // A key direction (" DESC") belongs to the name before it.
      if (!out.empty() && out.back() == ',') out.pop_back();
      // next_token stops a quoted name at its closing quote, so " DESC" arrives as a token of its
      // own. For "A" DESC the text "A", becomes "A" DESC, and the list can go on.
      out += t;
      out += ',';
    } else {
      append_name(out, t, o, w);
    }
  }
}

}  // namespace

// Serves both shapes of text. A foreign key ("A")("X") ends its first list at ")", and the
// remainder ("X") is copied untouched. A bare key list "A","B" DESC has no ")", so it runs to the
// end and only its trailing comma is dropped.
std::string replace_pk_str(const char *text, const char *o, const char *w) {
  std::string out;
  int pos = 0;
  if (rewrite_list(text, &pos, out, o, w)) {
    out += text + pos;
    return out;
  }
  if (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

std::string replace_fk_str(const char *text, const char *o, const char *w) {
  std::string buf;
  int pos = 0;
  // Past the child list, up to and including the parent list's "(".
  next_token(text, &pos, buf);
  for (;;) {
    const char *t = next_token(text, &pos, buf);
    // Without a second "(" there is no parent list to rewrite, and the text goes back as it came.
    if (t == nullptr) return text;
    if (strcmp(t, "(") == 0) break;
  }
  // The child list and the parent's "(" are copied byte for byte, so a child column that shares
  // the old name keeps it here.
  std::string out(text, (size_t)pos);
  if (!rewrite_list(text, &pos, out, o, w) && !out.empty() && out.back() == ',') out.pop_back();
  return out;
}

void update_cons_col_name(int32_t db, int32_t table_id, const char *o, const char *w) {
  Table *t = tab_rows::sys_tab("SYS_CONSTRAINTS");
  // A NOT NULL row's DEFINE is compared as one whole quoted name, so both names are first brought
  // into that form, inner quotes doubled.
  std::string q_old = "\"", q_new = "\"";
  for (const char *p = o; *p; ++p) q_old += *p == '"' ? std::string("\"\"") : std::string(1, *p);
  for (const char *p = w; *p; ++p) q_new += *p == '"' ? std::string("\"\"") : std::string(1, *p);
  q_old += '"';
  q_new += '"';
  auto rewrite = [&](CScan *cs, const std::string &define) {
    tab_rows::RowRec r(t);
    set_field_str(&r.rec, t, "DEFINE", define.c_str());
    cs->update(&r.rec);
  };
  {
    auto cs = tab_rows::scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, true);
    if (cs->begin())
      while (cs->next()) {
        tab_rows::FieldText d(get_field_str(cs.get(), "DEFINE"));
        switch (get_field_char(cs.get(), "CONS_TYPE")) {
          case 'C':
            // A check's text is an expression, not a name list, so the list rewriters here cannot
            // handle it.
            rewrite(cs.get(), cons_expr_if().rename_check_col(d.c_str(), o, w));
            break;
          case 'P':
          case 'U':
            // A unique function index's constraint carries its key text.
            rewrite(cs.get(), strchr(d.c_str(), '(') != nullptr ? rename_key_text(d.c_str(), o, w)
                                                              : replace_pk_str(d.c_str(), o, w));
            break;
          case 'F':
            rewrite(cs.get(), replace_pk_str(d.c_str(), o, w));
            break;
          case 'N':
            // Rows for the table's other columns do not match and are not written.
            if (cata_name_eq(d.c_str(), q_old.c_str())) rewrite(cs.get(), q_new);
            break;
          default:
            break;
        }
      }
  }
  // This second pass reaches the parent lists. A key of the table on itself is met by both scans:
  // renaming A to B turns ("A")("A") into ("B")("A") above and into ("B")("B") here.
  auto cs = tab_rows::scan(db, "SYS_CONSTRAINTS", "REF_TABLE_ID", table_id, true);
  if (cs->begin())
    while (cs->next()) {
      if (get_field_char(cs.get(), "CONS_TYPE") != 'F') continue;
      tab_rows::FieldText d(get_field_str(cs.get(), "DEFINE"));
      rewrite(cs.get(), replace_fk_str(d.c_str(), o, w));
    }
}
