// Scan stages created over pipes, sent to node 2, which is this node
// under a second name: the stores split over the stages of one request,
// each with expressions of its own; the rows of stages built this way;
// the transaction a stage is bound to; requests no sound sender writes;
// and the deep copy of expressions the split relies on.
#include <atomic>
#include <fstream>
#include <functional>

#include "base/setup.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/table/table.h"
#include "common/test_dir.h"
#include "exec/scan/text_scan.h"
#include "common/wait_for.h"
#include "exec/expr/eval.h"
#include "exec/scan/rowpos.h"
#include "exec/ship/dup_eval.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/isrc_calls.h"
#include "exec/stages/scan_calls.h"
#include "exec/stages/scan_ej.h"
#include "exec/stages/src_scan_ej.h"
#include "exec/scan/vtab_rows.h"
#include "runtime/task_pool.h"
#include "storage/heap/row_image.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "tests/exec/stage_make.h"

using namespace heap_scan_test;

namespace {

std::atomic<uint32_t> sc_tid_seq{0};

class ScanCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    init_eject_system();
    env_ = std::make_unique<ScanEnv>();
    rpc_.start();
    set_rpc_code_fn(RPC_CRE_SEQSCAN_EJ, scan_rpc_env::on_worker<_rpc_cre_seqscan_ej>);
    set_rpc_code_fn(RPC_CRE_IDXSCAN_EJ, scan_rpc_env::on_worker<_rpc_cre_idxscan_ej>);
    set_rpc_code_fn(RPC_CRE_VTSCAN_EJ, scan_rpc_env::on_worker<_rpc_cre_vtscan_ej>);
    loop_ = std::make_unique<scan_rpc_env::LoopNode>();
    tid_ = (uint64_t)my_node_id << 24 | (0xA00000 + sc_tid_seq.fetch_add(1));
    saved_par_ = para_eje_seqscan_num.load();
  }
  void TearDown() override {
    para_eje_seqscan_num.store(saved_par_);
    EXPECT_EQ(rpc_.ends_left(), 0);
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    loop_.reset();
    set_rpc_code_fn(RPC_CRE_SEQSCAN_EJ, nullptr);
    set_rpc_code_fn(RPC_CRE_IDXSCAN_EJ, nullptr);
    set_rpc_code_fn(RPC_CRE_VTSCAN_EJ, nullptr);
    env_.reset();
  }

  EjResult *sink(uint16_t step) {
    auto *s = new EjResult(tid_, step, 0, 1, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  int seq_call(uint16_t step, std::vector<uint32_t> stores, int out_num = 1, Eval *flt = nullptr) {
    return rpc_cre_seqscan_ej(nullptr, 2, tid_, step, (uint16_t)(step + 1), 1, 6, 0, nullptr,
                              PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, out_num,
                              out_num ? col0(env_->plan) : nullptr, flt, stores.data(), (int)stores.size());
  }
  // A stage the receiver registered, taken out of the registry.
  template <class T>
  T *take(uint16_t step, uint8_t lpu) {
    DataEj *s = get_data_ej(tid_, step, lpu);
    if (!s) return nullptr;
    unreg_ejector(s);
    return dynamic_cast<T *>(s);
  }
  static void drop(DataEj *s) {
    s->clear(nullptr);
    delete s;
  }
  // Runs a stage taken out of the registry on this thread, then frees it.
  static void run_here(DataEj *s) {
    s->scheduled.store(1);
    int no = raised([&] { s->execute(nullptr); });
    drop(s);
    ASSERT_EQ(no, 0);
  }
  std::multiset<std::string> drain(EjResult *s) {
    std::multiset<std::string> out;
    while (const uint8_t *r = s->get_srow(1)) {
      ZMVar v{};
      load_nth_field(r, 0, &v);
      out.insert(std::string(var_ptr(&v), v.len & VAR_LEN_MASK));
      var_release(&v);
    }
    return out;
  }

  scan_rpc_env::ScanRpcEnv rpc_;
  std::unique_ptr<ScanEnv> env_;
  std::unique_ptr<scan_rpc_env::LoopNode> loop_;
  uint64_t tid_ = 0;
  int saved_par_ = 2;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

// The split of one request's stores over the node's stages: the answer,
// each stage's slice, and expressions shared with no other stage.
TEST_F(ScanCallsTest, SeqScanRequestSplitsTheStores) {
  struct Case {
    const char *name;
    int par;
    int stores;
    std::vector<int> slices;
  };
  const std::vector<Case> cases = {
      {"setting below 2", 1, 5, {5}},   {"one store", 2, 1, {1}},     {"five over two", 2, 5, {2, 3}},
      {"seven over three", 3, 7, {2, 2, 3}}, {"no store", 2, 0, {0}}, {"fewer stores than stages", 4, 3, {1, 1, 1}},
  };
  uint16_t step = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    para_eje_seqscan_num.store(c.par);
    std::vector<uint32_t> stores;
    for (int i = 0; i < c.stores; ++i) stores.push_back(500 + (uint32_t)i);
    ASSERT_EQ(seq_call(step, stores, 1, col0_is(env_->plan, "x")), (int)c.slices.size());
    std::vector<SeqScanEj *> got;
    uint32_t next = 500;
    for (size_t i = 0; i < c.slices.size(); ++i) {
      SeqScanEj *s = take<SeqScanEj>(step, (uint8_t)i);
      ASSERT_NE(s, nullptr);
      got.push_back(s);
      ASSERT_EQ(s->store_num, c.slices[i]);
      for (int k = 0; k < s->store_num; ++k) EXPECT_EQ(s->stores[k], next++);
      EXPECT_EQ(s->owner_node, 2);
      EXPECT_EQ(s->trans.trans_id, 0u);   // sent outside a transaction
      ASSERT_NE(s->outs, nullptr);
      ASSERT_NE(s->filter, nullptr);
    }
    EXPECT_EQ(get_data_ej(tid_, step, (uint8_t)c.slices.size()), nullptr);
    for (size_t i = 0; i < got.size(); ++i)
      for (size_t j = i + 1; j < got.size(); ++j) {
        EXPECT_NE(got[i]->outs, got[j]->outs);
        EXPECT_NE(got[i]->outs[0], got[j]->outs[0]);
        EXPECT_NE(got[i]->filter, got[j]->filter);
      }
    for (SeqScanEj *s : got) drop(s);
    step = (uint16_t)(step + 2);
  }
}

// No outputs: a null output array; no keys: an empty key array.
TEST_F(ScanCallsTest, SeqScanRequestWithoutOutputsOrKeys) {
  for (int par : {1, 2}) {
    SCOPED_TRACE(par);
    para_eje_seqscan_num.store(par);
    ASSERT_EQ(seq_call(20, {env_->store->store_no}, 0), 1);
    SeqScanEj *s = take<SeqScanEj>(20, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->outs, nullptr);
    EXPECT_NE(s->keys, nullptr);
    drop(s);
  }
}

// Stages built over the pipe give the rows of their stores, split or not,
// and are bound to the caller's transaction: an open writer's row is not
// seen by a READ COMMITTED reader.
TEST_F(ScanCallsTest, StagesBuiltOverThePipeGiveTheRows) {
  Store *other = env_->heap.new_store(STO_MAJOR, 702);
  {
    Writer a;
    for (const char *v : {"a", "b", "c"}) a.insert(env_->store, v);
    a.insert(other, "d");
    a.commit();
  }
  Writer open_ins;
  open_ins.insert(env_->store, "open");
  uint16_t step = 30;
  for (int par : {1, 2}) {
    SCOPED_TRACE(par);
    para_eje_seqscan_num.store(par);
    Reader r(1);
    EjResult *out = sink((uint16_t)(step + 1));
    int n = seq_call(step, {env_->store->store_no, other->store_no});
    ASSERT_EQ(n, par);
    out->in[0].open_senders = n;
    for (int i = 0; i < n; ++i) {
      DataEj *s = take<DataEj>(step, (uint8_t)i);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->trans.trans_id, r.t->tid);
      EXPECT_EQ(s->trans.root, (uint16_t)my_node_id);
      EXPECT_EQ(s->trans.attr2, 1);
      run_here(s);
    }
    EXPECT_EQ(drain(out), (std::multiset<std::string>{"a", "b", "c", "d"}));
    step = (uint16_t)(step + 2);
  }
}

