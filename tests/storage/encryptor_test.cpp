// Encryptors: the key file "ZAMO.ENC" byte for byte (made on a new
// database, grown by creation, read back), key files that cannot be used
// stopping the load with the file left as it is, the creation errors and
// limits, and the block transformation (its own inverse, zero bytes and
// bytes equal to the keystream left alone, the per-block key) through the
// block I/O of an encrypted space.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/space/encryptor.h"
#include "storage_env.h"
#include "text/turing.h"

namespace {

const char *const FILE_KEY = "Kf3qZ8wLm1Tx";        // 12 characters
const char *const SYS_KEY = "p9Rv2sN7cY4hJ6bQ";     // 16 characters

// A catalog directory mapped in a fresh working directory, with both key
// settings given (tests of drawing them run the real server).
class KeyEnv {
 public:
  explicit KeyEnv(const char *file_key = FILE_KEY, const char *sys_key = SYS_KEY) {
    static bool once = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_lwt_keys();
      init_thd_mgr();
      init_sto_thd();
      init_event_center();
      return true;
    }();
    (void)once;
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/CATA"}) mkdir(d, 0770);
    write_file("SETUP/mount.ini", "/CATA ./XHOME/CATA\r\n");
    load_mount_info((dir_.path() + "/bin").c_str());
    init_err_mgr();
    encry_file_key = file_key;
    def_encry_key = sys_key;
  }
  ~KeyEnv() {
    file_ops = sys_file_ops;
    close_encryptor_mgr();
    close_err_mgr();
    encry_file_key = "";
    def_encry_key = "";
  }
  std::string key_file() const { return dir_.path() + "/XHOME/CATA/ZAMO.ENC"; }
  std::string path(const char *rel) const { return dir_.path() + "/" + rel; }

 private:
  TempDir dir_;
  StoThdScope thd_;
};

// The file keystream, computed here from the cipher itself.
std::string file_stream(const char *key) {
  TuringCtx ctx;
  memset(&ctx, 0, sizeof ctx);
  turing_key(&ctx, (const uint8_t *)key, 12);
  turing_IV(&ctx, nullptr, 0);
  uint8_t out[TURING_BLOCK];
  turing_gen(&ctx, out);
  return std::string((const char *)out, sizeof out);
}

std::string xor_stream(std::string s, const char *key = FILE_KEY) {
  std::string ks = file_stream(key);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (char)(s[i] ^ ks[i % ks.size()]);
  return s;
}

std::string u16(uint16_t v) { return std::string((const char *)&v, 2); }
const std::string CRLF = "\r\n";

std::string entry(uint16_t id, const std::string &name, const std::string &key) {
  return u16(id) + u16((uint16_t)name.size()) + name + u16((uint16_t)key.size()) + key + CRLF;
}

std::string bytes_hex(const std::string &s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

}  // namespace

