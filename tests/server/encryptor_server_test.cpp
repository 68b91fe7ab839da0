// Server-level encryptor keys: a first start with the two key settings
// empty draws them, writes them to zamo.ini and makes "ZAMO.ENC"; later
// starts keep both; no key appears in any log file or on the console. A
// key file that cannot be used, or is missing from an existing database,
// stops the start for good (status 3) and is left as it is.
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

// The quoted value of `name` in a zamo.ini text; "<none>" when absent.
std::string ini_value(const std::string &ini, const std::string &name) {
  size_t p = ini.find("    " + name + " = \"");
  if (p == std::string::npos) return "<none>";
  p += name.size() + 8;
  size_t e = ini.find('"', p);
  return e == std::string::npos ? "<none>" : ini.substr(p, e - p);
}

bool alnum_of_length(const std::string &s, size_t n) {
  if (s.size() != n) return false;
  for (unsigned char c : s)
    if (!isalnum(c)) return false;
  return true;
}

// Every file under ZMLOG and the program's directory, concatenated.
std::string all_logs(const TempDir &dir) {
  std::string all;
  for (const char *sub : {"ZMLOG", "bin"}) {
    if (!fs::exists(dir / sub)) continue;
    for (auto &e : fs::recursive_directory_iterator(dir / sub))
      if (e.is_regular_file() && e.path().filename() != "zamo") all += read_file(e.path().string());
  }
  return all;
}


}  // namespace

TEST(ServerEncryptor, KeysDrawnSavedKeptAndNeverLogged) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(stop_clean(srv));
  std::string ini = read_file(dir / "SETUP/zamo.ini");
  std::string fkey = ini_value(ini, "encry_file_key"), skey = ini_value(ini, "def_encry_key");
  EXPECT_TRUE(alnum_of_length(fkey, 12)) << fkey;
  EXPECT_TRUE(alnum_of_length(skey, 16)) << skey;
  std::string enc = read_file(dir / "XHOME/CATA/ZAMO.ENC");
  EXPECT_EQ(enc.size(), 41u) << "SYS_ENCRYPTOR only";
  std::string first_out = srv.output();

  ServerProc again(dir.path());
  ASSERT_TRUE(start_child(again));
  ASSERT_TRUE(stop_clean(again));
  std::string ini2 = read_file(dir / "SETUP/zamo.ini");
  EXPECT_EQ(ini_value(ini2, "encry_file_key"), fkey);
  EXPECT_EQ(ini_value(ini2, "def_encry_key"), skey);
  EXPECT_EQ(read_file(dir / "XHOME/CATA/ZAMO.ENC"), enc);

  std::string logs = all_logs(dir) + first_out + again.output();
  EXPECT_NE(logs.find("Encryptor keys generated"), std::string::npos) << "the event names no key";
  EXPECT_EQ(logs.find(fkey), std::string::npos);
  EXPECT_EQ(logs.find(skey), std::string::npos);

  // Another server with drawn keys of its own: the keys are not fixed.
  TempDir other(false);
  ServerProc third(other.path());
  third.start({"-child"});
  ASSERT_TRUE(third.wait_for("All service started.\r\n")) << third.output();
  third.signal(SIGKILL);
  third.wait_exit();
  std::string ini3 = read_file(other / "SETUP/zamo.ini");
  EXPECT_NE(ini_value(ini3, "encry_file_key"), fkey);
  EXPECT_NE(ini_value(ini3, "def_encry_key"), skey);
}

TEST(ServerEncryptor, UnusableKeyFile_StopsForGood) {
  struct Case {
    const char *id;
    void (*damage)(const std::string &enc);
    const char *event;
  } cases[] = {
      {"cannot be opened",
       [](const std::string &enc) {
         fs::remove(enc);
         fs::create_directory(enc);
       },
       "Key file ZAMO.ENC cannot be opened"},
      {"missing", [](const std::string &enc) { fs::remove(enc); },
       "Key file ZAMO.ENC is missing from an existing database"},
      {"damaged",
       [](const std::string &enc) {
         std::string f = read_file(enc);
         f[2] = (char)(f[2] ^ 0x40);
         write_file(enc, f);
       },
       "Key file ZAMO.ENC is damaged"},
  };
  TempDir dir(false);
  const std::string enc = dir / "XHOME/CATA/ZAMO.ENC";
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_child(srv));
    ASSERT_TRUE(stop_clean(srv));
  }
  const std::string good = read_file(enc);
  for (const Case &c : cases) {
    c.damage(enc);
    bool was_dir = fs::is_directory(enc), existed = fs::exists(enc);
    std::string before = existed && !was_dir ? read_file(enc) : "";
    ServerProc srv(dir.path());
    srv.start({"-child"});
    int status = srv.wait_exit();
    EXPECT_TRUE(exited_with(status, 3)) << c.id << " " << status << srv.output();
    EXPECT_EQ(srv.output().find("All service started."), std::string::npos) << c.id;
    EXPECT_NE(all_logs(dir).find(c.event), std::string::npos) << c.id;
    EXPECT_EQ(fs::exists(enc), existed) << c.id << ": nothing made";
    EXPECT_EQ(fs::is_directory(enc), was_dir) << c.id;
    if (existed && !was_dir) {
      EXPECT_EQ(read_file(enc), before) << c.id << ": left as it is";
    }
    // The file put back, the next case starts from a whole database.
    fs::remove_all(enc);
    write_file(enc, good);
  }
}
