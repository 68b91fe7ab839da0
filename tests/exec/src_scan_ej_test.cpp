// The stages over text files, virtual tables, database links and
// collections, made as a creation call makes them and run into a result
// sink on this node: text files of every separator shape read in
// parallel, a link session that records what it was asked, and a small
// fake collection with deleted and NULL elements.
#include "exec_env.h"


#include <fstream>
#include <thread>

#include "catalog/obj/obj_notice.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/setup/clu_setup.h"
#include "common/test_dir.h"
#include "common/wait_for.h"
#include "exec/exec_doors.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan/link_session.h"
#include "exec/scan/func_tscan.h"
#include "exec/scan/text_scan.h"
#include "exec/scan/vtab_rows.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/src_scan_ej.h"
#include "runtime/task_pool.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/stage_make.h"

namespace src_scan_ej_test {

// Takes the place of the network post: the message is numbered and handed to the receiving handler
// inside the caller's own call, so a stage's rows reach the sink without leaving this process.
int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

// Gives each stage a memory context of its own. The context is current only while the constructor
// runs, and then belongs to the stage through its owner field.
template <class T, class... A>
T *make_stage(A &&...a) {
  LinkMem *m = create_link_mem(task_mem, false);
  MemCtx *saved = curr_thd->curr_mem;
  curr_thd->curr_mem = m;
  T *s = nullptr;
  // A constructor may raise, as the text scan does for a separator it refuses. The thread's
  // context is put back before the new one is freed, so curr_mem never points at freed memory, and
  // the error goes on to the test.
  try {
    s = new T(std::forward<A>(a)...);
  } catch (...) {
    curr_thd->curr_mem = saved;
    m->clear(m);
    mc_free(mc_owner(m), m);
    throw;
  }
  curr_thd->curr_mem = saved;
  s->owner = m;
  // Registration comes last, so a stage whose constructor raised is never found in the registry.
  reg_ejector(s);
  return s;
}

// Gives each test in the process a different task id, so a late message of one test cannot match a
// stage or sink of the next.
std::atomic<uint32_t> tid_seq{0};

// --- A link session that records what it was asked ---------------------------------

struct LinkSeen {
  std::string login, sql;
  // Counts of live objects: raised where a session or result is made, lowered in its destructor.
  // They are atomic because the stages run on pool tasks while the test thread reads them.
  std::atomic<int> sessions{0}, results{0};
  int fail_at = -1;        // GetNextRecord raises 1040 at this record
  bool login_fails = false;
  std::vector<int> rows;
} g_link;

// Gives g_link.rows as one-column integer records. The record and its value are members, so a
// record holds only until the next call.
class FakeResult : public LinkResult {
 public:
  ~FakeResult() override { --g_link.results; }
  Record *GetNextRecord() override {
    // Tested before the end of the rows. With fail_at = 1 and rows 4, 5, 6, the first call gives 4
    // and the second raises; -1 matches no record, as the index starts at 0.
    if ((int)i_ == g_link.fail_at) zm_raise(ERROR, 1040);
    if (i_ >= g_link.rows.size()) return nullptr;
    var_release(&val_);
    var_set_scalar<int32_t>(&val_, g_link.rows[i_++]);
    rec_ = Record{1, &val_};
    return &rec_;
  }
  int GetFieldNumber() override { return 1; }
  const char *GetColName(int) override { return "C"; }
  const char *GetColTypeName(int) override { return "INTEGER"; }
  int GetColPreciScale(int) override { return 0; }
  int GetEffectNum() override { return 0; }
  int GetResultType() override { return 2; }
  const char *GetErrInfo() override { return nullptr; }
  bool ResultIsOk() override { return true; }
  size_t i_ = 0;
  ZMVar val_{};
  Record rec_{};
};

class FakeSession : public LinkSession {
 public:
  ~FakeSession() override { --g_link.sessions; }
  void Login(const char *, const char *host, uint16_t port, const char *db, const char *user, const char *,
             const CharSet *) override {
    // Raised before anything is recorded, so a refused login leaves g_link.login as it was.
    if (g_link.login_fails) zm_raise(ERROR, 1167, "lk");
    g_link.login = std::string(user) + "@" + host + ":" + std::to_string(port) + "/" + db;
  }
  LinkResult *DirectExcute(const char *sql) override {
    g_link.sql = sql;
    ++g_link.results;
    return new FakeResult;
  }
};

LinkSession *fake_factory(int kind) {
  // An unknown kind returns before the count is raised, so the null result needs no matching
  // release.
  if (kind != LINK_KIND_ZAMO) return nullptr;
  ++g_link.sessions;
  return new FakeSession;
}

// --- A collection: scalar or object elements, some deleted ---------------------------

struct FakeObj {
  int32_t a, b;
};
// The size of exists sets the number of slots, deleted ones included. vals or objs runs parallel
// to it, and a non-empty objs makes this a collection of objects.
struct FakeColl {
  std::vector<int> vals;
  std::vector<FakeObj *> objs;   // object elements (null: a NULL element)
  std::vector<bool> exists;
};
int32_t fc_count(void *c) { return (int32_t)((FakeColl *)c)->exists.size(); }
// Element numbers start at 1, the vectors at 0: element 3 is exists[2].
bool fc_exists(void *c, int32_t i) { return ((FakeColl *)c)->exists[i - 1]; }
// An object element is passed as a pointer to the FakeObj itself, not a copy, so the objects must
// outlive every reader of the value.
void fc_elem(void *c, int32_t i, ZMVar *res) {
  auto *f = (FakeColl *)c;
  if (!f->objs.empty()) {
    FakeObj *o = f->objs[i - 1];
    if (!o) return var_set_null(res);
    res->data.ptr = o;
    res->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
    return;
  }
  var_set_scalar<int32_t>(res, f->vals[i - 1]);
}
int32_t fc_members(void *obj, ZMVar *vals, int32_t room) {
  auto *o = (FakeObj *)obj;
  // With room for fewer than two values nothing is written, yet the count is still returned, so a
  // caller can ask for the count alone.
  if (room >= 2) {
    var_set_scalar<int32_t>(&vals[0], o->a);
    var_set_scalar<int32_t>(&vals[1], o->b);
  }
  return 2;
}

// Each test follows one order: make the sink, make the stage that sends to it, start the stage by
// its step number, then drain the sink. The cluster is cut down to this one node for the length of
// a test.
class SrcScanEjTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ensure_call_env();
    init_eject_system();
    // The node table and its size are process-wide, so they are kept here and put back in
    // TearDown.
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    node_.id = (uint16_t)my_node_id;
    node_.state = NODE_ALIVE;
    node_.flags = NODE_WORKER;
    clu_nodes = &node_;
    max_node_num = 1;
    set_udp_net_if({nullptr, &loop_post, nullptr});
    // The node id sits above the low 24 bits, which hold 0x800000 plus the counter. On node 1 the
    // first test would get 0x1800000 and the next 0x1800001.
    tid_ = (uint64_t)my_node_id << 24 | (0x800000 + tid_seq.fetch_add(1));
    thd_->curr_mem = plan_;
  }
  void TearDown() override {
    // Finished stages leave the registry by themselves while the sinks stay, so the count falls to
    // the number of sinks. A stage that never ends shows up as a failure here.
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    // The tasks must be over before the loop post and the one-node table are taken away, since a
    // running stage may still use both.
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    thd_->curr_mem = &thd_->own_mem;
    ExecTest::TearDown();
  }

  // Registers the sink before any stage is started, so the first row already has a receiver. By
  // the tests' habit a sink's step is the scan's step plus one.
  EjResult *sink(uint16_t step) {
    auto *s = new EjResult(tid_, step, 0, 1, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  // Stages named in one call are fired together; creating a stage does not run it.
  void start(std::vector<uint16_t> steps) {
    EjeList l;
    for (uint16_t st : steps) l.add(EjeNode{(uint16_t)my_node_id, st, 0});
    fire_ejectors(l, tid_);
  }
  // Output expressions: column c of the scan's current row, as `type`.
  Eval **outs(std::vector<int32_t> types) {
    // The extra zeroed entry keeps the allocation above zero bytes even for an empty type list.
    // Both arrays come from plan_, so they outlast this call.
    auto **o = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (types.size() + 1)));
    auto *d = (EvColDesc *)mc_alloc0(plan_, (uint32_t)(sizeof(EvColDesc) * (types.size() + 1)));
    for (size_t c = 0; c < types.size(); ++c) {
      d[c].type_id = types[c];
      o[c] = make_field_val(plan_, d, (int32_t)c, 0, 0);
    }
    return o;
  }
  // The sink's rows as "a|b;" (N: NULL), integers in decimal.
  std::string drain(EjResult *s, const std::vector<int32_t> &types) {
    std::string out;
    // An error raised in a stage comes out of this loop, which is why the failure tests wrap drain
    // in raised().
    while (const uint8_t *r = s->get_srow(1)) {
      for (size_t c = 0; c < types.size(); ++c) {
        if (c) out += '|';
        if (srow_is_null(r, (int)c)) {
          out += 'N';
          continue;
        }
        ZMVar v{};
        load_nth_field(r, (int)c, &v);
        if (types[c] == TID_I4) {
          int32_t x = 0;
          // Copied byte by byte, so the field's place in the packed row need not be aligned for an
          // int32_t.
          memcpy(&x, var_ptr(&v), 4);
          out += std::to_string(x);
        } else {
          // Anything but TID_I4 is taken as raw bytes. The mask strips the flag bits that share
          // len with the length.
          out += std::string(var_ptr(&v), v.len & VAR_LEN_MASK);
        }
        var_release(&v);
      }
      out += ';';
    }
    return out;
  }

  CluNode node_{};
  CluNode *saved_nodes_ = nullptr;
  int32_t saved_max_ = 0;
  uint64_t tid_ = 0;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