// A new database gets a key file holding SYS_ENCRYPTOR, scrambled with the
// file keystream; encryptors created later are appended in id order and
// come back after a restart.
TEST(EncryptorFile, NewDatabase_GoldenBytesThenAppendAndReload) {
  KeyEnv env;
  ZM_OK(init_encryptor_mgr());
  // Every byte, unscrambled: count 1, CR LF, id 1, 13, name, 16, key, CR LF.
  const unsigned char golden[] = {0x01, 0x00, 0x0D, 0x0A, 0x01, 0x00, 0x0D, 0x00, 'S', 'Y', 'S', '_', 'E', 'N', 'C',
                                  'R', 'Y', 'P', 'T', 'O', 'R', 0x10, 0x00, 'p', '9', 'R', 'v', '2', 's', 'N',
                                  '7', 'c', 'Y', '4', 'h', 'J', '6', 'b', 'Q', 0x0D, 0x0A};
  std::string want((const char *)golden, sizeof golden);
  std::string disk = read_file(env.key_file());
  ASSERT_EQ(disk.size(), want.size());
  EXPECT_EQ(bytes_hex(xor_stream(disk)), bytes_hex(want));
  EXPECT_EQ(disk.find("SYS_ENCRYPTOR"), std::string::npos) << "scrambled on disk";
  EXPECT_EQ(encryptor_count(), 1);
  EXPECT_EQ(get_encryptor_id("SYS_ENCRYPTOR", 13), 1);
  EXPECT_FALSE(exist_encryptor("sys_encryptor", 13)) << "names compare byte for byte";

  int id2 = 0, id3 = 0;
  ZM_OK(id2 = create_encryptor("PAYROLL", 7, "k2", 2));
  ZM_OK(id3 = create_encryptor("HR", 2, std::string(64, 'z').c_str(), 64));
  EXPECT_EQ(id2, 2);
  EXPECT_EQ(id3, 3);
  std::string all = want;
  all[0] = 3;
  all += entry(2, "PAYROLL", "k2") + entry(3, "HR", std::string(64, 'z'));
  EXPECT_EQ(bytes_hex(xor_stream(read_file(env.key_file()))), bytes_hex(all));
  EXPECT_FALSE(std::filesystem::exists(env.key_file() + ".TMP"));

  // A restart reads the same table back; listings skip SYS_ENCRYPTOR.
  close_encryptor_mgr();
  EXPECT_EQ(encryptor_count(), 0);
  ZM_OK(init_encryptor_mgr());
  EXPECT_EQ(encryptor_count(), 3);
  EXPECT_EQ(get_encryptor_id("HR", 2), 3);
  auto rows = encryptor_list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::pair<int, std::string>(2, "PAYROLL")));
  EXPECT_EQ(rows[1], (std::pair<int, std::string>(3, "HR")));
  EXPECT_EQ(bytes_hex(xor_stream(read_file(env.key_file()))), bytes_hex(all)) << "loading writes nothing";
}

// Names and keys of 0 or more than 64 bytes, a name in use, and the limit
// of 255 encryptors; a failed creation leaves table and file as they were.
TEST(EncryptorFile, Create_ErrorsAndLimit) {
  KeyEnv env;
  ZM_OK(init_encryptor_mgr());
  std::string k64(64, 'k'), k65(65, 'k'), n65(65, 'n');
  struct Case {
    const char *id;
    std::string name, key;
    int err;
  } cases[] = {
      {"name taken", "SYS_ENCRYPTOR", "k", ERR_ENCRY_NAME_USED},
      {"empty name", "", "k", ERR_ENCRY_LENGTH},
      {"empty key", "E", "", ERR_ENCRY_LENGTH},
      {"key of 65", "E", k65, ERR_ENCRY_LENGTH},
      {"name of 65", n65, "k", ERR_ENCRY_LENGTH},
  };
  std::string before = read_file(env.key_file());
  for (const Case &c : cases) {
    EXPECT_EQ(ZM_ERR(create_encryptor(c.name.data(), (uint16_t)c.name.size(), c.key.data(), (uint16_t)c.key.size())),
              c.err)
        << c.id;
    EXPECT_EQ(encryptor_count(), 1) << c.id;
    EXPECT_EQ(read_file(env.key_file()), before) << c.id;
  }
  EXPECT_EQ(ZM_ERR(exist_encryptor(2)), ERR_ENCRY_NOT_EXIST);
  EXPECT_EQ(ZM_ERR(exist_encryptor(1)), 0);

  // A key-file write that fails creates nothing.
  file_ops.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(ZM_ERR(create_encryptor("E", 1, "k", 1)), ERR_DISK_SPACE);
  file_ops = sys_file_ops;
  EXPECT_EQ(encryptor_count(), 1);
  EXPECT_FALSE(exist_encryptor("E", 1));
  EXPECT_EQ(read_file(env.key_file()), before) << "the old file stays";

  // 254 encryptors in the file (one write instead of 253 creations); the
  // 255th is created, the 256th refused.
  close_encryptor_mgr();
  std::string full = u16(254) + CRLF + entry(1, "SYS_ENCRYPTOR", SYS_KEY);
  for (int i = 2; i <= 254; ++i) full += entry((uint16_t)i, "E" + std::to_string(i), k64);
  write_file(env.key_file(), xor_stream(full));
  ZM_OK(init_encryptor_mgr());
  EXPECT_EQ(encryptor_count(), 254);
  int id = 0;
  ZM_OK(id = create_encryptor("E255", 4, k64.data(), 64));
  EXPECT_EQ(id, ENCRY_MAX_ID);
  EXPECT_EQ(ZM_ERR(create_encryptor("ONE_MORE", 8, "k", 1)), ERR_ENCRY_TOO_MANY);
  close_encryptor_mgr();
  ZM_OK(init_encryptor_mgr());
  EXPECT_EQ(encryptor_count(), ENCRY_MAX_ID);
  EXPECT_EQ(get_encryptor_id("E255", 4), 255);
}

