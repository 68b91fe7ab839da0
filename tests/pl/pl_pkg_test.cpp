// Package instances and stores into package variables, over a package the
// test opens itself: the initialiser once per session and database, a
// failing one run again, a changed package's instances made again, slots
// past the package's variables refused, PACK_CALL's refusals, and every
// stored byte in proc_gmem.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/dbc.h"
#include "pl/runtime/pkg_inst.h"
#include "pl_run_env.h"

namespace {

// The package the opener gives: two variables; its initialiser stores 7
// into the first and counts its runs, or fails when asked.
struct TestPack {
  Asm init_code;
  Procedure init{};
  PLPackage pack{};
  int opens = 0;
};
TestPack *g_pack = nullptr;
int g_init_runs = 0;
bool g_init_fails = false;

void count_init(ZMVar *, ZMVar *) {
  ++g_init_runs;
  if (g_init_fails) zm_raise(ERROR, ERR_DATA_LEN);
}

constexpr int32_t kPackNo = 3;
int32_t pack_var(int32_t slot) { return (kPackNo << 12) | slot; }

class PlPkgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    stacks_ = std::make_unique<PlStacksScope>(thd_.get());
    sess_ = new DBC{};
    thd_->dbc = sess_;
    thd_->db_id = 2;
    pack_.init_code.op(OP_ADJ_SP, {0, 0})
        .op_ptr(OP_SYS_CALL, (void *)count_init, {0, 0})
        .op(OP_CONST_I, {7})
        .op(OP_STO, {pack_var(0)})
        .op(OP_RET_NULL, {1})
        // the SYS_CALL result stays: RET_NULL frees it
        ;
    pack_.init = pack_.init_code.proc("$INIT");
    pack_.pack.pack_id = kPackNo;
    pack_.pack.n_vars = 2;
    pack_.pack.init = &pack_.init;
    g_pack = &pack_;
    g_init_runs = 0;
    g_init_fails = false;
    saved_open_ = g_pkg_open_by_id;
    g_pkg_open_by_id = [](int32_t, int32_t id) -> PLPackage * {
      if (!g_pack || id != kPackNo) return nullptr;
      ++g_pack->opens;
      return &g_pack->pack;
    };
  }
  void TearDown() override {
    drop_pkg_instances(sess_, 0, -1);
    g_pkg_open_by_id = saved_open_;
    g_pack = nullptr;
    thd_->dbc = nullptr;
    delete sess_;
  }
  // Runs code that reads package variable `slot` into its result.
  RunOut read_var(int32_t slot) {
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).op(OP_LOAD_VAR, {pack_var(slot)}).op(OP_RET, {1});
    Procedure p = a.proc("READER");
    return run_proc(p);
  }
  ThdScope thd_;
  std::unique_ptr<PlStacksScope> stacks_;
  DBC *sess_ = nullptr;
  TestPack pack_;
  PLPackage *(*saved_open_)(int32_t, int32_t) = nullptr;
};

TEST_F(PlPkgTest, InitialiserOncePerSessionAndDatabase) {
  for (int i = 0; i < 3; ++i) {
    RunOut r = read_var(0);
    ASSERT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(r.result.data.i4, 7);
  }
  EXPECT_EQ(g_init_runs, 1);
  // Another database's package of the same id is another instance.
  thd_->db_id = 3;
  RunOut other = read_var(1);
  EXPECT_EQ(other.raised, 0);
  EXPECT_TRUE(var_is_null(&other.result));
  EXPECT_EQ(g_init_runs, 2);
  thd_->db_id = 2;
  // A changed package: the session's instances go, the next read starts
  // from the default again.
  drop_pkg_instances(sess_, 2, kPackNo);
  EXPECT_EQ(read_var(0).result.data.i4, 7);
  EXPECT_EQ(g_init_runs, 3);
}

TEST_F(PlPkgTest, FailingInitialiserRunsAgain) {
  g_init_fails = true;
  RunOut r = read_var(0);
  EXPECT_EQ(r.raised, ERR_DATA_LEN);
  EXPECT_EQ(r.depth_after, 0);
  g_init_fails = false;
  RunOut again = read_var(0);
  ASSERT_EQ(again.raised, 0);
  EXPECT_EQ(again.result.data.i4, 7);
  EXPECT_EQ(g_init_runs, 2);
}

TEST_F(PlPkgTest, SlotBeyondThePackageAndUnknownPackage) {
  RunOut r = read_var(2);
  EXPECT_EQ(r.raised, 870);
  Asm a;
  a.op(OP_ADJ_SP, {0, 0}).op(OP_LOAD_VAR, {(9 << 12) | 0}).op(OP_RET, {1});
  Procedure p = a.proc();
  RunOut none = run_proc(p);
  EXPECT_EQ(none.raised, 787);
}

