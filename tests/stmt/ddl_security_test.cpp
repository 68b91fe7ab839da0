// The pure parts of the user and grant handlers: the trusted-address
// syntax and the right-to-object-kind applicability tables.
#include <gtest/gtest.h>

#include <string>

#include "stmt/ddl/ddl_grant.h"
#include "stmt/ddl/ddl_user.h"

namespace {

TEST(DdlSecurityTest, TrustIpFormat_Table) {
  const struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"ANY", true},
      {"any", true},
      {"10.0.0.1", true},
      {"10.0.0.1-10.0.0.9,192.168.1.7", true},
      {"10.0.1.5-10.0.2.1", true},  // the first is the lower one
      {"10.0.0.5-10.0.0.5", true},
      {"", false},
      {"10.0.0.1,", false},         // an empty trailing item
      {",10.0.0.1", false},
      {"10.0.0.1,,10.0.0.2", false},
      {"10.0.0.1,ab", false},
      {"10.0.0.9-10.0.0.1", false},
      {"10.0.0.1,x,10.0.0.2", false},
      {"255.255.255.255", false},
      {"10.0.0.1-255.255.255.255", false},
      {"10.0.0.1-", false},
      {"-10.0.0.1", false},
      {"10.0.0.1-10.0.0.2-10.0.0.3", false},
      {"10.1", false},              // shorthand forms are no address here
      {"10.0.0.256", false},
      {" 10.0.0.1", false},
      {"ANY,10.0.0.1", false},
  };
  for (const auto &c : cases) {
    std::string before = c.text;
    EXPECT_EQ(check_ipstr_format(c.text), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(before, c.text);
  }
  EXPECT_FALSE(check_ipstr_format(nullptr));
}

TEST(DdlSecurityTest, GrantApplicability_Table) {
  const uint64_t SELECT = 1, EXECUTE = 32, INDEX = 64, ALTER = 128, VACUUM = 1024;
  const uint64_t CREATE = 128, CREATE_ANY = 256, SELECT_ANY = 1, ENCRYPT_ANY = 0x20000;
  const struct {
    int id;
    GrantTab tab;
    uint64_t mask;
    int kind;
    bool ok;
  } cases[] = {
      {1, GrantTab::OBJ, 0x7df, 5, true},         // ALL on a table
      {2, GrantTab::OBJ, EXECUTE, 5, false},
      {3, GrantTab::OBJ, SELECT, 7, false},       // SELECT on a procedure
      {4, GrantTab::OBJ, EXECUTE, 19, true},      // object types execute
      {5, GrantTab::OBJ, 0x18f, 9, true},         // ALL on a view
      {6, GrantTab::OBJ, INDEX, 9, false},
      {7, GrantTab::OBJ, 0x183, 8, true},         // ALL on a sequence
      {8, GrantTab::OBJ, 0x1a0, 18, true},        // ALL on a package
      {9, GrantTab::OBJ, VACUUM, 5, true},
      {10, GrantTab::OBJ, 2048, 5, false},        // past the table's rows
      {11, GrantTab::OBJ, ALTER, 21, true},
      {12, GrantTab::OBJ, SELECT, 23, false},     // past the kinds
      {13, GrantTab::OBJ, ~0ull, 5, false},       // ALL not defaulted
      {14, GrantTab::SYS, CREATE, 5, true},
      {15, GrantTab::SCHEMA, CREATE, 5, false},   // no CREATE IN SCHEMA
      {16, GrantTab::SCHEMA, CREATE_ANY, 5, true},
      {17, GrantTab::SYS, CREATE_ANY, 1, true},
      {18, GrantTab::SCHEMA, CREATE_ANY, 1, false},
      {19, GrantTab::SYS, CREATE_ANY, 6, false},  // never on a column
      {20, GrantTab::SYS, SELECT_ANY, 4, true},
      {21, GrantTab::SCHEMA, SELECT_ANY, 4, false},
      {22, GrantTab::SYS, ENCRYPT_ANY, 5, true},
      {23, GrantTab::SYS, 0x7fffff, 0, true},     // kind 0 is not tested
      {24, GrantTab::SYS, 0x8000, 13, true},
      {25, GrantTab::SYS, 0x10000, 5, false},
      {26, GrantTab::SYS, 1ull << 18, 5, false},
  };
  for (const auto &c : cases) EXPECT_EQ(grant_applies(c.tab, c.mask, c.kind), c.ok) << "case " << c.id;

  const struct {
    int kind;
    uint64_t all;
  } alls[] = {{5, 0x7df}, {9, 0x18f}, {8, 0x183}, {7, 0x1a0}, {18, 0x1a0}, {19, 0x1a0}, {10, ~0ull}};
  for (const auto &a : alls) EXPECT_EQ(grant_all_mask(a.kind), a.all) << "kind " << a.kind;
}

}  // namespace
