// GET LOB's locator check: the kind letter, the 12 base64 characters of the
// 8-byte id (a character locator's charset byte in the padding place), and
// the id's fields (class at most 3, bit 11 clear, block index inside the
// chunk). Every refused locator answers 1286; none reaches the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stmt/sess/get_lob.h"
#include "text/base64.h"
#include "types/lob_descri.h"
#include "types/lob_type.h"

namespace {

std::string locator(char kind, uint64_t id, char pad = '=') {
  char text[16];
  base64_encode(&id, 8, text);
  std::string s = std::string(1, kind) + std::string(text, 12) + " 100";
  if (pad != '=') s[12] = pad;
  return s;
}

constexpr uint64_t STORE = 5ull << 32;

TEST(GetLobTest, Locator_RefusedForms) {
  struct Case {
    const char *id;
    std::string loc;
  } cases[] = {
      {"null-kind", "X" + locator('B', STORE).substr(1)},
      {"short", "BAAAA"},
      {"empty", ""},
      {"bad-padding", "BAAAAAAAAAA== 1"},
      {"class-4", locator('B', STORE | (4u << 12))},
      {"class-15", locator('C', STORE | (15u << 12))},
      {"bit-11", locator('B', STORE | 0x800)},
      {"block-past-chunk", locator('B', STORE | (0xFFFFull << 16))},
      // The charset byte replaces the padding; the id is still checked.
      {"clob-charset-byte-class-4", locator('C', STORE | (4u << 12), '\x02')},
  };
  for (const Case &c : cases) {
    uint64_t id = 0;
    char kind = 0;
    EXPECT_FALSE(lob_locator_id(c.loc.c_str(), &id, &kind)) << c.id;
  }
}

TEST(GetLobTest, Locator_DecodesIdBeforeChecking) {
  // A refused id still decodes to the bytes the locator carries, so a
  // refusal comes from the id's fields, not from the text.
  uint64_t want = STORE | (3u << 12) | (2u << 16);
  std::string loc = locator('C', want, '\x05');
  uint64_t id = 0;
  char kind = 0;
  lob_locator_id(loc.c_str(), &id, &kind);
  EXPECT_EQ(id, want);
  EXPECT_EQ(kind, 'C');
}

// The locator the descriptor output writes decodes back to the record's id,
// kind and character set.
TEST(GetLobTest, Locator_RoundTripOfTheOutputText) {
  struct Case {
    bool clob;
    uint64_t id;
    uint8_t cs;
    uint32_t len;
  } cases[] = {
      {false, STORE | (1u << 16), 0, 70000},
      {true, STORE | (3u << 12) | (9u << 16), 0, 0},
      {true, STORE | (2u << 12), 5, 4294967295u},
  };
  for (const Case &c : cases) {
    uint8_t rec[BLOB_REC_LEN] = {(uint8_t)BLOB_STORED, 0, 0, c.cs};
    memcpy(rec + 4, &c.len, 4);
    memcpy(rec + 8, &c.id, 8);
    char text[LOB_LOCATOR_MAX + 1];
    size_t n = lob_locator_text(rec, c.clob, text);
    text[n] = 0;
    EXPECT_EQ(std::string(text + 13), " " + std::to_string(c.len));
    uint64_t id = 0;
    char kind = 0;
    uint8_t cs = 99;
    // The store's key check passes only for stores that exist; the id is
    // decoded before it.
    lob_locator_id(text, &id, &kind, &cs);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(kind, c.clob ? 'C' : 'B');
    EXPECT_EQ(cs, c.clob ? c.cs : 0);
  }
}

}  // namespace