// A key file that exists but cannot be used stops the load with a numbered
// error and is never replaced: unreadable, damaged, cut short, scrambled
// with another key, or its key setting lost. A missing one is made only
// when no control file says the database exists.
TEST(EncryptorFile, UnusableKeyFile_StopsAndStaysAsItIs) {
  std::string good = entry(1, "SYS_ENCRYPTOR", SYS_KEY) + entry(2, "E2", "key2");
  good = u16(2) + CRLF + good;
  struct Case {
    const char *id;
    std::string plain;          // written scrambled with FILE_KEY
    const char *file_key;       // the setting at load
    int err;
  } cases[] = {
      {"whole", good, FILE_KEY, 0},
      {"other file key", good, "Zz0Zz0Zz0Zz0", ERR_FILE_FORMAT},
      {"file key setting empty", good, "", 578},
      {"file key of 11", good, "Zz0Zz0Zz0Zz", 578},
      {"cut short", good.substr(0, good.size() - 3), FILE_KEY, ERR_FILE_FORMAT},
      {"empty file", "", FILE_KEY, ERR_FILE_FORMAT},
      {"count above entries", u16(3) + good.substr(2), FILE_KEY, ERR_FILE_FORMAT},
      {"count 0", u16(0) + CRLF, FILE_KEY, ERR_FILE_FORMAT},
      {"no CR LF", u16(2) + "\n\r" + good.substr(4), FILE_KEY, ERR_FILE_FORMAT},
      {"id out of order", u16(1) + CRLF + entry(2, "E2", "k"), FILE_KEY, ERR_FILE_FORMAT},
      {"key of 65", u16(1) + CRLF + entry(1, "E", std::string(65, 'k')), FILE_KEY, ERR_FILE_FORMAT},
  };
  for (const Case &c : cases) {
    KeyEnv env(c.file_key);
    std::string disk = xor_stream(c.plain);
    write_file(env.key_file(), disk);
    EXPECT_EQ(ZM_ERR(init_encryptor_mgr()), c.err) << c.id;
    EXPECT_EQ(read_file(env.key_file()), disk) << c.id << ": left as it is";
    EXPECT_EQ(encryptor_count(), c.err ? 0 : 2) << c.id;
  }
  {
    // A key file that cannot be opened (here a directory).
    KeyEnv env;
    mkdir(env.key_file().c_str(), 0770);
    EXPECT_EQ(ZM_ERR(init_encryptor_mgr()), ERR_OPEN_FILE);
    EXPECT_TRUE(std::filesystem::is_directory(env.key_file()));
  }
  {
    // The key file of an existing database is gone: nothing is made.
    KeyEnv env;
    write_file(env.path("XHOME/CATA/ZAMO.CTL"), std::string(128, '\0'));
    EXPECT_EQ(ZM_ERR(init_encryptor_mgr()), ERR_OPEN_FILE);
    EXPECT_FALSE(std::filesystem::exists(env.key_file()));
  }
  {
    // Keys that must be drawn but cannot be saved (no settings file is
    // open here): no key file is made with them.
    KeyEnv env("", "");
    EXPECT_EQ(ZM_ERR(init_encryptor_mgr()), ERR_DISK_SPACE);
    EXPECT_FALSE(std::filesystem::exists(env.key_file()));
  }
}