// The positions of code 39 reach the stage in order, as given.
TEST_F(ScanCallsTest, IdxScanRequestCarriesThePositions) {
  Store *s = env_->store;
  std::vector<int64_t> p;
  {
    Writer a;
    for (const char *v : {"a", "b", "c"}) p.push_back(a.insert(s, v));
    a.commit();
  }
  uint16_t me = (uint16_t)my_node_id;
  LPosTab pos;
  for (int i : {2, 0, 2}) pos.push_back(make_lpos(me, s->store_no, pos_blk(p[(size_t)i]), pos_slot(p[(size_t)i])));
  pos.push_back(make_lpos(me, 999999, 0, 0));
  Reader r(1);
  EjResult *out = sink(41);
  // The run [1, 4): the first position is left out.
  rpc_cre_idxscan_ej(nullptr, 2, tid_, 40, 41, 1, 6, 0, nullptr, PE{me, 0, 0}, 0, nullptr, 1, col0(env_->plan),
                     nullptr, pos, 1, 3);
  pos.release();
  IdxScanEj *st = take<IdxScanEj>(40, 0);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->rowposs.size(), 3);
  run_here(st);
  std::vector<std::string> got;
  while (const uint8_t *row = out->get_srow(1)) {
    ZMVar v{};
    load_nth_field(row, 0, &v);
    got.emplace_back(var_ptr(&v), v.len & VAR_LEN_MASK);
    var_release(&v);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "c"}));
}

