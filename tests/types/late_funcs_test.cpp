// Functions that reach later subsystems through late_hooks.h: without an
// installed owner they fail with error 245 (NULL rules still hold); with
// fake owners: NEXTVAL, BACKFILE_TYPE over fake containers behind the path
// map, IS_ROLE_MEMBER and CHECK_AUTH codes, session variables, SLEEP
// stopped by cancellation and shutdown, RAISE_APPLICATION_ERROR's
// conversion inside a stored procedure.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/int_util.h"
#include "types/late_funcs.h"
#include "types/late_hooks.h"
#include "types_env.h"

namespace {

// Drives functions that depend on other subsystems by installing small fake hook tables and
// checking what comes back. Each table reads or writes globals beside it (sequences, backup
// containers, recorded privilege calls, a variable list, a cancel flag, a procedure database),
// which a test sets before calling the function. raised turns an error into its number, so success
// and failure can be compared in the same tables. Hooks are cleared before and after each test,
// because a table left installed would hide the no-owner errors.
void clear_hooks() {
  set_seq_hooks(nullptr);
  set_backup_hooks(nullptr);
  set_auth_hooks(nullptr);
  set_sess_var_hooks(nullptr);
  set_pl_hooks(nullptr);
  set_cancel_hooks(nullptr);
}

class LateFuncsTest : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    clear_hooks();
  }
  void TearDown() override {
    clear_hooks();
    TypesTest::TearDown();
  }
};

bool is_true(const ZMVar *r) { return var_get<uint8_t>(r) == 1; }
// Unknown is a third byte value, so a false answer is tested by comparing with 0 and not by
// negating is_true.
bool unknown(const ZMVar *r) { return var_get<uint8_t>(r) == BOOL_UNKNOWN; }

}  // namespace