namespace {

// An 8 KB block image: header (version, checksum, type, encryptor) and
// bytes from 12 on filled by `fill`.
std::vector<uint8_t> image(int encry_id, uint16_t cksum, uint8_t (*fill)(int)) {
  std::vector<uint8_t> b(8192);
  for (int i = 0; i < 8; ++i) b[(size_t)i] = (uint8_t)(0x11 * (i + 1));
  memcpy(&b[8], &cksum, 2);
  b[10] = 1;
  b[11] = (uint8_t)encry_id;
  for (int i = 12; i < 8192; ++i) b[(size_t)i] = fill(i);
  return b;
}

Block *blk(std::vector<uint8_t> &v) { return (Block *)v.data(); }

uint8_t mixed(int i) { return (uint8_t)(i % 7 == 0 ? 0 : i * 31 + 7); }
uint8_t ones(int) { return 1; }

}  // namespace

// The transformation is its own inverse, keeps the header, zero bytes and
// bytes equal to their keystream byte, leaves encryptor 0 alone, and
// depends on space, block and checksum while the key text is short.
TEST(EncryptorBlock, Transform_SelfInverseAndItsFixedBytes) {
  KeyEnv env;
  ZM_OK(init_encryptor_mgr());
  int long_id = 0;
  ZM_OK(long_id = create_encryptor("LONG", 4, std::string(32, 'L').c_str(), 32));

  auto plain = image(1, 0x1234, mixed);
  auto enc = plain;
  encrypt_blk(blk(enc), 8192, 5, 700);
  EXPECT_EQ(memcmp(enc.data(), plain.data(), 12), 0) << "header stays clear";
  int changed = 0;
  for (int i = 12; i < 8192; ++i) {
    if (plain[(size_t)i] == 0) {
      EXPECT_EQ(enc[(size_t)i], 0) << i;
    }
    changed += enc[(size_t)i] != plain[(size_t)i];
  }
  EXPECT_GT(changed, 6000);
  auto twice = enc;
  decrypt_blk(blk(twice), 8192, 5, 700);
  EXPECT_TRUE(twice == plain) << "decrypt restores";
  encrypt_blk(blk(twice), 8192, 5, 700);
  encrypt_blk(blk(twice), 8192, 5, 700);
  EXPECT_TRUE(twice == plain) << "encrypting twice restores too";

  // The keystream, seen through a block of ones (a keystream byte of 1
  // leaves its byte alone); a block holding the keystream itself is
  // stored unchanged wherever that byte is not 0.
  auto one = image(1, 0x1234, ones);
  encrypt_blk(blk(one), 8192, 5, 700);
  auto same = image(1, 0x1234, ones);
  for (int i = 12; i < 8192; ++i) same[(size_t)i] = one[(size_t)i] == 1 ? 1 : (uint8_t)(one[(size_t)i] ^ 1);
  auto kept = same;
  encrypt_blk(blk(kept), 8192, 5, 700);
  EXPECT_TRUE(kept == same) << "bytes equal to their keystream byte stay";

  // What enters the key text, case by case.
  struct KeyCase {
    const char *id;
    int encry_id;
    uint16_t space, cksum;
    int blk_no;
    bool differs;
  } cases[] = {
      {"other block", 1, 5, 0x1234, 701, true},
      {"other space", 1, 6, 0x1234, 700, true},
      {"other checksum", 1, 5, 0x2234, 700, true},
      {"key of 32: block ignored", long_id, 5, 0x1234, 701, false},
      {"key of 32: space ignored", long_id, 6, 0x1234, 700, false},
  };
  for (const KeyCase &c : cases) {
    auto base = image(c.encry_id, 0x1234, mixed);
    encrypt_blk(blk(base), 8192, 5, 700);
    auto other = image(c.encry_id, c.cksum, mixed);
    encrypt_blk(blk(other), 8192, c.space, c.blk_no);
    EXPECT_EQ(memcmp(base.data() + 12, other.data() + 12, 8180) != 0, c.differs) << c.id;
  }

  auto clear = image(0, 0x1234, mixed);
  auto still = clear;
  encrypt_blk(blk(still), 8192, 5, 700);
  EXPECT_TRUE(still == clear) << "encryptor 0 is never transformed";

  // An encryptor this node does not know: the read fails, the write never
  // puts the block on disk in the clear.
  auto unknown = image(9, 0x1234, mixed);
  EXPECT_EQ(ZM_ERR(decrypt_blk(blk(unknown), 8192, 5, 700)), ERR_ENCRY_NOT_EXIST);
  EXPECT_TRUE(unknown == image(9, 0x1234, mixed));
  encrypt_blk(blk(unknown), 8192, 5, 700);
  EXPECT_FALSE(unknown == image(9, 0x1234, mixed));
}