// Requests no sound sender writes fail with 570 on the caller and leave
// no stage behind.
TEST_F(ScanCallsTest, MalformedRequestsAreRefused) {
  EjHead h = ej_head_of(tid_, 50, 51, 1, 6, 0, nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 0, nullptr,
                        nullptr);
  struct Case {
    const char *name;
    std::function<void(RpcPipe *)> send;
  };
  const std::vector<Case> cases = {
      {"negative store count",
       [&](RpcPipe *p) {
         rpc_put_ej_head(nullptr, p, h);
         rpc_send_val<uint64_t>(p, 0);
         rpc_send_val<int32_t>(p, -1);
       }},
      {"destination length disagrees",
       [&](RpcPipe *p) {
         rpc_send_val<uint32_t>(p, (uint32_t)my_node_id);
         rpc_send_val<uint64_t>(p, tid_);
         for (int i = 0; i < 4; ++i) rpc_send_val<uint16_t>(p, 1);
         rpc_send_val<int32_t>(p, 6);
         rpc_send_val<int32_t>(p, 1);
         rpc_send_val<int32_t>(p, 8);
       }},
      {"transaction root outside the cluster",
       [&](RpcPipe *p) {
         rpc_put_ej_head(nullptr, p, h);
         rpc_send_val<uint64_t>(p, 77);
         rpc_send_val<uint64_t>(p, 0);
         rpc_send_val<uint16_t>(p, 999);
         char rest[18] = {};
         rpc_send(p, rest, sizeof rest);
         rpc_send_val<int32_t>(p, 0);
       }},
  };
  for (int par : {1, 2})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(par));
      para_eje_seqscan_num.store(par);
      RpcPipe *p = rpc_begin(2, RPC_CRE_SEQSCAN_EJ);
      int no = raised([&] {
        try {
          c.send(p);
          rpc_flush(p);
          rpc_read_val<int32_t>(p);
          rpc_stop(p);
        } catch (ZMEx &) {
          scan_rpc_drop(p);
          throw;
        }
      });
      EXPECT_EQ(no, 570);
      EXPECT_EQ(get_data_ej(tid_, 50, 0), nullptr);
    }
}