TEST_F(LateFuncsTest, NoOwner_RaisesNotSupportedButKeepsNullRules) {
  ZMVar i1 = cell<int32_t>(1), path = cell_text("/X/a.dmp"), r = {};
  // One argument array serves several functions here, since the missing owner must be reported
  // whatever the integer values are.
  ZMVar two[2] = {i1, i1};
  ZMVar five[5] = {i1, i1, i1, cell_text("TAB"), cell_text("S")};
  ZMVar five_i[5] = {i1, i1, i1, i1, i1};
  ZMVar set2[2] = {cell_text("v"), i1};
  struct {
    const char *id;
    OpFunc f;
    ZMVar *args;
  } calls[] = {
      {"NEXTVAL", next_seq_val, two},       {"BACKFILE_TYPE", test_backf_type, &path},
      {"IS_ROLE_MEMBER", check_role_member, two}, {"CHECK_AUTH", chk_auth, five},
      {"CHECK_AUTH int", chk_auth1, five_i}, {"SET_IVAR", set_ivar, set2},
      {"GET_SVAR", get_svar, set2},          {"CLR_VARS", clr_sess_vars, nullptr},
  };
  for (auto &c : calls) EXPECT_EQ(raised([&] { c.f(c.args, &r); }), ERR_NO_SUPPORT) << c.id;
  // The message left behind is that of the last call in the table, CLR_VARS; a new entry after it
  // would change the text expected here.
  EXPECT_NE(strstr(thd_->err_msg, "session variables"), nullptr);

  // With no owner installed, a result instead of an error shows that NULL is tested before the
  // hooks are looked up. Value functions give NULL, predicates give unknown.
  ZMVar null_first[2] = {cell_null(), i1};
  next_seq_val(null_first, &r);
  EXPECT_TRUE(var_is_null(&r));
  check_role_member(null_first, &r);
  EXPECT_TRUE(unknown(&r));
  ZMVar null_auth[5] = {i1, cell_null(), i1, i1, i1};
  chk_auth1(null_auth, &r);
  EXPECT_TRUE(unknown(&r));
  ZMVar n = cell_null();
  test_backf_type(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_release(&path);
  for (auto &v : five) var_release(&v);
  var_release(&set2[0]);
}

// --- NEXTVAL -----------------------------------------------------------------

namespace {
// Keyed by database id and sequence id; the value is the next one to hand out.
std::map<std::pair<int32_t, int32_t>, int64_t> g_seqs;
// Gives the stored value and then advances it, so a start of 100 yields 100 and then 101. False
// reports a missing sequence, which NEXTVAL turns into NULL rather than an error.
const SeqHooks kSeq = {[](int32_t db, int32_t id, int64_t *out) {
  auto it = g_seqs.find({db, id});
  if (it == g_seqs.end()) return false;
  *out = it->second++;
  return true;
}};
}  // namespace

TEST_F(LateFuncsTest, NextVal_SuccessiveValuesAndMissing) {
  g_seqs = {{{3, 7}, 100}};
  set_seq_hooks(&kSeq);
  ZMVar args[2] = {cell<int32_t>(3), cell<int32_t>(7)}, r = {};
  next_seq_val(args, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 100);
  next_seq_val(args, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 101);
  // Same database, but no sequence 8 in the map.
  args[1] = cell<int32_t>(8);
  next_seq_val(args, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// --- BACKFILE_TYPE -----------------------------------------------------------

namespace {

struct FakeBackup {
  // False makes the name hook return a null pointer, which is a different case from an empty name.
  bool has_name = true;
  std::string name;
  std::string after;                 // bytes of the first entry after its name
  std::vector<std::string> entries;
};
std::map<std::string, FakeBackup> g_files;
// An open handle: it points into g_files and keeps its own read position, so the map must not
// change while a container is open.
struct OpenFake {
  const FakeBackup *file;
  size_t pos;
};
// Counted on successful open and on close; equal totals at the end show that no handle leaked.
int g_open = 0, g_closed = 0;

// Filled by position: open by operating-system path, container name, read of following bytes,
// entry lookup, close.
const BackupHooks kBackup = {
    [](const char *os_path) -> void * {
      auto it = g_files.find(os_path);
      if (it == g_files.end()) return nullptr;
      ++g_open;
      return new OpenFake{&it->second, 0};
    },
    [](void *f) -> const char * {
      auto *o = (OpenFake *)f;
      return o->file->has_name ? o->file->name.c_str() : nullptr;
    },
    [](void *f, void *buf, int n) {
      auto *o = (OpenFake *)f;
      // Limits a read to what is left, so a short container gives fewer bytes than asked and then
      // 0. pos never passes the size, which keeps the unsigned subtraction from wrapping.
      int k = (int)std::min<size_t>((size_t)n, o->file->after.size() - o->pos);
      memcpy(buf, o->file->after.data() + o->pos, (size_t)k);
      o->pos += (size_t)k;
      return k;
    },
    [](void *f, const char *name) {
      for (auto &e : ((OpenFake *)f)->file->entries)
        if (e == name) return true;
      return false;
    },
    [](void *f) {
      ++g_closed;
      delete (OpenFake *)f;
    },
};

// Builds a tag byte, a 4-byte length in the machine's own byte order, then the text. 'S' with
// "db1" is 8 bytes: the tag, the length 3 and three characters.
std::string second_header(char tag, const std::string &text) {
  uint32_t n = (uint32_t)text.size();
  return std::string(1, tag) + std::string((const char *)&n, 4) + text;
}

}  // namespace

TEST_F(LateFuncsTest, BackfileType_Kinds) {
  TempDir tmp(false);
  std::string bk = tmp / "bk";
  mkdir(bk.c_str(), 0770);
  mkdir((tmp / "SETUP").c_str(), 0770);
  mkdir((tmp / "bin").c_str(), 0770);
  // Maps the virtual directory /BK to the temporary one; it has to be written before
  // load_mount_info reads it. The call is given bin, the sibling of SETUP.
  write_file(tmp / "SETUP/mount.ini", "/BK " + bk + "\n");
  load_mount_info((tmp / "bin").c_str());

  // db_exp and tab_exp share the container name and the tag; the $SYS_TABLES entry is what makes
  // the first a database export.
  FakeBackup db_exp{true, "ZaMo Dump File", second_header('S', "db1"), {"$SYS_TABLES", "T1"}};
  FakeBackup tab_exp{true, "ZaMo Dump File", second_header('S', "t"), {"T1"}};
  // Mixed case at the end of the name is still accepted, as is a zero-length text after the tag.
  FakeBackup odd_case{true, "Other dUMP fILE", second_header('S', ""), {}};
  FakeBackup backup{true, "ZaMo Backup File", "", {}};
  // Near misses of the name: without blanks, or with one extra letter at the end, the result is
  // unknown.
  FakeBackup no_blank{true, "ZaMoDumpFile", "", {}};
  FakeBackup other{true, "ZaMo Dump Files", "", {}};
  FakeBackup nameless{false, "", "", {}};
  // The name is right and $SYS_TABLES is present, yet the wrong tag byte must raise the format
  // error instead of giving a kind.
  FakeBackup bad_tag{true, "ZaMo Dump File", second_header('X', "t"), {"$SYS_TABLES"}};
  // The keys are translated paths, so a container is found only if /BK was replaced by the
  // temporary directory.
  g_files = {{bk + "/db.dmp", db_exp},     {bk + "/tab.dmp", tab_exp}, {bk + "/odd.dmp", odd_case},
             {bk + "/sys.bak", backup},    {bk + "/nb", no_blank},     {bk + "/other", other},
             {bk + "/nameless", nameless}, {bk + "/bad", bad_tag}};
  set_backup_hooks(&kBackup);
  // Reset here because the counters are globals and the totals below must cover this table alone.
  g_open = g_closed = 0;

  struct {
    const char *path;
    const char *want;   // null: error 71
  } cases[] = {
      {"/BK/db.dmp", "db_exp"},   {"/bk/tab.dmp", "tab_exp"}, {"/BK/odd.dmp", "tab_exp"},
      {"/BK/sys.bak", "sys_back"}, {"/BK/nb", "unknown"},      {"/BK/other", "unknown"},
      {"/BK/nameless", "unknown"}, {"/BK/missing", "unknown"}, {"/NOMOUNT/db.dmp", "unknown"},
      {"/BK/../bk/db.dmp", "unknown"}, {"", "unknown"},       {"/BK/bad", nullptr},
  };
  for (auto &c : cases) {
    ZMVar a = cell_text(c.path), r = {};
    int err = raised([&] { test_backf_type(&a, &r); });
    if (c.want) {
      EXPECT_EQ(err, 0) << c.path;
      EXPECT_EQ(text_of(&r), c.want) << c.path;
    } else {
      EXPECT_EQ(err, ERR_DATA_FORMAT) << c.path;
    }
    var_release(&a);
    var_release(&r);
  }
  // Every container opened was closed, the failing one included.
  EXPECT_EQ(g_open, 8);
  EXPECT_EQ(g_closed, g_open);
  // The path map outlives the test, so an empty one is loaded before the temporary directory goes
  // away.
  write_file(tmp / "SETUP/mount.ini", "");
  load_mount_info((tmp / "bin").c_str());
}

// --- IS_ROLE_MEMBER, CHECK_AUTH ----------------------------------------------

namespace {
// One recorded question to the privilege system; any tells which of the two hooks was asked.
struct AuthCall {
  bool any;
  int32_t db, user, obj, schema, owner, kind, action;
};
std::vector<AuthCall> g_auth_calls;
const AuthHooks kAuth = {
    [](int32_t db, int32_t user, int32_t role) { return db == 4 && user == 10 && role == 20; },
    [](int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int32_t kind,
       int32_t action) {
      g_auth_calls.push_back({false, db, user, obj, schema, owner, kind, action});
      // Grants action 47 and nothing else, so the returned truth value also shows that the
      // translated action reached the hook.
      return action == 47;
    },
    [](int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int32_t kind) {
      // There is no action in this form; 0 is stored so that it matches want_action in the table.
      g_auth_calls.push_back({true, db, user, obj, schema, owner, kind, 0});
      return false;
    },
};
}  // namespace

TEST_F(LateFuncsTest, CheckAuth_KindAndActionCodes) {
  set_auth_hooks(&kAuth);
  // The session supplies the database and the user; the role fake and the tuple check below expect
  // exactly 4 and 10.
  thd_->db_id = 4;
  thd_->user_id = 10;
  // Expected translations of the two words. An empty kind gives 5 like "t", while "TABLE" gives 0.
  // "select" gives 47 just as "s" does, and "zz", "q" and an empty privilege fall back to the
  // any-privilege check.
  struct {
    const char *kind, *priv;
    int32_t want_kind, want_action;   // action 0: the any-privilege check
  } cases[] = {
      {"t", "s", 5, 47},      {"TABLE", "S", 0, 47},  {"p", "i", 7, 1},     {"pa", "w", 18, 2},
      {"", "d", 5, 3},        {"db", "f", 1, 4},      {"dbl", "x", 12, 4},  {"s", "c", 8, 10},
      {"sc", "g", 4, 38},     {"sp", "a", 2, 46},     {"Trig", "U", 11, 50}, {"rep", "zz", 13, 0},
      {"JOB", "", 22, 0},     {"udt", "select", 19, 47}, {"v", "q", 9, 0},
  };
  for (auto &c : cases) {
    ZMVar args[5] = {cell<int32_t>(100), cell<int32_t>(200), cell<int32_t>(300), cell_text(c.kind),
                     cell_text(c.priv)};
    ZMVar r = {};
    g_auth_calls.clear();
    chk_auth(args, &r);
    // Stops the test before the first element of an empty vector is read.
    ASSERT_EQ(g_auth_calls.size(), 1u) << c.kind;
    const AuthCall &k = g_auth_calls[0];
    EXPECT_EQ(k.any, c.want_action == 0) << c.kind << "/" << c.priv;
    EXPECT_EQ(k.kind, c.want_kind) << c.kind;
    EXPECT_EQ(k.action, c.want_action) << c.priv;
    // The object, schema and owner ids differ from one another, so swapped arguments would show.
    EXPECT_EQ(std::tie(k.db, k.user, k.obj, k.schema, k.owner),
              std::make_tuple(4, 10, 100, 200, 300));
    EXPECT_EQ(is_true(&r), c.want_action == 47) << c.kind;
    var_release(&args[3]);
    var_release(&args[4]);
  }
  // INTEGER form: the kind is the low byte, signed; action 0 asks for any.
  struct {
    int32_t kind, action;
    bool any;
    int32_t want_kind;
  } icases[] = {{5, 0, true, 5}, {0x105, 47, false, 5}, {0xFF, 3, false, -1}};
  // 0x105 keeps its low byte 0x05 and becomes 5; 0xFF read as a signed byte becomes -1.
  for (auto &c : icases) {
    ZMVar args[5] = {cell<int32_t>(1), cell<int32_t>(2), cell<int32_t>(3), cell<int32_t>(c.kind),
                     cell<int32_t>(c.action)};
    ZMVar r = {};
    g_auth_calls.clear();
    chk_auth1(args, &r);
    ASSERT_EQ(g_auth_calls.size(), 1u);
    EXPECT_EQ(g_auth_calls[0].any, c.any) << c.kind;
    EXPECT_EQ(g_auth_calls[0].kind, c.want_kind) << c.kind;
  }
  // NULL in one of the first three: unknown, and the privilege system is not asked.
  for (int i = 0; i < 3; ++i) {
    ZMVar args[5] = {cell<int32_t>(1), cell<int32_t>(2), cell<int32_t>(3), cell<int32_t>(5),
                     cell<int32_t>(1)};
    // One argument at a time is made NULL while the others stay valid, so each position is proved
    // on its own.
    var_set_null(&args[i]);
    ZMVar r = {};
    g_auth_calls.clear();
    chk_auth1(args, &r);
    EXPECT_TRUE(unknown(&r));
    EXPECT_TRUE(g_auth_calls.empty());
  }
  // Role membership in the session's database.
  ZMVar rm[2] = {cell<int32_t>(10), cell<int32_t>(20)}, r = {};
  check_role_member(rm, &r);
  EXPECT_TRUE(is_true(&r));
  // A role without membership answers 0, whereas the NULL role below answers unknown.
  rm[1] = cell<int32_t>(21);
  check_role_member(rm, &r);
  EXPECT_EQ(var_get<uint8_t>(&r), 0);
  var_set_null(&rm[1]);
  check_role_member(rm, &r);
  EXPECT_TRUE(unknown(&r));
}

// --- Session variables -------------------------------------------------------

namespace {

// Head of a singly linked list with the newest variable first; the order decides which one a
// shared prefix finds.
SessVar *g_vars = nullptr;

// True when name is a prefix of the stored name, ignoring case: "COUNT" finds "Counter", but a
// longer request never matches a shorter stored name. The length test comes first so that the loop
// stays inside v->name.
bool name_match(const SessVar *v, const char *name, int len) {
  if ((int)strlen(v->name) < len) return false;
  for (int i = 0; i < len; ++i)
    if (toupper((unsigned char)v->name[i]) != toupper((unsigned char)name[i])) return false;
  return true;
}

// Filled by position: find, find or create for a SET, clear all, the memory the variables live in,
// and a last hook that answers null here.
const SessVarHooks kVars = {
    [](const char *name, int len) -> SessVar * {
      for (SessVar *v = g_vars; v; v = v->next)
        if (name_match(v, name, len)) return v;
      return nullptr;
    },
    [](const char *name, int len) -> SessVar * {
      for (SessVar *v = g_vars; v; v = v->next)
        if (name_match(v, name, len)) {
          // The old value is freed before the slot is handed back to be overwritten; otherwise a
          // second SET would leak the first string.
          var_release(&v->val);
          return v;
        }
      // Zeroed memory gives a new variable a clean value cell, and the extra byte in the name
      // allocation ends the copied name.
      SessVar *v = (SessVar *)mc_alloc0(curr_mem(), sizeof(SessVar));
      v->name = (char *)mc_alloc0(curr_mem(), (uint32_t)len + 1);
      memcpy(v->name, name, (size_t)len);
      v->next = g_vars;
      g_vars = v;
      return v;
    },
    [] {
      while (SessVar *v = g_vars) {
        // The head moves on before the node is freed, so the next pointer is never read from
        // released memory.
        g_vars = v->next;
        var_release(&v->val);
        mc_free(curr_mem(), v->name);
        mc_free(curr_mem(), v);
      }
    },
    [] { return curr_mem(); },
    [](const char *, const char *) -> const char * { return nullptr; },
};

}  // namespace

TEST_F(LateFuncsTest, SessionVars_SetGetClear) {
  set_sess_var_hooks(&kVars);
  ZMVar r = {};
  // Calls a setter and returns its truth byte. It frees the name cell it made, but a string passed
  // as val remains the caller's to release.
  auto set2 = [&](OpFunc f, const char *name, ZMVar val) {
    ZMVar args[2] = {name ? cell_text(name) : cell_null(), val};
    f(args, &r);
    var_release(&args[0]);
    return var_get<uint8_t>(&r);
  };
  // Calls a getter, leaves the value in *out and returns the error number, 0 for none.
  auto get1 = [&](OpFunc f, const char *name, ZMVar *out) {
    ZMVar a = name ? cell_text(name) : cell_null();
    int e = raised([&] { f(&a, out); });
    var_release(&a);
    return e;
  };

  // A NULL name answers 0, unlike the NULL value for "gone" below, which is stored and answers 1.
  EXPECT_EQ(set2(set_ivar, nullptr, cell<int32_t>(1)), 0);
  EXPECT_EQ(set2(set_ivar, "Counter", cell<int32_t>(5)), 1);
  EXPECT_EQ(set2(set_dvar, "ratio", cell<double>(2.5)), 1);
  EXPECT_EQ(set2(set_fvar, "f", cell<float>(1.5f)), 1);
  EXPECT_EQ(set2(set_ivar, "gone", cell_null()), 1);

  ZMVar out = {};
  // A prefix of a stored name finds it, ASCII case ignored.
  get1(get_ivar, "COUNT", &out);
  EXPECT_EQ(var_get<int32_t>(&out), 5);
  get1(get_dvar, "ratio", &out);
  EXPECT_EQ(var_get<double>(&out), 2.5);
  get1(get_fvar, "f", &out);
  EXPECT_EQ(var_get<float>(&out), 1.5f);
  get1(get_ivar, "gone", &out);
  EXPECT_TRUE(var_is_null(&out));
  get1(get_ivar, "nosuch", &out);
  EXPECT_TRUE(var_is_null(&out));
  get1(get_ivar, nullptr, &out);
  EXPECT_TRUE(var_is_null(&out));
  // Another kind is converted by value, with the INTEGER range checked.
  get1(get_dvar, "counter", &out);
  // The stored INTEGER is 4 bytes; a length of 8 shows that the result really became a DOUBLE.
  EXPECT_EQ(var_len(&out), 8u);
  EXPECT_EQ(var_get<double>(&out), 5.0);
  get1(get_ivar, "ratio", &out);
  EXPECT_EQ(var_get<int32_t>(&out), 2);
  // 1e12 is beyond the INTEGER maximum of 2147483647, so reading it as an integer must raise
  // instead of wrapping.
  set2(set_dvar, "big", cell<double>(1e12));
  EXPECT_EQ(get1(get_ivar, "big", &out), ERR_DATA_LEN);

  // Strings are copied both ways: a result outlives a later SET.
  std::string long1(100, 'a'), long2(300, 'b');
  ZMVar v1 = cell_text(long1.c_str());
  EXPECT_EQ(set2(set_svar, "s", v1), 1);
  var_release(&v1);                       // the variable holds its own copy
  ZMVar kept = {};
  get1(get_svar, "s", &kept);
  ZMVar v2 = cell_text(long2.c_str());
  set2(set_svar, "s", v2);
  var_release(&v2);
  // The variable now holds 300 bytes of another text, so an unchanged kept proves that GET did not
  // hand out the variable's own buffer.
  EXPECT_EQ(text_of(&kept), long1);
  get1(get_svar, "s", &out);
  EXPECT_EQ(text_of(&out), long2);
  EXPECT_EQ(get1(get_ivar, "s", &out), ERR_DATA_FORMAT);
  // Must stay after the checks on "s": the list is searched newest first by prefix, so from here
  // on "s" would find "short".
  set2(set_svar, "short", cell_text("xy"));
  get1(get_svar, "short", &out);
  EXPECT_EQ(text_of(&out), "xy");
  get1(get_svar, "counter", &out);
  EXPECT_EQ(text_of(&out), "5");
  // No such variable: the empty string, not NULL.
  get1(get_svar, "nosuch", &out);
  EXPECT_FALSE(var_is_null(&out));
  EXPECT_EQ(var_len(&out), 0u);

  // Takes no arguments, hence the null pointer; the empty list afterwards shows that the clear
  // hook ran.
  clr_sess_vars(nullptr, &r);
  EXPECT_TRUE(is_true(&r));
  EXPECT_EQ(g_vars, nullptr);
  get1(get_ivar, "counter", &out);
  EXPECT_TRUE(var_is_null(&out));
  var_release(&kept);
  var_release(&out);
}

// --- SLEEP stops for cancellation and shutdown --------------------------------

namespace {
// Written by the helper thread while the sleeping thread polls it through the hook, so it has to
// be atomic.
std::atomic<bool> g_cancel{false};
const CancelHooks kCancel = {[] { return g_cancel.load(); }};
}  // namespace

TEST_F(LateFuncsTest, Sleep_CancelledAndShutdown) {
  using namespace std::chrono;
  set_cancel_hooks(&kCancel);
  g_cancel = false;
  // Raises the flag 50 ms later, normally while the main thread is already inside SLEEP.
  std::thread canceller([] {
    std::this_thread::sleep_for(milliseconds(50));
    g_cancel = true;
  });
  ZMVar a = cell<int32_t>(10000), r = {};
  auto t0 = steady_clock::now();
  EXPECT_EQ(raised([&] { sys_sleep(&a, &r); }), 11);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
  // Joined before the flag is reset, so the helper can no longer write to it; a thread destroyed
  // while still joinable would end the process.
  canceller.join();
  g_cancel = false;

  // With the cancel flag down again, the shutdown flag alone must stop the second sleep.
  g_b_exiting = 1;
  t0 = steady_clock::now();
  EXPECT_EQ(raised([&] { sys_sleep(&a, &r); }), 11);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
  // A process-wide flag; left at 1 it would cut short sleeps in later tests.
  g_b_exiting = 0;
}

// --- RAISE_APPLICATION_ERROR inside a stored procedure -----------------------

namespace {
// Database of the running procedure as the hook reports it; -1 means that none is running.
int32_t g_proc_db = -1;
// The first hook alone is filled in, so this table suits just those functions that ask for the
// procedure's database.
const PlHooks kPl = {[] { return g_proc_db; }, nullptr, nullptr, nullptr};
}  // namespace

TEST_F(LateFuncsTest, RaiseError_ConvertsInUserDatabaseProcedure) {
  set_pl_hooks(&kPl);
  thd_->db_cs = &zm_charset_gbk_chinese_ci;
  const char gbk[] = "\xC4\xE3\xBA\xC3";   // two characters in GBK
  struct {
    int32_t proc_db;
    const char *want;
  } cases[] = {
      {5, "\xE4\xBD\xA0\xE5\xA5\xBD"},   // converted to UTF-8
      // Unchanged (the error record then drops what reads as a cut
      // UTF-8 sequence at the end, so compare the first character).
      {1, "\xC4\xE3"},                     // the system database
      {-1, "\xC4\xE3"},                    // no procedure
  };
  for (auto &c : cases) {
    g_proc_db = c.proc_db;
    ZMVar args[2] = {cell<int32_t>(-20001), cell_text(gbk)}, r = {};
    // The argument is negative, but the error is raised under its positive number.
    EXPECT_EQ(raised([&] { raise_error(args, &r); }), 20001);
    EXPECT_EQ(std::string(thd_->err_msg).substr(0, strlen(c.want)), c.want) << c.proc_db;
    var_release(&args[1]);
  }
  // A long message: cut to whole UTF-8 characters within the error record.
  g_proc_db = 5;
  std::string many;
  // 200 two-byte characters make 400 bytes of GBK and would take 600 in UTF-8.
  for (int i = 0; i < 200; ++i) many += "\xC4\xE3";
  ZMVar args[2] = {cell<int32_t>(-20001), cell_text(many.c_str())}, r = {};
  EXPECT_EQ(raised([&] { raise_error(args, &r); }), 20001);
  std::string got = thd_->err_msg, one = "\xE4\xBD\xA0";
  EXPECT_GT(got.size(), 200u);
  // Each converted character takes 3 bytes, so a remainder would mean that the cut fell inside
  // one.
  EXPECT_EQ(got.size() % 3, 0u);
  for (size_t i = 0; i + 3 <= got.size(); i += 3) EXPECT_EQ(got.substr(i, 3), one) << i;
  var_release(&args[1]);
  thd_->db_cs = nullptr;
}