// --- Text files ---------------------------------------------------------------------

struct TextCase {
  const char *name;
  std::string file;
  // The tables keep bare pointers into these strings, so the list of cases must live until the
  // stages have finished.
  std::string rec_sep, col_sep;
  int cols;
  std::string want;
};

// The cases fix the edges: a final separator opens no further row, a blank line is a row of NULLs,
// an empty field is NULL, and surplus fields are dropped. In "x,y===|" the separator takes bytes 4
// to 6, so the first '=' at byte 3 stays in the field as "y=".
TEST_F(SrcScanEjTest, TextFilesOfEveryShapeGiveEveryRowTheyHold) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<TextCase> cases = {
      {"plain", "a,1\nb,2\n", "\n", ",", 2, "a|1;b|2;"},
      {"byte-order mark", bom + "a,1\nb,2\n", "\n", ",", 2, "a|1;b|2;"},
      {"no separator after the last line", "a,1\nb,2", "\n", ",", 2, "a|1;b|2;"},
      {"blank line", "a,1\n\nb,2\n", "\n", ",", 2, "a|1;N|N;b|2;"},
      // A one-character separator steps one character: no field loses its first.
      {"three fields", "abc,def,ghi\n", "\n", ",", 3, "abc|def|ghi;"},
      {"two-character separators", "ab||cd\r\nef||gh\r\n", "\r\n", "||", 2, "ab|cd;ef|gh;"},
      {"lone CR inside a field", "a\rb,1\r\nc,2", "\r\n", ",", 2, "a\rb|1;c|2;"},
      // "==|" after a field ending in '=': the match falls back, not to 0.
      {"partial separator match", "x,y===|p,q==|", "==|", ",", 2, "x|y=;p|q;"},
      {"one column", "r1\nr2\nr3\n", "\n", ",", 1, "r1;r2;r3;"},
      {"fewer fields than columns", "a\nb,c\n", "\n", ",", 3, "a|N|N;b|c|N;"},
      {"more fields than columns", "a,b,c\n", "\n", ",", 2, "a|b;"},
      {"empty last field", "a,\n", "\n", ",", 2, "a|N;"},
      {"byte-order mark only", bom, "\n", ",", 2, ""},
      {"empty file", "", "\n", ",", 2, ""},
  };
  TempDir dir;  // the stages read paths relative to it
  std::vector<std::vector<int32_t>> types(cases.size());
  std::vector<EjResult *> sinks;
  std::vector<uint16_t> steps;
  for (size_t i = 0; i < cases.size(); ++i) {
    const TextCase &c = cases[i];
    std::string path = "t" + std::to_string(i) + ".txt";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // stage can open it. Binary mode keeps CR and LF as given.
    std::ofstream(path, std::ios::binary) << c.file;
    types[i].assign((size_t)c.cols, TID_CHAR);
    auto *tc = (TextCol *)mc_alloc0(plan_, (uint32_t)(sizeof(TextCol) * c.cols));
    for (int k = 0; k < c.cols; ++k) tc[k] = {types[i][k], 0};
    // The path is copied into plan_ because the local string ends with this pass of the loop,
    // while the stages start only after it.
    TextTable t{mc_strdup(plan_, path.c_str()), c.rec_sep.data(), (int32_t)c.rec_sep.size(), c.col_sep.data(),
                (int32_t)c.col_sep.size(), nullptr, nullptr, c.cols, tc, nullptr, 0};
    // Even steps are scans and odd ones their sinks: case 3 scans as step 16 and sends to step 17.
    // The numbers must not meet, as all the stages share one task id.
    uint16_t step = (uint16_t)(10 + 2 * i);
    sinks.push_back(sink((uint16_t)(step + 1)));
    make_stage<TextScanEj>(tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                           (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, c.cols,
                           outs(types[i]), (Eval *)nullptr, &t);
    steps.push_back(step);
  }
  // Every stage runs at once, each on its own task.
  start(steps);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(drain(sinks[i], types[i]), cases[i].want);
  }
}