// Code 42: a virtual table's stage is built with the request's id and
// gives its rows; an id naming no virtual table is refused, and a file
// table that does not open is gone (1126), with no stage left behind.
TEST_F(ScanCallsTest, VtScanRequestBuildsTheTablesStage) {
  if (cata_hash.size == 0) init_catalog_cache(1024);  // file tables are looked up by id
  auto call = [&](uint16_t step, int32_t id, int32_t kind) {
    Eval **o = (Eval **)mc_alloc0(env_->plan, sizeof(Eval *));
    o[0] = char_const(env_->plan, "x");
    return rpc_cre_vtscan_ej(nullptr, 2, tid_, step, (uint16_t)(step + 1), 1, 6, 0, nullptr,
                             PE{(uint16_t)my_node_id, 0, 0}, 0, nullptr, 1, o, nullptr, id, kind);
  };
  EjResult *out = sink(61);
  EXPECT_EQ(call(60, VTAB_DUAL, VTSCAN_KIND_VIRTUAL), 1);
  auto *s = take<VTScanEj>(60, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->vtab_id, VTAB_DUAL);
  EXPECT_EQ(s->owner_node, 2);
  run_here(s);
  EXPECT_EQ(drain(out), (std::multiset<std::string>{"x"}));
  struct Bad {
    int32_t id, kind, want;
  };
  for (const Bad &b : {Bad{5, VTSCAN_KIND_VIRTUAL, 570}, Bad{VTAB_LAST + 1, 7, 570},
                       Bad{987654, VTSCAN_KIND_TEXT_FILE, 1126}, Bad{987654, VTSCAN_KIND_HEAP_FILE, 1126}}) {
    SCOPED_TRACE(testing::Message() << b.id << " kind " << b.kind);
    EXPECT_EQ(raised([&] { call(62, b.id, b.kind); }), b.want);
    EXPECT_EQ(get_data_ej(tid_, 62, 0), nullptr);
  }
  // A log table of the node: a text stage over its file with the log
  // separators and the table's columns; it is no heap-format file.
  TempDir dir;  // the file's path is relative to it
  std::string rs(LOG_REC_SEP, sizeof LOG_REC_SEP), cs(LOG_COL_SEP, sizeof LOG_COL_SEP);
  std::ofstream("ev.log", std::ios::binary) << "e1" + cs + "x" + rs + "e2" + cs + "y" + rs;
  static FieldInfo fields[2] = {};
  fields[0].type_id = fields[1].type_id = TID_CHAR;
  static Table log{};
  log.obj_id = 987001;
  log.db_id = 1;
  log.name = (char *)"EV_LOG";
  log.obj_type = OBJ_TYPE_TABLE;
  log.table_type = TAB_LOG_FILE;
  log.file_path = "ev.log";
  log.field_num = 2;
  log.fields = fields;
  if (!cache_get_obj(1, log.obj_id)) cache_add_obj(1, 0, log.name, &log);
  EXPECT_EQ(raised([&] { call(62, log.obj_id, VTSCAN_KIND_HEAP_FILE); }), 570);
  EXPECT_EQ(call(64, log.obj_id, VTSCAN_KIND_TEXT_FILE), 1);
  auto *t = take<TextScanEj>(64, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->col_num, 2);
  EXPECT_EQ(std::string(t->table.rec_sep, (size_t)t->table.rec_sep_len), rs);
  Eval **o = (Eval **)mc_alloc0(env_->plan, sizeof(Eval *));
  EvColDesc *d = (EvColDesc *)mc_alloc0(env_->plan, sizeof(EvColDesc) * 2);
  d[1].type_id = TID_CHAR;
  o[0] = make_field_val(env_->plan, d, 1, 0, 0);
  drop(t);
  // Its rows: the second column of each record.
  EXPECT_EQ(rpc_cre_vtscan_ej(nullptr, 2, tid_, 66, 67, 1, 6, 0, nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0,
                              nullptr, 1, o, nullptr, log.obj_id, VTSCAN_KIND_TEXT_FILE),
            1);
  EjResult *rows = sink(67);
  run_here(take<DataEj>(66, 0));
  EXPECT_EQ(drain(rows), (std::multiset<std::string>{"x", "y"}));
  cache_remove_obj(1, log.obj_id);
}

