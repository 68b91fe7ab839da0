// A real catalog for the DDL handler tests, kept apart from the parse
// nodes (the table layer's records and the parser's nodes share a name):
// the system tables a CREATE TABLE writes (and the backup plans' two) on
// stores of their own with their system indexes, the real row operations,
// id counters and transactions,
// database 1 registered, the DDL doors answering "not in a trigger, no
// stored program", the object lookup reading SYS_OBJECTS and the
// analyser's dependency registrations recorded, not run. The test
// thread runs as the internal user in schema 1.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ddl_cata {

using Row = std::map<std::string, std::string>;

class DdlCataEnv {
 public:
  DdlCataEnv();
  ~DdlCataEnv();
  DdlCataEnv(const DdlCataEnv &) = delete;
  DdlCataEnv &operator=(const DdlCataEnv &) = delete;

  // Rows of `table` whose `key_col` is `key`; each column of `cols` as
  // text, "<null>" for NULL. A column is written "NAME:s" (text), "NAME:i"
  // (integer) or "NAME:b" (boolean).
  static std::vector<Row> rows(const char *table, const char *key_col, int32_t key,
                               const std::vector<std::string> &cols);
  // OBJ_ID of the object named `name`, 0 when none.
  static int32_t obj_id(const char *name);
  // Global stores that exist among the first numbers.
  static int store_count();
  // The user's transaction.
  static bool trans_active();
  static void begin(bool deferred);
  // Counts the commits of the current transaction into *n.
  static void count_commits(int *n);
  // The dependency registrations asked of the analyser since the fixture
  // was made: "chk <table id> <condition>", "def <table id> <default>".
  static std::vector<std::string> depend_calls();

 private:
  struct Impl;
  Impl *impl_;
};

}  // namespace ddl_cata