TEST_F(SrcScanEjTest, TextFilterAndRefusedTables) {
  TempDir dir;  // the stages read paths relative to it
  std::ofstream("f.txt", std::ios::binary) << "a,1\nb,2\nc,3\n";
  // The second column is an integer, so its text must be converted before the filter can compare
  // it with 2.
  TextCol tc[2] = {{TID_CHAR, 0}, {TID_I4, 0}};
  const std::vector<int32_t> types = {TID_CHAR, TID_I4};
  auto table = [&](const char *path, const char *rs, int rsl) {
    return TextTable{path, rs, rsl, ",", 1, nullptr, nullptr, 2, tc, nullptr, 0};
  };
  auto stage = [&](uint16_t step, const TextTable &t, Eval *filter) {
    return make_stage<TextScanEj>(tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1, (uint8_t)6,
                                  (int16_t)0, 0, (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0,
                                  (Eval **)nullptr, 2, outs(types), filter, &t);
  };
  // The filter reads the scan's row: rows whose second column is not 2.
  Eval **cols = outs(types);
  EjResult *s1 = sink(2);
  stage(1, table("f.txt", "\n", 1), oper("<>", cols[1], c_i4(2), SysTypeI4, SysTypeI4));
  // A missing file is an empty table; a path out of the data home fails.
  EjResult *s2 = sink(4);
  stage(3, table("missing.txt", "\n", 1), nullptr);
  EjResult *s3 = sink(6);
  stage(5, table("../f.txt", "\n", 1), nullptr);
  start({1, 3, 5});
  EXPECT_EQ(drain(s1, types), "a|1;c|3;");
  EXPECT_EQ(drain(s2, types), "");
  // The stage is created without complaint. The refusal happens when it runs and reaches the test
  // through the sink.
  EXPECT_EQ(raised([&] { drain(s3, types); }), 885);
  // Row separators the match table cannot hold are refused at creation.
  std::string long_sep(TEXT_SEP_MAX + 1, '#');
  // These raise inside make_stage, so step 7 can be tried twice and needs no sink. A stage left
  // registered here would hold up TearDown.
  EXPECT_EQ(raised([&] { stage(7, table("f.txt", "", 0), nullptr); }), ERR_NO_SUPPORT);
  EXPECT_EQ(raised([&] { stage(7, table("f.txt", long_sep.data(), (int)long_sep.size()), nullptr); }),
            ERR_NO_SUPPORT);
}

// The text scan's run: one stage on this node whose rows are the file's,
// beside the serial scan's. The serial scan reads whole records only (a
// log being appended is read up to its last whole record); the stage also
// reads a last line without its separator.
TEST_F(SrcScanEjTest, TextScanRunGivesTheSerialScansRows) {
  struct Case {
    const char *name;
    std::string file, rec_sep, col_sep;
    int cols;
    std::string want;
    bool serial_reads_last;  // the file ends with a row separator
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {"plain", "a,1\nb,2\n", "\n", ",", 2, "a|1;b|2;", true},
      {"byte-order mark", bom + "a,1\nb,2\n", "\n", ",", 2, "a|1;b|2;", true},
      {"one-character separators, three fields", "abc,def,ghi\nj,k,l\n", "\n", ",", 3, "abc|def|ghi;j|k|l;", true},
      {"two-character separators", bom + "ab||cd\r\nef||gh\r\n", "\r\n", "||", 2, "ab|cd;ef|gh;", true},
      {"blank line", "a,1\n\nb,2\n", "\n", ",", 2, "a|1;N|N;b|2;", true},
      {"last line without a row separator", "a,1\nb,2", "\n", ",", 2, "a|1;b|2;", false},
  };
  TempDir dir;  // the scans read paths relative to it
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "r" + std::to_string(i) + ".txt";
    std::ofstream(path, std::ios::binary) << c.file;
    std::vector<int32_t> types((size_t)c.cols, TID_CHAR);
    auto *tc = (TextCol *)mc_alloc0(plan_, (uint32_t)(sizeof(TextCol) * c.cols));
    for (int k = 0; k < c.cols; ++k) tc[k] = {TID_CHAR, 0};
    TextTable t{path.c_str(), c.rec_sep.data(), (int32_t)c.rec_sep.size(), c.col_sep.data(),
                (int32_t)c.col_sep.size(), nullptr, nullptr, c.cols, tc, nullptr, 0};
    uint16_t step = (uint16_t)(40 + 2 * i);
    // Placed in plan_, so it is not deleted by hand. The same scan object serves both the serial
    // pass and the run as a stage.
    auto *scan = new (plan_) TextScan(plan_, &t, outs(types), c.cols, nullptr, step, 1);
    char *frame = exec_new_frame(plan_, ex_.frame_len + 64);
    // Serially.
    std::string serial;
    scan->init(frame);
    // When begin returns false there are no rows to ask for, but stop is still called.
    if (scan->begin(frame))
      while (scan->next(frame)) {
        for (int k = 0; k < c.cols; ++k) {
          // Reads the scan's own cells and not the output expressions, so the serial text shows
          // what the scan parsed.
          ZMVar *v = &scan_cells(scan, frame)[k];
          serial += std::string(k ? "|" : "") + (var_is_null(v) ? "N" : bytes_of(*v));
        }
        serial += ";";
      }
    scan->stop(frame);
    // As a stage sending to a sink of this node.
    PE me{(uint16_t)my_node_id, 0, 0};
    EjeList made;
    EjResult *out = sink((uint16_t)(step + 1));
    // run only creates the stage and notes it in made; the return value 1 is for the single node
    // passed in. No row moves until fire_ejectors is called below.
    EXPECT_EQ(scan->run(frame, tid_, 1, &me, step + 1, &me, 6, 0, nullptr, &made, nullptr), 1);
    // An assertion that ends the test, since made[0] is read next.
    ASSERT_EQ(made.count(), 1u);
    EXPECT_EQ(made[0].node, (uint16_t)my_node_id);
    EXPECT_EQ(made[0].step, step);
    fire_ejectors(made, tid_);
    EXPECT_EQ(drain(out, types), c.want);
    // For "a,1\nb,2" the serial scan stops after the first record, so its text would lack "b|2;"
    // and is not compared.
    if (c.serial_reads_last) {
      EXPECT_EQ(serial, c.want);
    }
    scan->clean(frame);
  }
}