// The copy evaluates alike and shares no node or value buffer with its
// source.
TEST(DupEvalTest, CopiesShareNothing) {
  ScanEnv env;
  LinkMem *plan = env.plan;
  std::string longv(40, 'v');
  ZMVar lv{};
  SetData(&lv, longv.data(), (uint32_t)longv.size());
  ZMVar vals[3] = {};
  SetData(&vals[0], "aa", 2);
  SetData(&vals[1], longv.data(), (uint32_t)longv.size());
  TType *ct = get_type_by_id(TID_CHAR);
  Eval *in = make_in(plan, make_row_img_col(plan, 0, 0, TID_CHAR), TID_CHAR, ct->cmp_func, vals, 3, false);
  Eval *cmp = col0_is(plan, longv);
  Eval *tree = make_case_node(plan, make_when_node(plan, nullptr, make_bool_and(plan, in, cmp),
                                                   make_const_node(plan, &lv, TID_CHAR)),
                              make_connect_by_path(plan, 0, &lv));
  Eval *prior = make_prior_col(plan, 3, TID_CHAR);
  for (auto &v : vals) var_release(&v);
  var_release(&lv);

  LinkMem *to = create_link_mem(g_mem, false);
  Eval *c = dup_eval(to, tree);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->kind, EV_CASE);
  auto *sc = (EvCase *)tree, *cc = (EvCase *)c;
  ASSERT_NE(cc->when, nullptr);
  EXPECT_NE(cc->when, sc->when);
  EXPECT_EQ(cc->when->next, nullptr);
  auto *sand = (EvBool2 *)sc->when->cond, *cand = (EvBool2 *)cc->when->cond;
  ASSERT_EQ(cand->kind, EV_AND);
  EXPECT_NE(cand, sand);
  auto *sin = (EvIn *)sand->left, *cin = (EvIn *)cand->left;
  ASSERT_EQ(cin->kind, EV_IN);
  EXPECT_NE(cin->buckets, sin->buckets);
  EXPECT_NE(cin->arg, sin->arg);
  ASSERT_EQ(cin->bucket_num, sin->bucket_num);
  int values = 0;
  for (uint32_t b = 0; b < sin->bucket_num; ++b) {
    const EvInCell *x = sin->buckets[b], *y = cin->buckets[b];
    for (; x && y; x = x->next, y = y->next, ++values) {
      EXPECT_NE(x, y);
      ASSERT_EQ(x->val.len, y->val.len);
      if (var_len(&x->val) > 8) {
        EXPECT_NE(var_ptr(&x->val), var_ptr(&y->val));
      }
      EXPECT_EQ(std::string(var_ptr(&x->val), var_len(&x->val)), std::string(var_ptr(&y->val), var_len(&y->val)));
    }
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(y, nullptr);
  }
  EXPECT_EQ(values, 2);   // the NULL is the list's flag, not a cell
  EXPECT_EQ(cin->has_null, sin->has_null);
  auto *sres = (EvConst *)sc->when->result, *cres = (EvConst *)cc->when->result;
  EXPECT_NE(var_ptr(&sres->val), var_ptr(&cres->val));
  EXPECT_EQ(std::string(var_ptr(&cres->val), var_len(&cres->val)), longv);
  auto *soper = (EvOper *)sand->right, *coper = (EvOper *)cand->right;
  EXPECT_EQ(coper->func, soper->func);
  EXPECT_NE(coper->right, soper->right);
  auto *cpath = (EvConnectPath *)cc->els;
  ASSERT_EQ(cpath->kind, EV_CONNECT_PATH);
  EXPECT_NE(var_ptr(&cpath->sep), var_ptr(&((EvConnectPath *)sc->els)->sep));
  // A tree column (what a stage's filter can hold) copies too.
  Eval *pc = dup_eval(to, prior);
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(((EvTreeCol *)pc)->col_no, 3);
  EXPECT_EQ(dup_eval(to, nullptr), nullptr);
  // The source may go: the copy lives in its own context.
  to->clear(to);
  mc_free(mc_owner(to), to);
}

// The index source's creation by spool id: an id this node never handed
// out, and a request from a node that does not coordinate the query, are
// refused with 570; the refused request leaves the id's file where it was.
TEST_F(ScanCallsTest, IndexSourceRefusesUnknownSpoolIdsAndForeignQueries) {
  set_rpc_code_fn(RPC_CRE_ISRC_SCAN_EJ, scan_rpc_env::on_worker<_rpc_cre_isrc_scan_ej>);
  // The calls come from node 2; tid_ names this node as the coordinator.
  const uint64_t tid = (uint64_t)2 << 24 | (0xB00000 + sc_tid_seq.fetch_add(1));
  const PE here{(uint16_t)my_node_id, 0, 0};
  char file_stand_in = 0;
  const uint64_t id = isrc_spool_put((VFile *)&file_stand_in, 2);
  EXPECT_EQ(raised([&] { rpc_cre_isrc_scan_ej(2, here, tid, 0, 1, id + 1000); }), ERR_EJ_BAD_ANSWER);
  EXPECT_EQ(raised([&] { rpc_cre_isrc_scan_ej(2, here, tid_, 0, 1, id); }), ERR_EJ_BAD_ANSWER);
  EXPECT_EQ(raised([&] { rpc_cre_isrc_scan_ej(2, PE{0, 0, 0}, tid, 0, 1, id); }), ERR_EJ_BAD_ANSWER);
  EXPECT_EQ(raised([&] { rpc_cre_isrc_scan_ej(2, here, tid, 0, 0, id); }), ERR_EJ_BAD_ANSWER);
  EXPECT_EQ(isrc_spool_take(id, 2), (VFile *)&file_stand_in);
  EXPECT_EQ(isrc_spool_take(id, 2), nullptr);
  EXPECT_EQ(ej_registered_count(), 0);
  set_rpc_code_fn(RPC_CRE_ISRC_SCAN_EJ, nullptr);
}

}  // namespace