// Through the buffer pool: the block of an encrypted store reaches the
// disk transformed (header clear), the cached block stays clear, and a
// read decrypts it before its checksum is verified.
TEST(EncryptorBlock, EncryptedSpace_DiskDiffersReadBackEqual) {
  StorageOpts o;
  o.crc = true;
  StorageEnv env(o);
  encry_file_key = FILE_KEY;
  def_encry_key = SYS_KEY;
  // The key file of a new database is made before its control file.
  std::string ctl = env.os("XHOME/CATA/ZAMO.CTL");
  ASSERT_EQ(rename(ctl.c_str(), (ctl + ".ASIDE").c_str()), 0);
  ZM_OK(init_encryptor_mgr());
  ASSERT_EQ(rename((ctl + ".ASIDE").c_str(), ctl.c_str()), 0);
  int id = 0;
  ZM_OK(id = create_encryptor("DATA_KEY", 8, "block-key", 9));

  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
  const char row[] = "a row of an encrypted store, long enough to see";
  Buffer *b = lock_space_buff(ts->number, 702, 2, BUFF_NEW);
  init_slotted_blk(b->data, BLK_T_HEAP, id, -1, 1);
  blk_insert_tup(b->data, row, sizeof row);
  unlock_buff(b, 1, true);
  flush_all_buffs();
  std::string cached((const char *)blk_bytes(b->data), 8192);

  int fd = -1;
  int64_t pos = get_blk_fpos((int)ts->number, 702, &fd);
  std::string disk(8192, '\0');
  ASSERT_EQ(pread(fd, disk.data(), disk.size(), pos), 8192);
  EXPECT_EQ(disk.substr(0, 12), cached.substr(0, 12)) << "header clear on disk";
  EXPECT_EQ(disk.find("encrypted store"), std::string::npos);
  EXPECT_NE(disk.substr(12), cached.substr(12));
  // The disk image decrypts to the cached block.
  std::string back = disk;
  decrypt_blk((Block *)back.data(), 8192, (uint16_t)ts->number, 702);
  EXPECT_EQ(back, cached);

  yield_buff(ts->number, 702);
  Buffer *r = lock_space_buff(ts->number, 702, 1, 0);
  ASSERT_NE(r, nullptr) << "checksum verified after decryption";
  int len = 0;
  const uint8_t *tup = blk_get_tup(r->data, 0, &len);
  ASSERT_NE(tup, nullptr);
  EXPECT_EQ(std::string((const char *)tup, (size_t)len), std::string(row, sizeof row));
  unlock_buff(r, 1, false);
  close_encryptor_mgr();
  encry_file_key = "";
  def_encry_key = "";
}