// --- Virtual tables -------------------------------------------------------------------

TEST_F(SrcScanEjTest, VirtualTableRowsAreMadeWhenTheStageRuns) {
  // DUAL: one row.
  EjResult *s1 = sink(2);
  Eval **d = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  // A constant output reads nothing from the row, so the number of 7s drained is the number of
  // rows made.
  d[0] = c_i4(7);
  make_stage<VTScanEj>(tid_, (uint16_t)1, (uint16_t)2, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                       (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, 1, d,
                       (Eval *)nullptr, VTAB_DUAL);
  // SYS_MONITORS: one row per counter, named in order (column 1).
  EjResult *s2 = sink(4);
  Eval **o = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  o[0] = make_row_img_col(plan_, 0, 1, TID_CHAR);
  make_stage<VTScanEj>(tid_, (uint16_t)3, (uint16_t)4, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                       (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, 1, o,
                       (Eval *)nullptr, VTAB_MONITORS);
  start({1, 3});
  EXPECT_EQ(drain(s1, {TID_I4}), "7;");
  std::string want;
  // Built from the same name table the server uses, so a new counter needs no change here, while a
  // missing or misplaced row still fails.
  for (const char *n : sys_monitor_names) want += std::string(n) + ";";
  EXPECT_EQ(drain(s2, {TID_CHAR}), want);
}

// --- Database links ---------------------------------------------------------------------

class SrcScanLinkTest : public SrcScanEjTest {
 protected:
  void SetUp() override {
    SrcScanEjTest::SetUp();
    // The live counts are not reset here, so an object left over by one test also shows in the
    // next.
    g_link.login.clear();
    g_link.sql.clear();
    g_link.fail_at = -1;
    g_link.login_fails = false;
    g_link.rows = {4, 5, 6};
    set_link_factory(fake_factory);
  }
  void TearDown() override {
    set_link_factory(nullptr);
    SrcScanEjTest::TearDown();
  }
  // Makes a one-column link stage. With a null sql the statement is built from the table name;
  // otherwise sql is sent as it stands. The port given, 75236, does not fit 16 bits on purpose.
  RmtScanEj *remote(uint16_t step, const char *table, const char *sql, int kind) {
    return make_stage<RmtScanEj>(tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                                 0, (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, 1,
                                 outs({TID_I4}), (Eval *)nullptr, "10.0.0.9", 70000 + 5236, "SALES", table, "scott",
                                 "s3cret", sql, (const char *)nullptr, kind);
  }
};

TEST_F(SrcScanLinkTest, RowsOfTheLinkTableOrOfTheLinkStatement) {
  struct Case {
    const char *table, *sql;
    int kind;
    const char *want_sql, *want_rows;
  };
  const Case cases[] = {
      {"EMP", nullptr, LINK_KIND_ZAMO, "SELECT * FROM \"EMP\";", "4;5;6;"},
      // The name stays one identifier, whatever it holds.
      {"E\"; DROP TABLE X; --", nullptr, LINK_KIND_ZAMO, "SELECT * FROM \"E\"\"; DROP TABLE X; --\";", "4;5;6;"},
      {"IGNORED", "SELECT C FROM V", LINK_KIND_ZAMO, "SELECT C FROM V", "4;5;6;"},
      // No session of another kind: no rows, nothing asked.
      {"EMP", nullptr, 7, "", ""},
  };
  // The cases run one at a time, each drained before the next, because they all record into the
  // one g_link.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want_sql);
    g_link.sql.clear();
    // The place of the case in the array gives the step: 20, 22, 24, 26, with the sinks on the odd
    // numbers between.
    uint16_t step = (uint16_t)(20 + 2 * (&c - cases));
    EjResult *s = sink((uint16_t)(step + 1));
    remote(step, c.table, c.sql, c.kind);
    start({step});
    EXPECT_EQ(drain(s, {TID_I4}), c.want_rows);
    EXPECT_EQ(g_link.sql, c.want_sql);
  }
  // The port is held in 16 bits.
  EXPECT_EQ(g_link.login, "scott@10.0.0.9:" + std::to_string((70000 + 5236) & 0xFFFF) + "/SALES");
  // Checked without waiting, so the session and the result must already be released when the sink
  // sees the end of the rows.
  EXPECT_EQ(g_link.sessions.load(), 0);
  EXPECT_EQ(g_link.results.load(), 0);
}

TEST_F(SrcScanLinkTest, FailuresReleaseTheSessionAndTheResult) {
  // A name past the bound is refused before any session opens.
  std::string long_name(REMOTE_NAME_MAX + 1, 'T');
  EjResult *s1 = sink(2);
  remote(1, long_name.c_str(), nullptr, LINK_KIND_ZAMO);
  start({1});
  EXPECT_EQ(raised([&] { drain(s1, {TID_I4}); }), ERR_NO_SUPPORT);
  // An empty statement shows that nothing was sent over the link.
  EXPECT_EQ(g_link.sql, "");
  // A login failure, then a read failure at the second record.
  g_link.login_fails = true;
  EjResult *s2 = sink(4);
  remote(3, "EMP", nullptr, LINK_KIND_ZAMO);
  start({3});
  EXPECT_EQ(raised([&] { drain(s2, {TID_I4}); }), 1167);
  g_link.login_fails = false;
  // The first record is read and the second raises, so the stage fails with both a session and a
  // result open.
  g_link.fail_at = 1;
  EjResult *s3 = sink(6);
  remote(5, "EMP", nullptr, LINK_KIND_ZAMO);
  start({5});
  EXPECT_EQ(raised([&] { drain(s3, {TID_I4}); }), 1040);
  // Polled, because the error can reach the sink before the stage's task has let go of its
  // objects.
  EXPECT_TRUE(wait_for([] { return g_link.sessions.load() == 0 && g_link.results.load() == 0; }))
      << g_link.sessions.load() << " sessions, " << g_link.results.load() << " results left";
}

// --- Collections ----------------------------------------------------------------------------

class SrcScanCollTest : public SrcScanEjTest {
 protected:
  void SetUp() override {
    SrcScanEjTest::SetUp();
    saved_ = exec_doors();
    ExecDoors d = saved_;
    // Starts from a copy of the current doors, so all but the four collection entries keep working
    // as before.
    d.coll_count = fc_count;
    d.coll_exists = fc_exists;
    d.coll_elem = fc_elem;
    d.object_members = fc_members;
    set_exec_doors(d);
  }
  void TearDown() override {
    // The base class waits for the stages first, since a running one still calls through these
    // doors.
    SrcScanEjTest::TearDown();
    set_exec_doors(saved_);
  }
  // The stage gets the caller's pointer, so the collection must live until the sink is drained.
  // With composite set, the members of each object become the columns; otherwise the element
  // itself is the one column.
  void coll_stage(uint16_t step, FakeColl *c, bool composite, int cols) {
    std::vector<int32_t> t((size_t)cols, TID_I4);
    make_stage<FuncTEj>(tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                        (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, cols, outs(t),
                        (Eval *)nullptr, (void *)c, composite);
  }
  ExecDoors saved_;
};

TEST_F(SrcScanCollTest, ExistingElementsInIndexOrder) {
  FakeColl scalars{{10, 20, 30, 40, 50}, {}, {true, false, true, false, true}};
  FakeObj o1{1, 2}, o3{5, 6};
  // Slot 4 holds o1 again but is marked deleted: a stage that ignored the mark would give a second
  // "1|2;".
  FakeColl objects{{}, {&o1, nullptr, &o3, &o1}, {true, true, true, false}};
  EjResult *s1 = sink(2), *s2 = sink(4), *s3 = sink(6);
  coll_stage(1, &scalars, false, 1);
  // NULL and deleted object elements give no row.
  coll_stage(3, &objects, true, 2);
  // A null collection gives no rows and no error.
  coll_stage(5, nullptr, false, 1);
  start({1, 3, 5});
  EXPECT_EQ(drain(s1, {TID_I4}), "10;30;50;");
  EXPECT_EQ(drain(s2, {TID_I4, TID_I4}), "1|2;5|6;");
  EXPECT_EQ(drain(s3, {TID_I4}), "");
}

// The scan's run evaluates the collection and hands the stage a copy of
// its own: the statement's value may go before the stage runs, and the
// stage frees its copy when it is cleared.
std::atomic<int> g_clones{0}, g_frees{0};

TEST_F(SrcScanCollTest, FuncTScanRunGivesTheStageItsOwnCopy) {
  // Counts every copy and every free. The clone copies the vectors; the object pointers in objs
  // would be shared, but this test has none.
  static const VarObjHooks hooks = {[](void *o) {
                                      ++g_frees;
                                      delete (FakeColl *)o;
                                    },
                                    [](const void *o, MemCtx *) -> void * {
                                      ++g_clones;
                                      return new FakeColl(*(const FakeColl *)o);
                                    }};
  set_var_obj_hooks(&hooks);
  g_clones = g_frees = 0;
  auto *c = new FakeColl{{10, 20, 30, 40, 50}, {}, {true, false, true, false, true}};
  ParamEntry param{};
  param.type_id = TID_NTABLE;
  // The parameter is filled by hand, without the clone hook. The test therefore owns this
  // collection and deletes it itself, and neither counter sees it.
  param.val.data.ptr = c;
  param.val.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
  thd_->params = &param;
  thd_->param_num = 1;
  auto *scan = new (plan_) FuncTScan(plan_, make_param_node(plan_, TID_NTABLE, nullptr, 0), nullptr, false, 0,
                                     outs({TID_I4}), 1, nullptr, 70, 1);
  char *frame = exec_new_frame(plan_, ex_.frame_len + 64);
  scan->init(frame);
  PE me{(uint16_t)my_node_id, 0, 0};
  EjeList made;
  EjResult *out = sink(71);
  EXPECT_EQ(scan->run(frame, tid_, 1, &me, 71, &me, 6, 0, nullptr, &made, nullptr), 1);
  ASSERT_EQ(made.count(), 1u);
  // The statement's collection is gone before the stage reads.
  c->exists.assign(c->exists.size(), false);
  // param is a local of this test, so the thread must let go of it before the test returns.
  thd_->params = nullptr;
  thd_->param_num = 0;
  delete c;
  fire_ejectors(made, tid_);
  EXPECT_EQ(drain(out, {TID_I4}), "10;30;50;");
  scan->clean(frame);
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
  // How many copies are made on the way is left open. What is fixed is that there is at least one
  // and that each is freed exactly once in the count.
  EXPECT_GE(g_clones.load(), 1);
  EXPECT_TRUE(wait_for([] { return g_frees.load() == g_clones.load(); }))
      << g_clones.load() << " copies, " << g_frees.load() << " freed";
  // Static, since this table stays installed after the test has returned.
  static const VarObjHooks none = {nullptr, nullptr};
  set_var_obj_hooks(&none);
}

}  // namespace src_scan_ej_test
