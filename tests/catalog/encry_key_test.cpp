// The key lookup of the slotted-block XOR hooks: no key for id 0, the
// encryptor's derived 340-byte key for a known id (the same bytes every
// call), error 1171 for an id without an encryptor; through the hooks a
// block is scrambled and restored, and a block naming an unknown
// encryptor is refused rather than passed on in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "cata_env.h"
#include "catalog/systab/encry_key.h"
#include "runtime/event_center.h"
#include "runtime/path_map.h"
#include "storage/block/block.h"
#include "storage/space/encryptor.h"
#include "text/turing.h"

using namespace cata_test;

namespace {

// The first keystream block keyed with `key` repeated to 32 bytes.
std::string derived(const std::string &key) {
  uint8_t text[32];
  for (int i = 0; i < 32; ++i) text[i] = (uint8_t)key[(size_t)i % key.size()];
  TuringCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  turing_key(&ctx, text, 32);
  turing_IV(&ctx, nullptr, 0);
  uint8_t out[TURING_BLOCK];
  turing_gen(&ctx, out);
  return std::string((const char *)out, sizeof out);
}

}  // namespace

TEST(EncryKeyTest, KeysOfKnownEncryptorsOnly) {
  CataEnv env;
  static bool once = [] {
    init_event_center();
    return true;
  }();
  (void)once;
  mkdir("bin", 0770);
  mkdir("XHOME", 0770);
  mkdir("XHOME/CATA", 0770);
  FILE *f = fopen("SETUP/mount.ini", "w");
  if (!f) {
    mkdir("SETUP", 0770);
    f = fopen("SETUP/mount.ini", "w");
  }
  ASSERT_NE(f, nullptr);
  fputs("/CATA ./XHOME/CATA\r\n", f);
  fclose(f);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  load_mount_info((std::string(cwd) + "/bin").c_str());
  encry_file_key = "Kf3qZ8wLm1Tx";
  def_encry_key = "p9Rv2sN7cY4hJ6bQ";
  init_encryptor_mgr();  // a new key file with SYS_ENCRYPTOR (id 1)
  int id2 = create_encryptor("PAYROLL", 7, "k2", 2);

  EXPECT_EQ(get_encrypt_key(0), nullptr) << "id 0 names no encryptor";
  const uint8_t *k1 = get_encrypt_key(1);
  const uint8_t *k2 = get_encrypt_key(id2);
  ASSERT_NE(k1, nullptr);
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(std::string((const char *)k1, 340), derived("p9Rv2sN7cY4hJ6bQ"));
  EXPECT_EQ(std::string((const char *)k2, 340), derived("k2"));
  EXPECT_EQ(get_encrypt_key(1), k1) << "derived once, kept";
  for (int bad : {id2 + 1, 255, 256, -3}) EXPECT_EQ(CATA_ERR(get_encrypt_key(bad)), 1171) << bad;

  // Through the hooks: scrambled with encryptor 2 and back.
  install_encrypt_key_fn();
  std::vector<uint8_t> mem((size_t)g_blk_size, 0);
  Block *b = (Block *)mem.data();
  init_slotted_blk(b, BLK_T_HEAP, 0, -1, 1);
  const char row[] = "a catalog row that must not reach the disk in the clear";
  ASSERT_GE(blk_insert_tup(b, row, (int16_t)sizeof row), 0);
  std::vector<uint8_t> plain = mem;
  encrypt_blk(id2, b);
  EXPECT_EQ(blk_encryptor(b), id2);
  EXPECT_NE(mem, plain);
  EXPECT_EQ(memmem(mem.data(), mem.size(), row, sizeof row), nullptr);
  decrypt_blk(b);
  EXPECT_EQ(mem, plain);

  EXPECT_EQ(CATA_ERR(encrypt_blk(id2 + 1, b)), 1171);
  EXPECT_EQ(mem, plain) << "refused, not passed on";
  set_blk_encryptor(b, id2 + 1);
  EXPECT_EQ(CATA_ERR(decrypt_blk(b)), 1171);

  set_encrypt_key_fn(nullptr);
  close_encryptor_mgr();
  encry_file_key = "";
  def_encry_key = "";
}
