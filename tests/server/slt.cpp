// Records of the .test files and the check of an answer (slt.h).
#include "server/slt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "text/md5.h"

namespace {

std::vector<std::string> split_words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Runs of white space become one blank; ends trimmed. A value of several
// lines (an EXPLAIN text) reads as one.
std::string squeeze(const std::string &s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

bool is_blank(const std::string &s) { return squeeze(s).empty(); }

[[noreturn]] void bad(int line, const std::string &why) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + why);
}

// Turns one value into the text a .test file spells. NULL and the empty string are settled first,
// so they read the same under every column letter; T values then pass through unchanged.
std::string render(const std::optional<std::string> &v, char type) {
  if (!v) return "NULL";
  if (v->empty()) return "(empty)";
  if (type == 'R' || type == 'I') {
    char *end = nullptr;
    double d = strtod(v->c_str(), &end);
    // Only text that strtod consumes to its end is reformatted. Under R, "2" becomes "2.000";
    // under I, "3.0" becomes "3" while "2.5" stays as it is. Text such as "12abc" stops at the a
    // and is returned untouched.
    if (end && *end == '\0') {
      char buf[64];
      if (type == 'R')
        snprintf(buf, sizeof buf, "%.3f", d);
      else if (d == (double)(long long)d)
        snprintf(buf, sizeof buf, "%lld", (long long)d);
      else
        return *v;
      return buf;
    }
  }
  return *v;
}

std::string hash_line(const std::vector<std::string> &values) {
  std::string all;
  for (const auto &v : values) all += v + "\n";
  uint8_t d[16];
  str_md5(all.data(), all.size(), d);
  // 32 hex digits and the terminator. Each snprintf writes two digits and a NUL that the next one
  // overwrites; the last starts at offset 30 and ends the string at hex[32].
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::to_string(values.size()) + " values hashing to " + hex;
}

std::string show(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += "  " + l + "\n";
  return s.empty() ? "  (nothing)\n" : s;
}

}  // namespace

