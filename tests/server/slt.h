// The .test files of tests/sql/logic (sqllogictest form): their records and
// how a statement's answer is checked against what a record expects.
//
//   statement ok | statement error [N]      N: the error number expected
//   <sql>
//
//   query <column letters I T R> [nosort|rowsort|valuesort]
//   <sql>
//   ----
//   <expected result>
//
//   hash-threshold N     results of more than N values compare by digest
//   skipif zamo / onlyif <name>   the next record is skipped / run only here
//   halt                 the rest of the file is not run
//
// Records end at a blank line; '#' starts a comment line. An expected
// result is written either one value per line or one row per line with the
// values apart by white space; NULL is "NULL", the empty string "(empty)",
// R values print with three decimals. A result over the hash threshold is
// one line "N values hashing to <md5 of each value and a newline>".
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SltRecord {
  enum Kind { STATEMENT_OK, STATEMENT_ERROR, QUERY, HASH_THRESHOLD, HALT };
  enum Sort { NOSORT, ROWSORT, VALUESORT };
  Kind kind = STATEMENT_OK;
  int line = 0;  // where the record starts, for messages
  std::string sql;
  int err_no = 0;      // statement error N; 0: any error
  std::string types;   // one letter per result column
  Sort sort = NOSORT;
  std::vector<std::string> expected;
  int threshold = 0;   // hash-threshold N
};

// A statement's answer as the client read it.
struct SltResult {
  int err_no = 0;  // 0: it succeeded
  std::string err_msg;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The records of `text` that run on this server (skipif/onlyif applied).
// A malformed record raises std::runtime_error naming its line.
std::vector<SltRecord> slt_parse(const std::string &text);

// Empty when `got` is what `rec` expects, else what differs. `hash_threshold`
// is the one in force at the record (0: never hash).
std::string slt_check(const SltRecord &rec, const SltResult &got, int hash_threshold);