// A changed package (any session's DDL) makes only that package's
// instances stale, of that database only: the next read runs its
// initialiser again, other instances keep their values.
TEST_F(PlPkgTest, RemovedInstancesStartAgainAtTheNextAccess) {
  struct Case {
    const char *what;
    int32_t db, id;
    int reruns;
  } cases[] = {
      {"this package in this database", 2, kPackNo, 1},
      {"the same id in another database", 3, kPackNo, 0},
      {"another package", 2, kPackNo + 1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(read_var(0).raised, 0);
    // A value of the session's own, which only a fresh instance loses.
    Asm set;
    set.op(OP_ADJ_SP, {0, 0}).op(OP_CONST_I, {99}).op(OP_STO, {pack_var(0)}).op(OP_RET_NULL, {1});
    Procedure sp = set.proc("SETTER");
    ASSERT_EQ(run_proc(sp).raised, 0);
    int before = g_init_runs;
    remove_package_instances(k.db, k.id);
    RunOut r = read_var(0);
    ASSERT_EQ(r.raised, 0) << r.msg;
    EXPECT_EQ(g_init_runs - before, k.reruns);
    EXPECT_EQ(r.result.data.i4, k.reruns ? 7 : 99);
    // Removed once: later reads keep the new instance.
    EXPECT_EQ(read_var(0).result.data.i4, k.reruns ? 7 : 99);
    EXPECT_EQ(g_init_runs - before, k.reruns);
  }
}

// PACK_CALL refuses what it cannot run before it locks or switches
// anything: no procedure (792), a member without its package or without
// code (793).
TEST_F(PlPkgTest, PackCallRefusesUnrunnableMembers) {
  Asm body;
  body.op(OP_ADJ_SP, {0, 0}).op(OP_RET_NULL, {1});
  Procedure no_pack = body.proc("M");
  Procedure no_code = body.proc("M");
  no_code.package = &pack_.pack;
  no_code.valid = 0;
  struct Case {
    const char *what;
    Procedure *callee;
    int raised;
  } cases[] = {
      {"no procedure", nullptr, 792},
      {"a member of no package", &no_pack, 793},
      {"a member that did not compile", &no_code, 793},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Asm a;
    a.op(OP_ADJ_SP, {0, 0}).op_ptr(OP_PACK_CALL, k.callee).op(OP_RET_NULL, {1});
    Procedure p = a.proc("CALLER");
    RunOut r = run_proc(p);
    EXPECT_EQ(r.raised, k.raised) << r.msg;
    EXPECT_EQ(r.depth_after, 0);
    EXPECT_EQ(thd_->user_id, 0);
  }
}

// Stores into package variables keep their bytes in proc_gmem, also when
// the stored value owned a buffer of the thread's memory.
TEST_F(PlPkgTest, StoresIntoPackageVariablesUseGlobalMemory) {
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i) guid[i] = (uint8_t)(i + 1);
  struct Case {
    const char *what;
    int32_t op;
    std::initializer_list<int32_t> extra;
    std::string bytes;
  } cases[] = {
      {"STO of a GUID", OP_STO, {}, std::string((const char *)guid, 16)},
      {"STO_BIN of 20 bytes", OP_STO_BIN, {}, std::string(20, 'b')},
      {"STO_STR of a text", OP_STO_STR, {0}, std::string(30, 's')},
      {"STO_OBJ of a value", OP_STO_OBJ, {}, std::string(12, 'o')},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Asm a;
    int32_t item = a.item(k.bytes.data(), (int32_t)k.bytes.size());
    std::vector<int32_t> words{pack_var(1)};
    words.insert(words.end(), k.extra);
    a.op(OP_ADJ_SP, {0, 0}).op(k.op == OP_STO ? OP_CONST_GUID : OP_CONST_STR, {item});
    a.code.push_back(k.op);
    a.code.insert(a.code.end(), words.begin(), words.end());
    a.op(OP_RET_NULL, {1});
    Procedure p = a.proc();
    RunOut r = run_proc(p);
    ASSERT_EQ(r.raised, 0) << r.msg;
    ZMVar *v = PackageVar(pack_var(1));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(var_len(v), k.bytes.size());
    EXPECT_EQ(std::string(var_ptr(v), var_len(v)), k.bytes);
    ASSERT_NE(v->buf, nullptr);
    EXPECT_EQ(var_ptr(v), v->buf);
    EXPECT_EQ(mc_owner(v->buf), proc_gmem());
  }
}

}  // namespace