std::vector<SltRecord> slt_parse(const std::string &text) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      // getline leaves the '\r' of a CRLF file in place, and the exact comparison with "----"
      // would then miss.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
  }
  std::vector<SltRecord> out;
  bool skip_next = false;
  size_t i = 0;
  // Gathers lines from `at` up to a blank line, the end of the text or, for a query, the "----"
  // line. It moves the caller's index but leaves it on the stopping line. Lines are joined with
  // their indentation kept, and a '#' line in here is part of the SQL, not a comment.
  auto body = [&](size_t &at, bool stop_at_dashes) {
    std::string sql;
    for (; at < lines.size() && !is_blank(lines[at]); ++at) {
      if (stop_at_dashes && lines[at] == "----") break;
      sql += (sql.empty() ? "" : "\n") + lines[at];
    }
    return sql;
  };
  while (i < lines.size()) {
    const std::string &l = lines[i];
    // The blank test comes first, so l[0] is read only on a line that has a character.
    if (is_blank(l) || l[0] == '#') {
      ++i;
      continue;
    }
    // Taken before the index moves, so messages name the header line, counted from 1, even when
    // the fault lies in the body.
    int at = (int)i + 1;
    auto w = split_words(l);
    if (w[0] == "skipif" || w[0] == "onlyif") {
      if (w.size() < 2) bad(at, "no database named");
      bool here = w[1] == "zamo";
      // The flag is only ever set here, so conditions stacked above one record add up: after
      // "skipif zamo", a following "onlyif zamo" does not bring the record back.
      if (w[0] == "skipif" ? here : !here) skip_next = true;
      ++i;
      continue;
    }
    SltRecord r;
    r.line = at;
    ++i;
    if (w[0] == "halt") {
      // A halt under a condition that rules it out uses up the flag like any other record, and
      // parsing goes on behind it.
      if (skip_next) {
        skip_next = false;
        continue;
      }
      break;
    } else if (w[0] == "hash-threshold") {
      if (w.size() != 2) bad(at, "hash-threshold takes one number");
      r.kind = SltRecord::HASH_THRESHOLD;
      r.threshold = atoi(w[1].c_str());
    } else if (w[0] == "statement") {
      if (w.size() < 2 || (w[1] != "ok" && w[1] != "error")) bad(at, "statement ok or statement error");
      r.kind = w[1] == "ok" ? SltRecord::STATEMENT_OK : SltRecord::STATEMENT_ERROR;
      if (w.size() > 2) {
        if (r.kind != SltRecord::STATEMENT_ERROR) bad(at, "statement ok takes nothing more");
        char *end = nullptr;
        r.err_no = (int)strtol(w[2].c_str(), &end, 10);
        // "225x" is refused because parsing stops at the x. Zero is refused too, since err_no 0
        // already means that any error will do.
        if (*end || r.err_no <= 0) bad(at, "the expected error is a positive number");
      }
      r.sql = body(i, false);
    } else if (w[0] == "query") {
      if (w.size() < 2) bad(at, "query needs its column letters");
      r.kind = SltRecord::QUERY;
      r.types = w[1];
      if (r.types.find_first_not_of("ITR") != std::string::npos) bad(at, "column letters are I, T, R");
      if (w.size() > 2) {
        if (w[2] == "rowsort") r.sort = SltRecord::ROWSORT;
        else if (w[2] == "valuesort") r.sort = SltRecord::VALUESORT;
        else if (w[2] != "nosort") bad(at, "unknown sort mode " + w[2]);
      }
      r.sql = body(i, true);
      // Without a "----" line expected stays empty, which a result with no rows matches.
      if (i < lines.size() && lines[i] == "----") {
        ++i;
        for (; i < lines.size() && !is_blank(lines[i]); ++i) r.expected.push_back(squeeze(lines[i]));
      }
    } else {
      bad(at, "unknown record " + w[0]);
    }
    if (r.kind != SltRecord::HASH_THRESHOLD && r.sql.empty()) bad(at, "no statement");
    // Tested only now because the body had to be read to move past it. A skipped record is
    // therefore checked for form as well and can still raise.
    if (skip_next) {
      skip_next = false;
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string slt_check(const SltRecord &rec, const SltResult &got, int hash_threshold) {
  // Empty on success, otherwise text such as "error 225: boom", which the messages below reuse.
  std::string err = got.err_no ? "error " + std::to_string(got.err_no) + ": " + got.err_msg : "";
  switch (rec.kind) {
    case SltRecord::STATEMENT_OK:
      return err.empty() ? "" : "expected success, got " + err;
    case SltRecord::STATEMENT_ERROR:
      if (!got.err_no) return "expected an error, the statement succeeded";
      if (rec.err_no && rec.err_no != got.err_no)
        return "expected error " + std::to_string(rec.err_no) + ", got " + err;
      return "";
    case SltRecord::QUERY:
      break;
    default:
      return "";
  }
  // Must come before the comparison: a failed query has no rows to show and could otherwise match
  // a record that expects none.
  if (got.err_no) return "expected rows, got " + err;
  size_t ncol = rec.types.size();
  std::vector<std::vector<std::string>> rows;
  for (const auto &row : got.rows) {
    // The indexing of row[c] and rec.types[c] below relies on this check.
    if (row.size() != ncol)
      return "expected " + std::to_string(ncol) + " columns, got " + std::to_string(row.size());
    std::vector<std::string> r;
    for (size_t c = 0; c < ncol; ++c) r.push_back(render(row[c], rec.types[c]));
    rows.push_back(std::move(r));
  }
  // Sorting works on the rendered text, column by column, so "10" comes before "9". The values are
  // collected afterwards and follow the sorted order.
  if (rec.sort == SltRecord::ROWSORT) std::sort(rows.begin(), rows.end());
  std::vector<std::string> values;
  for (const auto &r : rows) values.insert(values.end(), r.begin(), r.end());
  if (rec.sort == SltRecord::VALUESORT) std::sort(values.begin(), values.end());

  std::vector<std::string> by_value, by_row;
  for (const auto &v : values) by_value.push_back(squeeze(v));
  // The limit counts values, not rows: 3 rows of 2 columns are 6 values. A count equal to the
  // threshold is still compared in full. The digest is taken over the rendered values before
  // squeezing.
  if (hash_threshold > 0 && values.size() > (size_t)hash_threshold) {
    by_value = {hash_line(values)};
    by_row = by_value;
  } else if (rec.sort == SltRecord::VALUESORT) {
    // Once the values are sorted across columns no rows are left, so the one-per-line form is the
    // only one.
    by_row = by_value;
  } else {
    for (const auto &r : rows) {
      std::string line;
      for (const auto &v : r) line += (line.empty() ? "" : " ") + v;
      // Squeezed because slt_parse squeezes the expected lines as well; a value with a line break
      // in it could not match otherwise.
      by_row.push_back(squeeze(line));
    }
  }
  // Either layout is accepted without the record saying which it uses; the message shows the row
  // form.
  if (rec.expected == by_row || rec.expected == by_value) return "";
  return "expected:\n" + show(rec.expected) + "got:\n" + show(by_row);
}
