// Plans and expressions in call payloads: golden bytes of the fields, the
// spill rule at a buffer's end, round trips that give the same bytes
// again, references patched when their operator is registered, and the
// refusals of the sender (230, 1138) and of the reader (570).
#include "exec_env.h"

#include <functional>

#include "cluster/call/rfc_msg.h"
#include "cluster/call/rmc.h"
#include "cluster/setup/clu_setup.h"
#include "exec/ops/aggr.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/index_join.h"
#include "exec/ops/index_link.h"
#include "exec/ops/nest_join.h"
#include "exec/ops/order_by.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sort_group.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/ops/window.h"
#include "catalog/table/table.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/ft_idx_scan.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/sort.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec/ship/ej_head.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/ship/plan_msg.h"
#include "exec/ship/robj_tab.h"
#include "exec/ship/wingrp_msg.h"
#include "types/int_type.h"
#include "tests/cluster/call_env.h"

namespace {

// ShipWire writes only MSG_RFC_REQ messages. The two types being one is what lets the results
// below stand for the other call family as well, so a split of the types has to stop the build.
static_assert(std::is_same_v<MsgRfc, MsgRmc>, "both call families write through one codec");

// A call message being written, then read back as the receiver gets it
// (the chain joined into one payload).
class ShipWire {
 public:
  // The chain starts as one empty buffer that is both its head and its write position. The two
  // pointers part when a write spills: cur_ moves on while first_ keeps the head, from which
  // buffers(), payload() and reader() walk.
  ShipWire() {
    first_ = cur_ = alloc_udp_lbuff(0);
    call_head_init(first_, MSG_RFC_REQ);
  }
  // Releases the reader's buffer if reader() or raw() made one, and in either case the written
  // chain through its head. A ShipWire used only for raw() still owns the unused buffer of its
  // constructor.
  ~ShipWire() {
    if (joined_) free_udp_buff(joined_);
    free_udp_buff(first_);
  }
  // Both buffer pointers are owned, so a copy would release the same buffers a second time in its
  // destructor.
  ShipWire(const ShipWire &) = delete;
  ShipWire &operator=(const ShipWire &) = delete;

  // Hands out the address of the write position, not the buffer itself: a put function that runs
  // out of room stores the new buffer here, and the next put carries on in it. After a spill
  // `*w()` is therefore the last buffer of the chain.
  MsgBuff **w() { return &cur_; }
  MsgBuff *first() const { return first_; }
  int buffers() const {
    int n = 0;
    for (MsgBuff *b = first_; b; b = b->next_frag) ++n;
    return n;
  }
  // The payload written so far, over every buffer of the chain.
  std::string payload() const {
    // A buffer's length word counts the header and holds once the buffer is closed; the one still
    // being written has just its cursor. With 100 payload bytes to a buffer, 97 bytes and a 4-byte
    // run give 148 - 48 = 100 from the first buffer and a cursor of 1 from the second, 101 in
    // total. After reader() the last buffer is closed too, so tests may ask for the payload before
    // or after reading.
    std::string s;
    for (MsgBuff *b = first_; b; b = b->next_frag) {
      uint32_t n = b == cur_ && !closed_ ? (uint32_t)call_cursor(b) : b->head.len - MSG_CALL_HEAD_SIZE;
      s.append((const char *)b->msg() + MSG_CALL_HEAD_SIZE, n);
    }
    return s;
  }
  // The receiver's view: the chain closed, numbered and joined as the
  // transport joins it, the cursor at 0.
  MsgBuff *reader() {
    // A second call returns the same buffer with its cursor where the last read left it; a test
    // that wants to read again sets the cursor itself. Nothing may be written through w() after
    // the first call, since the joined buffer would not have it.
    if (joined_) return joined_;
    // Closing comes first: it settles the length of the last buffer, which the joining and,
    // through closed_, payload() then go by.
    call_buff_close(cur_);
    closed_ = true;
    msg_number_frags(first_);
    joined_ = merge_udp_buffs(first_);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_NE(joined_, nullptr);
    set_call_cursor(joined_, 0);
    return joined_;
  }
  // A reader over bytes of a test's own.
  MsgBuff *raw(const std::string &p) {
    // Takes the place of reader() on a fresh ShipWire: it sets joined_ directly and leaves the
    // written chain alone. The bytes have to fit one buffer, header included. The length is set by
    // hand because no writer closes this buffer, and it is the limit against which the reader
    // checks its counts.
    joined_ = alloc_udp_lbuff(0);
    call_head_init(joined_, MSG_RFC_REQ);
    memcpy(joined_->msg() + MSG_CALL_HEAD_SIZE, p.data(), p.size());
    joined_->head.len = MSG_CALL_HEAD_SIZE + (uint32_t)p.size();
    return joined_;
  }
  // The cursor counts from behind the header while the length includes it, hence the sum. It looks
  // at joined_, so reader() or raw() must have run. Being at the end shows that the get functions
  // took exactly as many bytes as the put functions wrote.
  bool at_end() { return (uint32_t)call_cursor(joined_) + MSG_CALL_HEAD_SIZE == joined_->head.len; }

 private:
  MsgBuff *first_ = nullptr;
  // The buffer being written; the put functions replace it through w() when they open another one.
  MsgBuff *cur_ = nullptr;
  // Null until reader() or raw() makes the receiving side's buffer.
  MsgBuff *joined_ = nullptr;
  // Tells payload() which length to believe for the last buffer: the cursor while false, the
  // length word once true.
  bool closed_ = false;
};

// Turns bytes into text such as "9E 03", so that a failed comparison prints something readable,
// zero bytes included. The loop variable is unsigned because a plain char from 0x80 up may be
// negative, and its shift would then index before the digit string.
std::string ship_hex(const std::string &s) {
  static const char *d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Fixture with builders for expressions and scans, all allocated in plan_. The using lines and the
// second public section matter: the case tables call these members through a ShipCodecTest &, and
// a class derived from the fixture, as each TEST_F body is, may not reach protected members
// through a reference to its base.
class ShipCodecTest : public ExecTest {
 public:
  using ExecTest::c_i4;
  using ExecTest::c_null;
  using ExecTest::c_text;
  using ExecTest::plan_;

 protected:
  // The base set-up runs first because thd_ and plan_ are its members. The thread's memory context
  // is then switched to plan_, so that what is allocated through it lives as long as the trees
  // built by the tests. The old context and the buffer size are saved for TearDown().
  void SetUp() override {
    ExecTest::SetUp();
    ensure_call_env();
    saved_mem_ = thd_->curr_mem;
    thd_->curr_mem = plan_;
    saved_size_ = msg_data_size;
    // The table of numbered objects outlives a test. Starting it empty makes the first operator
    // written number 0, on which the golden bytes depend.
    robj_tab().reset();
  }
  // Undoes what the tests change outside the fixture: the object table, the buffer size
  // (SpillBoundary sets it to 100), the memory context, and the thread's date format, which the
  // cast test overwrites. The base tear-down comes last because thd_ is still used here.
  void TearDown() override {
    robj_tab().reset();
    msg_data_size = saved_size_;
    thd_->curr_mem = saved_mem_;
    thd_->dt_fmt[0] = 0;
    ExecTest::TearDown();
  }

 public:
  // A column of the four-column row that the expression test lays out: c0 CHAR, c1 and c2 I4, c3
  // CHAR. The argument `type` overrides the entry for the column asked for, and `no` must be 0 to
  // 3, as it indexes the local array.
  Eval *col(int32_t no, int32_t type) {
    EvColDesc cols[4] = {{TID_CHAR, -1, nullptr}, {TID_I4, 0, nullptr}, {TID_I4, 0, nullptr}, {TID_CHAR, -1, nullptr}};
    cols[no].type_id = type;
    return make_field_val(plan_, cols, no, 0, 0);
  }
  // Looks the method up by name and argument types, so the arguments must already have their
  // `type` set. The node's own type is taken from the call's result word, which lets the call
  // serve as an operand of op() or cast() in turn.
  Eval *call(const char *name, std::vector<Eval *> args) {
    std::vector<TType *> types;
    for (Eval *a : args) types.push_back(get_type_by_id(a->type));
    Method *m = get_method(name, types.data(), (int)types.size(), true);
    EXPECT_NE(m, nullptr) << name;
    Eval *f = make_funcall_node(plan_, m, args.data(), (int32_t)args.size(), 0);
    f->type = ((EvFuncall *)f)->res_word;
    return f;
  }
  // Chooses the operator by the types stored in the two operands. That is why the builders set
  // `type` on a node as soon as they have made it: in c1 + c1 * 3 the outer call reads the type of
  // the product.
  Eval *op(const char *text, Eval *l, Eval *r) {
    return oper(text, l, r, get_type_by_id(l->type), get_type_by_id(r->type));
  }
  // Builds an I4 list from plain ints. A NULL element is appended as a zeroed cell, so make_in()
  // gets one cell more than there are values. With not_in the result is a NOT node above the IN
  // node, as the case table expects.
  Eval *in(Eval *arg, std::vector<int> vals, bool has_null, bool not_in) {
    std::vector<ZMVar> cells;
    for (int v : vals) {
      ZMVar c{};
      var_set_scalar<int32_t>(&c, v);
      cells.push_back(c);
    }
    if (has_null) cells.push_back(ZMVar{});
    Eval *e = make_in(plan_, arg, TID_I4, SysTypeI4->cmp_func, cells.data(), (int)cells.size(), not_in);
    e->type = TID_BOOL;
    return e;
  }
  // Sets the node's type to the target type as well, because text_of() picks the output conversion
  // by that field and op() picks the operator by it.
  Eval *cast(Eval *e, int32_t to) {
    Eval *c = make_cast_node(plan_, e, e->type, to, -1);
    c->type = to;
    return c;
  }
  // A sequential scan known by its ids alone, with its filters and key ranges empty and the
  // parallel flag on. `step` and `side` turn up as step_no and input_side of the scan. The target
  // array lives in plan_ because the scan keeps the pointer, and the additional slot keeps the
  // allocation above zero bytes when there are no targets.
  SeqScan *seq(int32_t db, int32_t tab, std::vector<Eval *> tgts, uint16_t step, uint8_t side) {
    auto **t = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (tgts.size() + 1)));
    for (size_t i = 0; i < tgts.size(); ++i) t[i] = tgts[i];
    return new (plan_) SeqScan(plan_, db, tab, t, (int32_t)tgts.size(), nullptr, nullptr, 0, nullptr, nullptr, 0,
                               nullptr, nullptr, true, step, side);
  }
  // Copies the list into plan_ memory, since operators keep the array pointer while the vector is
  // gone on return. One zeroed slot follows the values, so an empty list still gives a real array.
  Eval **arrs(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  int32_t *ints(std::vector<int32_t> v) {
    auto *a = (int32_t *)mc_alloc0(plan_, (uint32_t)(sizeof(int32_t) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  TypeID *type_ids(std::vector<TypeID> v) {
    auto *a = (TypeID *)mc_alloc0(plan_, (uint32_t)(sizeof(TypeID) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  // The same I4 compare function n times, for links whose compared columns or keys are I4
  // throughout.
  CmpFunc *cmps(int n) {
    auto *a = (CmpFunc *)mc_alloc0(plan_, (uint32_t)(sizeof(CmpFunc) * (size_t)(n + 1)));
    for (int i = 0; i < n; ++i) a[i] = SysTypeI4->cmp_func;
    return a;
  }
  // Writes one expression to a message of its own. It does not reset the object table, so a test
  // whose expression numbers an object, such as a sub-link, has to reset it before the call.
  std::string eval_bytes(Eval *e) {
    ShipWire w;
    msg_put_eval(nullptr, w.w(), e);
    return w.payload();
  }
  // Written, read back and written again: the second payload.
  std::string eval_again(Eval *e, Eval **back = nullptr) {
    ShipWire w;
    msg_put_eval(nullptr, w.w(), e);
    Eval *r = msg_get_eval(w.reader());
    // Bytes left over would mean that a field was written which the reader does not take.
    EXPECT_TRUE(w.at_end());
    // The caller uses the rebuilt tree after `w` and its buffers are gone, so the tree must not
    // point into the message.
    if (back) *back = r;
    return eval_bytes(r);
  }
  // Evaluates the expression and formats the result by the node's `type`. An expression with
  // columns reads the current row, so the test sets ex_.cur_row first. The result cell is released
  // here because it may own a buffer.
  std::string text_of(Eval *e) {
    ZMVar r{};
    compute_expr(e, &r, nullptr);
    std::string out = value_text(r, e->type);
    var_release(&r);
    return out;
  }

  MemCtx *saved_mem_ = nullptr;
  int32_t saved_size_ = 0;
};

// The four bytes as they lie in memory. SpillBoundary pins the same order on the wire: 0x04030201
// must give the bytes 01 02 03 04.
std::string ship_i4(int32_t v) { return std::string((const char *)&v, 4); }

TEST_F(ShipCodecTest, FieldGoldenBytes) {
  ZMVar inl{};
  var_set_scalar<int32_t>(&inl, 7);
  ZMVar out{};
  SetData(&out, "twenty bytes of text", 20);
  std::string cell_null(26, '\0');
  // A cell travels as a 2-byte length followed by that many bytes of its image. The length is 24,
  // so 26 bytes in all, and for a NULL the image is all zeros.
  cell_null[0] = 24;
  // The lengths add up from the parts: the out-of-line cell is 2 + 24 for the image, 2 for the
  // length of its data and 20 for the data, 48 in all. The NULL constant is 2 for the node kind, 2
  // for the type and 26 for the cell, 30 in all.
  struct Case {
    const char *what;
    std::function<void(MsgBuff **)> put;
    size_t len;
    std::string prefix;  // leading bytes, as far as given
  } cases[] = {
      {"NULL cell", [](MsgBuff **b) { ZMVar n{}; msg_put_var(b, &n); }, 26, cell_null},
      {"inline cell", [&](MsgBuff **b) { msg_put_var(b, &inl); }, 26, std::string("\x18\x00\x04\x00\x00\x80", 6)},
      {"out-of-line cell of 20 bytes", [&](MsgBuff **b) { msg_put_var(b, &out); }, 28 + 20,
       std::string("\x18\x00\x14\x00\x00\xA0", 6)},
      {"null expression", [](MsgBuff **b) { msg_put_eval(nullptr, b, nullptr); }, 2, std::string("\0\0", 2)},
      {"NULL constant", [&](MsgBuff **b) { msg_put_eval(nullptr, b, c_null(TID_I4)); }, 4 + 26,
       std::string("\x9E\x03", 2) + std::string(1, (char)TID_I4) + std::string(1, '\0') + cell_null},
      {"empty key-range list", [](MsgBuff **b) { msg_put_ikeys(nullptr, b, nullptr, nullptr, 0); }, 4,
       std::string(4, '\0')},
      {"data of length 0", [](MsgBuff **b) { msg_put_data(b, "", 0); }, 2, std::string(2, '\0')},
  };
  // Compares just as many leading bytes as the case gives, while the length is checked in full. A
  // case whose prefix is shorter than its field leaves the rest of the field to the length check.
  for (const Case &c : cases) {
    ShipWire w;
    c.put(w.w());
    std::string p = w.payload();
    EXPECT_EQ(p.size(), c.len) << c.what;
    EXPECT_EQ(ship_hex(p.substr(0, c.prefix.size())), ship_hex(c.prefix)) << c.what;
  }
  // The out-of-line cell's data and buffer words travel as zeros: no
  // address of this node on the wire.
  ShipWire w;
  // Behind the 2-byte length and the first 8 bytes of the image lie the 16 bytes looked at here.
  // The text itself starts at 2 + 24 + 2 = 28.
  msg_put_var(w.w(), &out);
  EXPECT_EQ(w.payload().substr(2 + 8, 16), std::string(16, '\0'));
  EXPECT_EQ(w.payload().substr(28), "twenty bytes of text");
  var_release(&out);
}

TEST_F(ShipCodecTest, CellsAndKeyRangesComeBack) {
  // The sizes lie on both sides of the inline limit: "eightbyt" is exactly 8 bytes, while the
  // string after it is 10 bytes long. The first case leaves its cell zeroed and so sends a NULL,
  // not an empty string.
  struct Case {
    std::string bytes;
    bool null;
  } cases[] = {{"", true}, {"abc", false}, {"eightbyt", false}, {"nine bytes", false}, {std::string(3000, 'x'), false}};
  for (const Case &c : cases) {
    ZMVar v{};
    if (!c.null) SetData(&v, c.bytes.data(), (uint32_t)c.bytes.size());
    ShipWire w;
    msg_put_var(w.w(), &v);
    ZMVar back{};
    msg_get_var(w.reader(), &back);
    EXPECT_TRUE(w.at_end()) << c.bytes.size();
    EXPECT_EQ(var_is_null(&back), c.null);
    if (!c.null) {
      EXPECT_EQ(std::string(var_ptr(&back), var_len(&back)), c.bytes);
      // At most 8 bytes arrive inline; longer ones own a buffer of their length.
      EXPECT_EQ((back.len & VF_OUT_OF_LINE) != 0, c.bytes.size() > 8) << c.bytes.size();
      if (c.bytes.size() > 8) {
        EXPECT_EQ(var_cap(&back), c.bytes.size());
      }
    }
    var_release(&v);
  }
  // Two ranges: [1, above every key] and [below every key, 9].
  Eval *lo1[1] = {c_i4(1)}, *hi1[1] = {IKEY_ABOVE}, *lo2[1] = {IKEY_BELOW}, *hi2[1] = {c_i4(9)};
  // low[i] and high[i] together are range i. An open end is a marker pointer in place of an
  // expression.
  IKey *low[2] = {make_ikey(plan_, 1, lo1), make_ikey(plan_, 1, lo2)};
  IKey *high[2] = {make_ikey(plan_, 1, hi1), make_ikey(plan_, 1, hi2)};
  ShipWire w;
  msg_put_ikeys(nullptr, w.w(), low, high, 2);
  // Open bounds are their markers alone: count, width, then
  // 1 [0 expr] / 1 [1] / 1 [-1] / 1 [0 expr].
  std::string p = w.payload();
  // The bounds are written range by range, the low one before the high one. These 16 bytes are 2
  // ranges, width 1, then for the first low bound 1 value and marker 0, which says that an
  // expression follows.
  EXPECT_EQ(p.substr(0, 16), ship_i4(2) + ship_i4(1) + ship_i4(1) + ship_i4(0));
  IKey **rl = nullptr, **rh = nullptr;
  ASSERT_EQ(msg_get_ikeys(w.reader(), &rl, &rh), 2);
  EXPECT_TRUE(w.at_end());
  // The markers are compared as pointers, so the reader has to give back the very marker and not
  // an expression that stands for it.
  EXPECT_EQ(rh[0]->vals()[0], IKEY_ABOVE);
  EXPECT_EQ(rl[1]->vals()[0], IKEY_BELOW);
  EXPECT_EQ(text_of(rl[0]->vals()[0]), "1");
  EXPECT_EQ(text_of(rh[1]->vals()[0]), "9");
  // An empty list leaves the caller's arrays as they were.
  ShipWire e;
  msg_put_ikeys(nullptr, e.w(), nullptr, nullptr, 0);
  // Both output pointers start at a known address, which shows afterwards whether the reader
  // touched them.
  IKey *mark = low[0];
  IKey **kl = &mark, **kh = &mark;
  EXPECT_EQ(msg_get_ikeys(e.reader(), &kl, &kh), 0);
  EXPECT_EQ(kl, &mark);
}

// A fixed-width field never splits: it stays when it ends the buffer
// exactly and moves whole to a new one when one byte is missing; a byte
// run fills the buffer to its last byte.
TEST_F(ShipCodecTest, SpillBoundary) {
  // A small buffer makes the edge easy to reach: 100 payload bytes behind a 48-byte header.
  // TearDown() restores the size.
  msg_data_size = 100;
  struct Case {
    uint32_t before;  // payload bytes already written
    bool any;         // the next field: a 4-byte run (else an i4)
    int buffers;
    // It is checked for the two-buffer cases alone; with a single buffer nothing has been closed
    // yet, so the 0 there means not looked at.
    uint32_t first_len;  // length of the first buffer, header included
  } cases[] = {
      {96, false, 1, 0}, {97, false, 2, 48 + 97}, {96, true, 1, 0}, {97, true, 2, 48 + 100},
  };
  // After 96 bytes both fields end exactly at 100 and no buffer is added. After 97 bytes the i4
  // goes whole to the second buffer, so the first closes at 48 + 97 = 145 and the new cursor is 4.
  // The run puts 3 bytes into the first, closing it at 148, and 1 byte into the second.
  for (const Case &c : cases) {
    ShipWire w;
    std::string pad(c.before, 'p');
    msg_put_any(w.w(), pad.data(), c.before);
    if (c.any)
      msg_put_any(w.w(), "abcd", 4);
    else
      msg_put_i4(w.w(), 0x04030201);
    EXPECT_EQ(w.buffers(), c.buffers) << c.before << (c.any ? " run" : " i4");
    std::string p = w.payload();
    EXPECT_EQ(p.size(), c.before + 4);
    // None of the four bytes is zero, so the comparison with a C string covers the whole field.
    EXPECT_EQ(p.substr(c.before), c.any ? "abcd" : "\x01\x02\x03\x04");
    if (c.buffers == 2) {
      // The full buffer ends at its cursor; the writer holds the new one.
      EXPECT_EQ(w.first()->head.len, c.first_len);
      EXPECT_EQ(call_cursor(*w.w()), c.any ? (int32_t)(c.before + 4 - 100) : 4);
    }
  }
}

// The 36 bytes of a lone SeqScan: header, ids, no targets, two empty
// range lists, two null filters, the flag.
TEST_F(ShipCodecTest, SeqScanGoldenBytesAndRoundTrip) {
  // The 36 bytes are 4 for the kind and 7 for the rest of the header, 4 + 4 for the ids 2 and 5, 4
  // for the target count, 4 + 4 for the two range counts, 2 + 2 for the two null filters and 1 for
  // the flag.
  SeqScan *s = seq(2, 5, {}, 3, 1);
  ShipWire w;
  msg_put_plan(nullptr, w.w(), s);
  std::string want = std::string("\x2B\x03\x00\x00", 4) + std::string("\x00\x00\x01\x00\x03\x00\x01", 7) +
                     ship_i4(2) + ship_i4(5) + ship_i4(0) + ship_i4(0) + ship_i4(0) +
                     std::string(4, '\0') + std::string("\x01", 1);
  EXPECT_EQ(ship_hex(w.payload()), ship_hex(want));
  // Writer and reader number operators in the same table here, though they would run on different
  // nodes. The reset gives the reader the empty table it would have there, and the same is done
  // again before the scan is rewritten.
  robj_tab().reset();
  Scan *back = msg_get_plan(w.reader());
  robj_tab().done();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->tag, T_SeqScan);
  EXPECT_EQ(back->step_no, 3);
  EXPECT_EQ(back->input_side, 1);
  EXPECT_EQ(back->parallel, 1);
  EXPECT_EQ(((SeqScan *)back)->db_id, 2);
  EXPECT_EQ(((SeqScan *)back)->tab_id, 5);
  robj_tab().reset();
  ShipWire again;
  msg_put_plan(nullptr, again.w(), back);
  EXPECT_EQ(ship_hex(again.payload()), ship_hex(want));
}

// A scan's own targets name the scan itself: read before it is
// registered, they are filled when its entry ends (both of them). A
// column of an operator outside the message becomes a row-slot column.
TEST_F(ShipCodecTest, ReferencesToTheOperatorArePatched) {
  // The targets need the scan's address, so the scan is built with two null slots that are filled
  // afterwards.
  SeqScan *s = seq(1, 9, {nullptr, nullptr}, 4, 2);
  s->targets[0] = make_scan_data(plan_, s, 0, TID_I4);
  s->targets[1] = make_scan_data(plan_, s, 1, TID_CHAR);
  // This scan is never written itself. Its column therefore has no number to go by and travels as
  // a row slot: column 3 on side 2.
  SeqScan *outside = seq(1, 10, {}, 7, 2);
  s->filter = make_isnul(plan_, make_scan_data(plan_, outside, 3, TID_I4));
  ShipWire w;
  msg_put_plan(nullptr, w.w(), s);
  robj_tab().reset();
  Scan *back = msg_get_plan(w.reader());
  robj_tab().done();
  ASSERT_EQ(back->target_num, 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(back->targets[i]->kind, EV_SCAN_DATA);
    // Both targets must point at the rebuilt scan. Checking the two of them shows that every
    // waiting reference to a number is filled, not just the last one noted.
    EXPECT_EQ(((EvScanData *)back->targets[i])->scan, back) << i;
  }
  auto *f = (EvUnary *)back->filter;
  ASSERT_EQ(f->arg->kind, EV_ROW_IMG_COL);
  EXPECT_EQ(((EvRowImgCol *)f->arg)->col_no, 3);
  EXPECT_EQ(((EvRowImgCol *)f->arg)->src, 2);
  robj_tab().reset();
  ShipWire again;
  msg_put_plan(nullptr, again.w(), back);
  // The outside operator's column comes back as the row-slot column it
  // became, which writes the same bytes.
  EXPECT_EQ(ship_hex(again.payload()), ship_hex(w.payload()));
}

TEST_F(ShipCodecTest, ExpressionsComeBackWithTheSameBytesAndValues) {
  // The two rows take the expressions through different outcomes. With c1 = 7 and c1 = 2, c1 + c1
  // * 3 gives 28 and 8, the CASE gives 'big' and 'small', c1 IN (1, 7, 9) holds and fails, and the
  // larger of c1 and 4 is 7 and then 4.
  auto row_a = srow_of({"abc", ship_i4(7), "\x01NULL", "k0012"});
  auto row_b = srow_of({"xyzzy", ship_i4(2), ship_i4(5), "q99"});
  using T = ShipCodecTest;
  struct Case {
    const char *what;
    std::function<Eval *(T &)> build;
    // This is the kind after the trip, which need not be the kind built: the call of
    // CURRENT_NODEID comes back as a constant, and the NOT IN has a NOT node as its root.
    int32_t kind;  // of the rebuilt root
  } cases[] = {
      {"UPPER(c0)", [](T &t) { return t.call("UPPER", {t.col(0, TID_CHAR)}); }, EV_FUNCALL},
      {"CURRENT_NODEID() folded", [](T &t) { return t.call("CURRENT_NODEID", {}); }, EV_CONST},
      {"CAST(c1 AS CHAR)", [](T &t) { return t.cast(t.col(1, TID_I4), TID_CHAR); }, EV_CAST},
      {"c1 + c1 * 3", [](T &t) { return t.op("+", t.col(1, TID_I4), t.op("*", t.col(1, TID_I4), t.c_i4(3))); },
       EV_OPER},
      {"CASE WHEN c1 > 5 THEN 'big' ELSE 'small'",
       [](T &t) {
         EvWhen *w = make_when_node(t.plan_, nullptr, t.op(">", t.col(1, TID_I4), t.c_i4(5)), t.c_text("big"));
         Eval *c = make_case_node(t.plan_, w, t.c_text("small"));
         c->type = TID_CHAR;
         return c;
       },
       EV_CASE},
      {"NVL2(c2, 1, c1)",
       [](T &t) {
         // The node takes the value for NULL before the value for not NULL, the reverse of the
         // order in the SQL text: NVL2(c2, 1, c1) passes c1 first and the constant 1 last.
         Eval *n = make_nvl_node(t.plan_, t.col(2, TID_I4), t.col(1, TID_I4), t.c_i4(1));
         n->type = TID_I4;
         return n;
       },
       EV_NVL},
      {"c1 IN (1, 7, 9)", [](T &t) { return t.in(t.col(1, TID_I4), {1, 7, 9}, false, false); }, EV_IN},
      {"c1 NOT IN (7, NULL) as NOT over IN", [](T &t) { return t.in(t.col(1, TID_I4), {7}, true, true); },
       EV_NOT},
      {"(c1, c0) IN ((7, 'abc'), (2, 'xyzzy'))",
       [](T &t) {
         Eval *tested[2] = {t.col(1, TID_I4), t.col(0, TID_CHAR)};
         // One compare function for each tested column, in the order of the columns. Each row
         // below holds its values in that same order, so the I4 value comes before the text.
         CmpFunc cmps[2] = {SysTypeI4->cmp_func, get_type_by_id(TID_CHAR)->cmp_func};
         Eval *r1[2] = {t.c_i4(7), t.c_text("abc")};
         Eval *r2[2] = {t.c_i4(2), t.c_text("xyzzy")};
         Eval **rows[2] = {r1, r2};
         Eval *v = make_vin(t.plan_, 2, tested, 2, rows, cmps, false);
         v->type = TID_BOOL;
         return v;
       },
       EV_VIN},
      {"GREATEST(c1, 3, c2)",
       [](T &t) {
         Eval *a[3] = {t.col(1, TID_I4), t.c_i4(3), t.col(2, TID_I4)};
         Eval *g = make_greatest(t.plan_, SysTypeI4->cmp_func, a, 3);
         g->type = TID_I4;
         return g;
       },
       EV_GREATEST},
      {"max of two (c1, 4)",
       [](T &t) {
         Eval *m = make_max(t.plan_, SysTypeI4->cmp_func, t.col(1, TID_I4), t.c_i4(4));
         m->type = TID_I4;
         return m;
       },
       EV_MAX2},
      {"GROUPING(c1) mask 2", [](T &t) { return make_grouping(t.plan_, t.col(1, TID_I4), 2, false); }, EV_GROUPING},
      {"NOT (c0 IS NOT NULL AND c2 IS NULL)",
       [](T &t) {
         Eval *n = make_bool_not(t.plan_, make_bool_and(t.plan_, make_notnul(t.plan_, t.col(0, TID_CHAR)),
                                                         make_isnul(t.plan_, t.col(2, TID_I4))));
         n->type = TID_BOOL;
         return n;
       },
       EV_NOT},
      {"a 3,000-byte text constant", [](T &t) { return t.c_text(std::string(3000, 'z')); }, EV_CONST},
  };
  for (const Case &c : cases) {
    Eval *e = c.build(*this);
    std::string first;
    Eval *back = nullptr;
    // A first write under raised() turns a refusal by the sender into an error number for this
    // case. The bytes it leaves in `first` are what the second trip has to reproduce.
    ASSERT_EQ(raised([&] { first = eval_bytes(e); }), 0) << c.what;
    EXPECT_EQ(ship_hex(eval_again(e, &back)), ship_hex(first)) << c.what;
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(back->kind, c.kind) << c.what;
    EXPECT_EQ(back->type, e->type) << c.what;
    // Equal bytes alone would not notice a field that neither side carries, so the rebuilt tree is
    // also evaluated against the original on both rows.
    for (auto *row : {&row_a, &row_b}) {
      ex_.cur_row = row->data();
      EXPECT_EQ(text_of(back), text_of(e)) << c.what << (row == &row_a ? " (row a)" : " (row b)");
    }
    // The rows are locals of this test, so the executor must not keep a pointer to one.
    ex_.cur_row = nullptr;
  }
}

TEST_F(ShipCodecTest, InListsKeepTheirBucketsAndNullFlagAndRownumIsUnbound) {
  // A NULL is added for n = 3 only. make_in() then gets 4 cells, yet the rebuilt list has 3
  // buckets and 3 chained cells: the NULL lives in the has_null flag alone.
  for (int n : {1, 3, 17}) {
    std::vector<int> vals;
    for (int i = 0; i < n; ++i) vals.push_back(i * 11);
    Eval *back = nullptr;
    eval_again(in(col(1, TID_I4), vals, n == 3, false), &back);
    ASSERT_EQ(back->kind, EV_IN);
    auto *b = (EvIn *)back;
    EXPECT_EQ(b->bucket_num, (uint32_t)n);
    EXPECT_EQ(b->has_null, n == 3 ? 1 : 0);
    int cells = 0;
    // Walks the chain of each bucket, since several values may share one. The total must be n
    // however the values are spread.
    for (uint32_t k = 0; k < b->bucket_num; ++k)
      for (EvInCell *c = b->buckets[k]; c; c = c->next) ++cells;
    EXPECT_EQ(cells, n);
  }
  Eval *r = make_rownum_node(plan_, nullptr);
  r->type = TID_I8;
  Eval *back = nullptr;
  eval_again(r, &back);
  ASSERT_EQ(back->kind, EV_STAGE_ROWNUM);
  EXPECT_EQ(((EvStageRownum *)back)->stage, nullptr);
}

// The cast converts under its sender's format after the trip, and the
// receiving thread's own format stays as it was.
TEST_F(ShipCodecTest, CastKeepsItsSendersFormat) {
  ZMVar d{};
  SetData(&d, "2021-03-04", 10);
  ZMVar dv{};
  // The conversion happens before the thread is given a format of its own, because the text is in
  // YYYY-MM-DD form.
  ASSERT_EQ(convert_data(&d, TID_CHAR, &dv, TID_DATE, -1), 1);
  var_release(&d);
  Eval *e = cast(make_const_node(plan_, &dv, TID_DATE), TID_CHAR);
  // This is the sender's format. Both the expected text and the message are made while it is in
  // force.
  strcpy(thd_->dt_fmt, "DD/MM/YYYY");
  std::string want = text_of(e);
  ASSERT_EQ(want, "04/03/2021");
  ShipWire w;
  msg_put_eval(nullptr, w.w(), e);
  // From here on the thread plays the receiver with a different format. A cast that used it would
  // print 2021 instead of 04/03/2021.
  strcpy(thd_->dt_fmt, "YYYY");
  Eval *back = msg_get_eval(w.reader());
  EXPECT_STREQ(thd_->dt_fmt, "YYYY");
  EXPECT_EQ(text_of(back), want);
  EXPECT_STREQ(thd_->dt_fmt, "YYYY");
  // Writing the rebuilt cast while the thread still has "YYYY" gives the first payload again, so
  // the format goes out from the node and not from the thread.
  EXPECT_EQ(ship_hex(eval_bytes(back)), ship_hex(w.payload()));
}

TEST_F(ShipCodecTest, SenderRefusesWhatItCannotCarry) {
  using T = ShipCodecTest;
  // Its address serves as the callee of a stored function's call. The node is only offered to the
  // writer and never evaluated, so nothing calls through the pointer.
  int dummy = 0;
  struct Case {
    const char *what;
    std::function<void(T &, MsgBuff **)> put;
    int no;
  } cases[] = {
      {"a value over 65,535 bytes",
       [](T &t, MsgBuff **b) { msg_put_eval(nullptr, b, t.c_text(std::string(70000, 'v'))); }, 230},
      {"an IN list over an i2 count",
       [](T &t, MsgBuff **b) {
         // 40,000 values are more than the 32,767 that a signed 2-byte count can hold.
         std::vector<int> many(40000);
         for (int i = 0; i < 40000; ++i) many[(size_t)i] = i;
         msg_put_eval(nullptr, b, t.in(t.col(1, TID_I4), many, false, false));
       },
       230},
      {"a format over 31 characters",
       [](T &t, MsgBuff **b) {
         auto *c = (EvCast *)t.cast(t.col(1, TID_I4), TID_CHAR);
         // The format is set on the node directly, past whatever the thread's own format field
         // could hold. It has 34 characters, three over the limit.
         c->fmt = "YYYY-MM-DD HH24:MI:SS.FF6 and more";
         msg_put_eval(nullptr, b, c);
       },
       230},
      {"a stored function's call",
       [&](T &t, MsgBuff **b) {
         Eval *a[1] = {t.col(1, TID_I4)};
         // The last argument is 1 where call() passes 0, and that marks the callee as a stored
         // function.
         msg_put_eval(nullptr, b, make_funcall_node(t.plan_, &dummy, a, 1, 1));
       },
       1138},
      {"an operator outside the table",
       [](T &t, MsgBuff **b) {
         // The node is given a function made on the spot. Operators travel as a number from a
         // table, and this function has no entry in it.
         Eval *o = make_oper_node(t.plan_, nullptr, t.col(1, TID_I4), t.c_i4(1), nullptr);
         ((EvOper *)o)->func = [](ZMVar *, ZMVar *) {};
         msg_put_eval(nullptr, b, o);
       },
       1138},
      {"a key bound longer than the first lower bound",
       [](T &t, MsgBuff **b) {
         // The width of the list is taken from the first lower bound, here 1, while the upper
         // bound has 2 values.
         Eval *one[1] = {t.c_i4(1)}, *two[2] = {t.c_i4(1), t.c_i4(2)};
         IKey *lo[1] = {make_ikey(t.plan_, 1, one)}, *hi[1] = {make_ikey(t.plan_, 2, two)};
         msg_put_ikeys(nullptr, b, lo, hi, 1);
       },
       1138},
      {"a 129th numbered object",
       [](T &t, MsgBuff **) {
         // The same address may be added again and again, as each add takes a slot. The first 128
         // fill the table and the next one raises the error.
         for (int i = 0; i < 128; ++i) robj_tab().add(&t);
         robj_tab().add(&t);
       },
       1138},
  };
  for (const Case &c : cases) {
    // A refused write leaves behind the objects it had numbered, and the last case fills the
    // table, so each case starts with an empty one.
    robj_tab().reset();
    ShipWire w;
    EXPECT_EQ(CALL_ERR(c.put(*this, w.w())), CallErr(3, c.no)) << c.what;
  }
}

// Every count, number and length is checked against the payload: a
// forged or cut message is refused with 570 and builds nothing wrong.
TEST_F(ShipCodecTest, ReaderRefusesForgedPayloads) {
  // A well-formed plan to cut and patch. In it the object number is at bytes 4 and 5, the target
  // count at bytes 19 to 22, and the one target follows at byte 23.
  ShipWire good;
  msg_put_plan(nullptr, good.w(), seq(2, 5, {c_i4(1)}, 3, 1));
  std::string plan = good.payload();
  auto i2 = [](int16_t v) { return std::string((const char *)&v, 2); };
  // Each payload is well formed up to the field it forges, so the reader gets as far as the check
  // in question. In the out-of-line case, for example, the image gives a length of 10 while the
  // run behind it says 11 and does bring 11 bytes.
  struct Case {
    const char *what;
    std::string bytes;
    bool as_plan;
  } cases[] = {
      {"a plan cut short", plan.substr(0, plan.size() - 1), true},
      {"an object number past the table", plan.substr(0, 4) + i2(200) + plan.substr(6), true},
      {"a plan kind not carried", ship_i4(899) + plan.substr(4), true},
      {"a target count past the payload", plan.substr(0, 19) + ship_i4(1000000) + plan.substr(23), true},
      {"a cell image of another size", i2(926) + i2(4) + i2(16) + std::string(24, '\0'), false},
      {"an out-of-line length unlike the cell's",
       i2(926) + i2(1) + i2(24) + std::string("\x0A\x00\x00\xA0", 4) + std::string(20, '\0') + i2(11) +
           std::string(11, 'x'),
       false},
      {"an operator number outside the table", i2(903) + i2(4) + i2(0) + i2(0) + i2(0) + i2(0), false},
      {"an IN count past the payload", i2(929) + i2(1) + "\x00" + i2(926) + i2(4) + i2(24) + std::string(24, '\0') +
                                            i2(30000),
       false},
      {"a reference to a number never registered", i2(897) + i2(4) + i2(5) + i2(0), false},
      {"a cast format over 31 characters",
       i2(902) + i2(1) + i2(926) + i2(4) + i2(24) + std::string(24, '\0') + ship_i4(4) + ship_i4(1) +
           ship_i4(-1) + i2(40) + std::string(40, 'f'),
       false},
  };
  for (const Case &c : cases) {
    robj_tab().reset();
    ShipWire w;
    MsgBuff *r = w.raw(c.bytes);
    // done() belongs inside the guarded call. While reading, a number without an object can be
    // legal, since a scan's targets name the scan before it is registered, so a reference that
    // stays open can be told for sure only when the message is finished.
    EXPECT_EQ(CALL_ERR({
                if (c.as_plan) {
                  msg_get_plan(r);
                } else {
                  msg_get_eval(r);
                }
                robj_tab().done();
              }),
              CallErr(3, 570))
        << c.what;
  }
}

// The tree shape, kinds in entry order.
std::string plan_shape(Scan *s);

// Joins the shapes of the children with commas; the size test keeps the comma away from the first,
// as `out` then holds just the bracket. It and plan_shape() call each other down the tree.
std::string plan_kids(std::initializer_list<Scan *> k) {
  std::string out = "(";
  for (Scan *c : k) out += (out.size() > 1 ? "," : "") + plan_shape(c);
  return out + ")";
}

// Writes a node's tag as a number, followed by its children in brackets, so a join over two scans
// reads like 5(3,3) if 5 and 3 were the tags. The children of the kinds listed must not be null.
// Kinds without a case, the link operators among them, print as a bare tag, and their children are
// compared through the payload bytes instead.
std::string plan_shape(Scan *s) {
  std::string t = std::to_string(s->tag);
  switch (s->tag) {
    case T_NestJoin: return t + plan_kids({((NestJoin *)s)->outer, ((NestJoin *)s)->inner});
    case T_HashJoin: return t + plan_kids({((HashJoin *)s)->probe, ((HashJoin *)s)->build});
    case T_IndexJoin: return t + plan_kids({((IndexJoin *)s)->index, ((IndexJoin *)s)->driving});
    case T_SetOper: return t + plan_kids({((SetOper *)s)->left, ((SetOper *)s)->right});
    case T_SubQry: return t + plan_kids({((SubQry *)s)->child});
    case T_SortGroup: return t + plan_kids({((SortGroup *)s)->child});
    case T_HashGroup: return t + plan_kids({((HashGroup *)s)->child});
    case T_Aggr: return t + plan_kids({((Aggr *)s)->child});
    case T_OrderBy: return t + plan_kids({((OrderBy *)s)->child});
    case T_Distinct: return t + plan_kids({((Distinct *)s)->child});
    default: return t;
  }
}

// Trees of the shapes the planner gives common queries (joins, grouping,
// sorting, set operations, sub-queries): written, read back and written
// again they give the same bytes and the same shape; a parent's columns
// of its children resolve to the rebuilt children.
TEST_F(ShipCodecTest, PlanTreesComeBackWithTheSameBytes) {
  Aggre *count = nullptr, *sum = nullptr;
  // The table may have empty or nameless slots, which are skipped. Where a name occurs several
  // times the first entry is taken.
  for (Aggre *a : buildin_aggrs) {
    if (!a || !a->name) continue;
    if (!count && strcmp(a->name, "COUNT") == 0) count = a;
    if (!sum && strcmp(a->name, "SUM") == 0) sum = a;
  }
  ASSERT_TRUE(count && sum);
  // Makes a linked list of sort items from pairs of column and direction, where {0, -1} is column
  // 0 descending. The items are one array chained by `next`, and nulls_first alternates, so lists
  // of two or more carry both values of it.
  auto items = [&](std::vector<std::pair<int32_t, int32_t>> cols) {
    auto *k = (CmpItem *)mc_alloc0(plan_, (uint32_t)(sizeof(CmpItem) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      k[i].col_no = cols[i].first;
      k[i].dir = cols[i].second;
      k[i].type_id = TID_I4;
      k[i].cmp = SysTypeI4->cmp_func;
      k[i].nulls_first = (uint8_t)(i & 1);
      k[i].next = i + 1 < cols.size() ? &k[i + 1] : nullptr;
    }
    return k;
  };
  auto arr = [&](std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  };
  using T = ShipCodecTest;
  struct Case {
    const char *what;
    std::function<Scan *(T &)> build;
  } cases[] = {
      {"SELECT a, b FROM t1 JOIN t2 ON t1.a = t2.a (hash join)",
       [&](T &t) -> Scan * {
         // The first scan is the probe side and the second the build side. The join's targets and
         // keys are columns of these scans, so the references point from the parent at children
         // that the reader must have rebuilt.
         SeqScan *l = t.seq(1, 11, {t.col(1, TID_I4), t.col(0, TID_CHAR)}, 1, 1);
         SeqScan *r = t.seq(1, 12, {t.col(1, TID_I4)}, 2, 2);
         Eval *pk = make_scan_data(t.plan_, l, 0, TID_I4), *bk = make_scan_data(t.plan_, r, 0, TID_I4);
         Eval **tg = arr({make_scan_data(t.plan_, l, 0, TID_I4), make_scan_data(t.plan_, l, 1, TID_CHAR)});
         return new (t.plan_) HashJoin(t.plan_, 2, tg, l, r, 1, arr({pk}), arr({bk}), nullptr, nullptr, JT_LEFT, 3, 1);
       }},
      {"SELECT * FROM t1 JOIN t2 ON t2.k = t1.a through t2's index (index join; a ranged index scan)",
       [&](T &t) -> Scan * {
         // A zeroed index with just its ids filled in is enough here, because the scan is written
         // and read back but never run.
         auto *ix = (Index *)mc_alloc0(t.plan_, sizeof(Index));
         ix->db_id = 1;
         ix->table_id = 12;
         ix->index_id = 33;
         Eval *lo[1] = {t.c_i4(3)}, *hi[1] = {IKEY_ABOVE};
         IKey *kl[1] = {make_ikey(t.plan_, 1, lo)}, *kh[1] = {make_ikey(t.plan_, 1, hi)};
         // The pointer arrays go to plan_ memory, since `kl` and `kh` are locals of the lambda and
         // the scan outlives it.
         auto **klo = (IKey **)mc_alloc0(t.plan_, sizeof(IKey *)), **khi = (IKey **)mc_alloc0(t.plan_, sizeof(IKey *));
         klo[0] = kl[0];
         khi[0] = kh[0];
         auto *probed = new (t.plan_) BtIdxScan(t.plan_, ix, t.arrs({t.col(1, TID_I4)}), 1, nullptr, nullptr, 0,
                                                nullptr, nullptr, 0, klo, khi, 1, nullptr, nullptr, nullptr, false,
                                                false, 2, 1);
         SeqScan *drv = t.seq(1, 11, {t.col(1, TID_I4)}, 1, 2);
         // The probe value is a column of the driving scan: each of its rows supplies a key for
         // the lookup in the index.
         Eval **probes = t.arrs({make_scan_data(t.plan_, drv, 0, TID_I4)});
         return new (t.plan_) IndexJoin(t.plan_, 1, t.arrs({make_scan_data(t.plan_, probed, 0, TID_I4)}), probed, drv,
                                        1, probes, 0, nullptr, nullptr, nullptr, nullptr, JT_INNER, 3, 1);
       }},
      {"SELECT * FROM i1, i2 WHERE i2.k > 3 (index-organised tables: a full and a keyed scan)",
       [&](T &t) -> Scan * {
         auto *full = new (t.plan_) IotSeqScan(t.plan_, 1, 21, t.arrs({t.col(1, TID_I4)}), 1, nullptr, nullptr, 0,
                                               nullptr, nullptr, 0, nullptr, nullptr, true, 1, 1);
         Eval *lo[1] = {t.c_i4(3)}, *hi[1] = {IKEY_ABOVE};
         auto **klo = (IKey **)mc_alloc0(t.plan_, sizeof(IKey *)), **khi = (IKey **)mc_alloc0(t.plan_, sizeof(IKey *));
         klo[0] = make_ikey(t.plan_, 1, lo);
         khi[0] = make_ikey(t.plan_, 1, hi);
         auto *keyed = new (t.plan_) IotIdxScan(t.plan_, 1, 22, t.arrs({t.col(1, TID_I4)}), 1, nullptr, nullptr, 0,
                                                nullptr, nullptr, 0, klo, khi, 1, nullptr, nullptr, false, 2, 2);
         return new (t.plan_) NestJoin(t.plan_, 1, t.arrs({make_scan_data(t.plan_, keyed, 0, TID_I4)}), full, keyed,
                                       nullptr, nullptr, JT_INNER, false, 3, 1);
       }},
      {"SELECT * FROM t1, t2 WHERE t1.a < t2.a (nested loop)",
       [&](T &t) -> Scan * {
         SeqScan *l = t.seq(1, 11, {t.col(1, TID_I4)}, 1, 1);
         SeqScan *r = t.seq(1, 12, {t.col(2, TID_I4)}, 2, 2);
         Eval *c = t.op("<", make_scan_data(t.plan_, l, 0, TID_I4), make_scan_data(t.plan_, r, 0, TID_I4));
         return new (t.plan_) NestJoin(t.plan_, 1, arr({make_scan_data(t.plan_, r, 0, TID_I4)}), l, r, c, nullptr,
                                       JT_INNER, true, 3, 1);
       }},
      {"SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b ORDER BY 1 DESC (hash grouping, sort)",
       [&](T &t) -> Scan * {
         SeqScan *s = t.seq(1, 11, {t.col(1, TID_I4), t.col(2, TID_I4)}, 1, 1);
         auto *kt = (TypeID *)mc_alloc0(t.plan_, sizeof(TypeID));
         kt[0] = TID_I4;
         auto *cm = (CmpFunc *)mc_alloc0(t.plan_, sizeof(CmpFunc));
         cm[0] = SysTypeI4->cmp_func;
         auto **ag = (Aggre **)mc_alloc0(t.plan_, 2 * sizeof(Aggre *));
         ag[0] = count;
         ag[1] = sum;
         // The group's expressions start with the keys and go on with one argument for each
         // aggregate: 1 key and 2 aggregates make 3, namely the key column, the constant 1 for
         // COUNT and the summed column.
         Eval **ex = arr({make_scan_data(t.plan_, s, 1, TID_I4), t.c_i4(1), make_scan_data(t.plan_, s, 0, TID_I4)});
         auto *g = new (t.plan_) HashGroup(t.plan_, s, 1, 2, ex, kt, cm, ag, 1234.5, 2, 1);
         // The filter reads column 1 of the group, which is the COUNT behind the one key. It can
         // be set only after the group exists, and on the wire it is a reference of an operator to
         // itself.
         g->filter = t.op(">", make_scan_data(t.plan_, g, 1, TID_I4), t.c_i4(0));
         return new (t.plan_) OrderBy(t.plan_, g, 1, arr({make_scan_data(t.plan_, g, 0, TID_I4)}),
                                      items({{0, -1}}), 0, false, 2, false, 3, 1);
       }},
      {"SELECT a, SUM(b) FROM t GROUP BY a (sort grouping), DISTINCT over it",
       [&](T &t) -> Scan * {
         SeqScan *s = t.seq(1, 11, {t.col(1, TID_I4), t.col(2, TID_I4)}, 1, 1);
         auto **ag = (Aggre **)mc_alloc0(t.plan_, sizeof(Aggre *));
         ag[0] = sum;
         auto *dist = (bool *)mc_alloc0(t.plan_, 1);
         dist[0] = true;
         Eval **ex = arr({make_scan_data(t.plan_, s, 0, TID_I4), make_scan_data(t.plan_, s, 1, TID_I4)});
         auto *g = new (t.plan_) SortGroup(t.plan_, s, 1, 1, ex, items({{0, 1}}), ag, dist, 10, 2, 1);
         return new (t.plan_) Distinct(t.plan_, g, arr({make_scan_data(t.plan_, g, 0, TID_I4)}), 1, 500, 3, 1);
       }},
      {"SELECT COUNT(*) FROM (SELECT a FROM t1 UNION ALL SELECT a FROM t2) (aggregate, sub-query, set operation)",
       [&](T &t) -> Scan * {
         SeqScan *l = t.seq(1, 11, {t.col(1, TID_I4)}, 1, 1);
         SeqScan *r = t.seq(1, 12, {t.col(1, TID_I4)}, 2, 2);
         auto *u = new (t.plan_) SetOper(t.plan_, l, r, SETOP_UNION, true, 3, 1);
         // Both the targets and the filter name columns of the set operation, not of the scans
         // below it.
         auto *q = new (t.plan_) SubQry(t.plan_, u, 1, arr({make_scan_data(t.plan_, u, 0, TID_I4)}),
                                        t.op(">", make_scan_data(t.plan_, u, 0, TID_I4), t.c_i4(2)), nullptr, 4, 1);
         auto **ag = (Aggre **)mc_alloc0(t.plan_, sizeof(Aggre *));
         ag[0] = count;
         return new (t.plan_) Aggr(t.plan_, q, arr({t.c_i4(1)}), 1, ag, nullptr, 5, 1);
       }},
      // The link kinds: keys none, the compared values themselves, or their own.
      {"SELECT * FROM t1 WHERE a IN (SELECT a FROM t2) (hash link keyed by the compared value)",
       [&](T &t) -> Scan * {
         SeqScan *o = t.seq(1, 11, {t.col(1, TID_I4)}, 1, 1);
         SeqScan *i = t.seq(1, 12, {t.col(1, TID_I4)}, 2, 2);
         // One array is passed twice, as the compared values and as the hash keys. This is the
         // case where the link is keyed by the compared values themselves.
         Eval **ce = arr({make_scan_data(t.plan_, o, 0, TID_I4)});
         return new (t.plan_) HashLink(t.plan_, SLK_ANY, ROP_EQ, o, i, 1, ce, t.ints({0}), t.type_ids({TID_I4}),
                                       t.cmps(1), 1, ce, nullptr, nullptr, 0, 7, 3, 1);
       }},
      {"SELECT * FROM t1 WHERE b > ALL (SELECT b FROM t2 WHERE t2.a = t1.a) (hash link, keys of its own)",
       [&](T &t) -> Scan * {
         SeqScan *o = t.seq(1, 11, {t.col(1, TID_I4), t.col(2, TID_I4)}, 1, 1);
         SeqScan *i = t.seq(1, 12, {t.col(1, TID_I4), t.col(2, TID_I4)}, 2, 2);
         // Here the compared value is column 1 of the outer scan and the key is column 0, so the
         // two arrays differ and both must travel.
         return new (t.plan_) HashLink(t.plan_, SLK_ALL, ROP_GT, o, i, 1, arr({make_scan_data(t.plan_, o, 1, TID_I4)}),
                                       t.ints({1}), t.type_ids({TID_I4}), t.cmps(1), 1,
                                       arr({make_scan_data(t.plan_, o, 0, TID_I4)}), nullptr, nullptr, 0, 7, 3, 1);
       }},
      {"SELECT * FROM t2 WHERE EXISTS (SELECT 1 FROM t1 WHERE t1.a = t2.k) through t2's index (index link)",
       [&](T &t) -> Scan * {
         auto *ix = (Index *)mc_alloc0(t.plan_, sizeof(Index));
         ix->db_id = 1;
         ix->table_id = 12;
         ix->index_id = 33;
         // The probed scan has no key ranges of its own, as the values to look up come from the
         // other input.
         auto *probed = new (t.plan_) BtIdxScan(t.plan_, ix, t.arrs({t.col(1, TID_I4)}), 1, nullptr, nullptr, 0,
                                                nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                                false, false, 1, 1);
         SeqScan *i = t.seq(1, 11, {t.col(1, TID_I4)}, 2, 2);
         return new (t.plan_) IndexLink(t.plan_, SLK_EXISTS, ROP_NONE, probed, i, 1,
                                        arr({make_scan_data(t.plan_, i, 0, TID_I4)}), 0, nullptr, nullptr, nullptr,
                                        nullptr, 0, nullptr, nullptr, 0, 7, 0, 3, 1);
       }},
  };
  for (const Case &c : cases) {
    Scan *root = c.build(*this);
    robj_tab().reset();
    ShipWire w;
    ASSERT_EQ(raised([&] { msg_put_plan(nullptr, w.w(), root); }), 0) << c.what;
    // The table is reset before each write and each read. Were it not, the numbers would go on
    // from the previous pass, and the second payload could not equal the first.
    robj_tab().reset();
    Scan *back = nullptr;
    ASSERT_EQ(raised([&] {
                back = msg_get_plan(w.reader());
                robj_tab().done();
              }),
              0)
        << c.what;
    EXPECT_TRUE(w.at_end()) << c.what;
    // The shape is compared with the original tree, because two equal payloads say only that the
    // second write agrees with the first.
    EXPECT_EQ(plan_shape(back), plan_shape(root)) << c.what;
    EXPECT_EQ(back->step_no, root->step_no) << c.what;
    robj_tab().reset();
    ShipWire again;
    msg_put_plan(nullptr, again.w(), back);
    EXPECT_EQ(ship_hex(again.payload()), ship_hex(w.payload())) << c.what;
  }
  // A join's columns of its first input name the rebuilt input.
  Scan *hj = cases[0].build(*this);
  // This relies on the hash join staying the first case of the table; the check stops the test
  // before the casts below if that order changes.
  ASSERT_EQ(hj->tag, T_HashJoin);
  robj_tab().reset();
  ShipWire w;
  msg_put_plan(nullptr, w.w(), hj);
  robj_tab().reset();
  Scan *rebuilt = msg_get_plan(w.reader());
  robj_tab().done();
  ASSERT_EQ(rebuilt->tag, T_HashJoin);
  auto *back = (HashJoin *)rebuilt;
  // The reference must lead to the child that hangs in the rebuilt join, not to a second copy of
  // it or to the original scan.
  EXPECT_EQ(((EvScanData *)back->targets[0])->scan, back->probe);
  EXPECT_EQ(((EvScanData *)back->build_keys[0])->scan, back->build);
}

// What a shipped entry cannot carry stays on this node: the sender
// refuses it before it writes the entry.
TEST_F(ShipCodecTest, OperatorsThatCannotTravelAreRefused) {
  auto **tg = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  tg[0] = c_i4(1);
  // The limit is set after construction. Without it this would be a sub-query of the kind that
  // travels in the test above.
  auto *limited = new (plan_) SubQry(plan_, seq(1, 2, {}, 1, 1), 1, tg, nullptr, nullptr, 2, 1);
  limited->limit = 10;
  auto *temp = (Table *)mc_alloc0(plan_, sizeof(Table));
  // Any value other than TEMP_NONE serves, since the table only has to count as temporary.
  temp->temp_type = TEMP_NONE + 1;
  SeqScan *temp_scan = seq(1, 3, {}, 1, 1);
  temp_scan->table = temp;
  // As the planner leaves a FOR UPDATE scan: the entry has no lock mode.
  SeqScan *locking = seq(1, 5, {}, 1, 2);
  locking->for_update = 1;
  struct Case {
    const char *what;
    Scan *s;
  } cases[] = {
      {"a sub-query with a row limit", limited},
      {"a scan of a temporary table", temp_scan},
      {"a scan that locks its rows", locking},
      {"a join over a scan that locks its rows",
       new (plan_) NestJoin(plan_, 0, tg, seq(1, 4, {}, 1, 1), locking, nullptr, nullptr, JT_INNER, false, 2, 1)},
      {"an aggregate without an input", new (plan_) Aggr(plan_, nullptr, tg, 0, nullptr, nullptr, 1, 1)},
  };
  for (const Case &c : cases) {
    robj_tab().reset();
    ShipWire w;
    EXPECT_EQ(CALL_ERR(msg_put_plan(nullptr, w.w(), c.s)), CallErr(3, 1138)) << c.what;
  }
}

// A row-id scan carries the positions its planner resolved (1,025 of
// them fill two pages again); a full-text scan its ids, partition ranges
// and search pattern. Both write the same bytes again; the locking and
// temporary-table forms stay here, and counts past the payload are
// refused.
TEST_F(ShipCodecTest, RowIdAndFullTextScansComeBack) {
  RowPosTab pos;
  // The values lie above 32 bits: the first is 0x100000007 and each next one is 0x100000000
  // higher. A position cut to 4 bytes would come back as 7.
  for (int64_t i = 0; i < 1025; ++i) pos.push_back((int64_t)0x100000000LL * (i + 1) + 7);
  auto *tid = new (plan_) TidScan(plan_, 2, 9, arrs({col(1, TID_I4)}), 1, pos, op(">", col(1, TID_I4), c_i4(4)),
                                  nullptr, true, 4, 1);
  robj_tab().reset();
  ShipWire tw;
  ASSERT_EQ(raised([&] { msg_put_plan(nullptr, tw.w(), tid); }), 0);
  std::string tid_bytes = tw.payload();
  // Header 11, two ids, the target count and its one target.
  const size_t at = 23 + eval_bytes(col(1, TID_I4)).size();
  // These 12 bytes are the count and the first position. The remaining positions are covered by
  // the comparison of the two payloads further down.
  EXPECT_EQ(tid_bytes.substr(at, 12), ship_i4(1025) + std::string((const char *)&pos[0], 8));
  robj_tab().reset();
  Scan *back = nullptr;
  ASSERT_EQ(raised([&] {
              back = msg_get_plan(tw.reader());
              robj_tab().done();
            }),
            0);
  EXPECT_TRUE(tw.at_end());
  ASSERT_EQ(back->tag, T_TidScan);
  auto *tb = (TidScan *)back;
  EXPECT_EQ(tb->db_id, 2);
  EXPECT_EQ(tb->tab_id, 9);
  EXPECT_EQ(tb->major_copy, 1);
  ASSERT_EQ(tb->rowids.size(), 1025);
  EXPECT_EQ(tb->rowids.cap, 2 * RowPosTab::PAGE);
  EXPECT_EQ(tb->rowids[1024], pos[1024]);
  EXPECT_EQ(tb->step_no, 4);
  robj_tab().reset();
  ShipWire tw2;
  msg_put_plan(nullptr, tw2.w(), back);
  EXPECT_EQ(ship_hex(tw2.payload()), ship_hex(tid_bytes));

  // The zeroed table serves twice: as the table behind the full-text index, and as that of the
  // locking row-id scan below.
  auto *tab = (Table *)mc_alloc0(plan_, sizeof(Table));
  tab->db_id = 1;
  tab->obj_id = 12;
  auto *ix = (Index *)mc_alloc0(plan_, sizeof(Index));
  ix->db_id = 1;
  ix->table_id = 12;
  ix->index_id = 40;
  ix->table = tab;
  Eval *lo[1] = {c_i4(3)}, *hi[1] = {c_i4(8)};
  auto **pl = (IKey **)mc_alloc0(plan_, sizeof(IKey *)), **ph = (IKey **)mc_alloc0(plan_, sizeof(IKey *));
  pl[0] = make_ikey(plan_, 1, lo);
  ph[0] = make_ikey(plan_, 1, hi);
  // Only the locking flag differs between calls, so the scan that travels and the one that is
  // refused are otherwise the same.
  auto ft = [&](bool for_upd) {
    return new (plan_) FtIdxScan(plan_, ix, arrs({col(3, TID_CHAR)}), 1, pl, ph, 1, nullptr, nullptr, 0,
                                 c_text("alpha & beta*"), nullptr, op("<", col(1, TID_I4), c_i4(9)), for_upd, 2, 1);
  };
  robj_tab().reset();
  ShipWire fw;
  ASSERT_EQ(raised([&] { msg_put_plan(nullptr, fw.w(), ft(false)); }), 0);
  robj_tab().reset();
  ASSERT_EQ(raised([&] {
              back = msg_get_plan(fw.reader());
              robj_tab().done();
            }),
            0);
  EXPECT_TRUE(fw.at_end());
  ASSERT_EQ(back->tag, T_FtIdxScan);
  auto *fb = (FtIdxScan *)back;
  EXPECT_EQ(fb->db_id, 1);
  EXPECT_EQ(fb->tab_id, 12);
  EXPECT_EQ(fb->idx_id, 40);
  EXPECT_EQ(fb->parti_num, 1);
  EXPECT_EQ(fb->index, nullptr);  // opened by its ids on the receiver
  ASSERT_NE(fb->pattern, nullptr);
  EXPECT_EQ(text_of(fb->pattern), "alpha & beta*");
  ASSERT_NE(fb->local_filter, nullptr);
  robj_tab().reset();
  ShipWire fw2;
  msg_put_plan(nullptr, fw2.w(), back);
  EXPECT_EQ(ship_hex(fw2.payload()), ship_hex(fw.payload()));

  auto *temp_tab = (Table *)mc_alloc0(plan_, sizeof(Table));
  temp_tab->temp_type = TEMP_NONE + 1;
  auto *temp_ix = (Index *)mc_alloc0(plan_, sizeof(Index));
  temp_ix->temp_type = TEMP_NONE + 1;
  temp_ix->table = temp_tab;
  // The row-id scans here are built over a Table with a list of row-id expressions, unlike the one
  // above, which was given ids and positions already resolved.
  struct Refused {
    const char *what;
    Scan *s;
  } refused[] = {
      {"a row-id scan that locks its rows",
       new (plan_) TidScan(plan_, tab, arrs({}), 0, arrs({}), 0, nullptr, nullptr, true, 1, 1)},
      {"a row-id scan of a temporary table",
       new (plan_) TidScan(plan_, temp_tab, arrs({}), 0, arrs({}), 0, nullptr, nullptr, false, 1, 1)},
      {"a full-text scan that locks its rows", ft(true)},
      {"a full-text scan of a temporary table",
       new (plan_) FtIdxScan(plan_, temp_ix, arrs({}), 0, nullptr, nullptr, 0, nullptr, nullptr, 0, c_text("a"),
                             nullptr, nullptr, false, 1, 1)},
  };
  for (const Refused &c : refused) {
    robj_tab().reset();
    ShipWire w;
    EXPECT_EQ(CALL_ERR(msg_put_plan(nullptr, w.w(), c.s)), CallErr(3, 1138)) << c.what;
  }

  // Forged from a small scan: a raw reader holds one buffer.
  RowPosTab few;
  // Three positions keep the payload small, where the 1,025 above take more than 8,000 bytes.
  for (int64_t i = 0; i < 3; ++i) few.push_back(pos[i]);
  robj_tab().reset();
  ShipWire sw;
  msg_put_plan(nullptr, sw.w(), new (plan_) TidScan(plan_, 2, 9, arrs({col(1, TID_I4)}), 1, few, nullptr, nullptr,
                                                     false, 4, 1));
  // The offset `at` still holds for the new bytes, because the header and the one target are the
  // same. There lies the count 3, which the cases replace by 4 and by -1; the cut case keeps the
  // count but only 2 of the 3 positions.
  tid_bytes = sw.payload();
  std::string ft_bytes = fw.payload();
  struct Forged {
    const char *what;
    std::string bytes;
  } forged[] = {
      {"a row-position count past the payload", tid_bytes.substr(0, at) + ship_i4(4) + tid_bytes.substr(at + 4)},
      {"a negative row-position count", tid_bytes.substr(0, at) + ship_i4(-1) + tid_bytes.substr(at + 4)},
      {"row positions cut short", tid_bytes.substr(0, at + 4 + 8 * 2)},
      {"a full-text scan without its flag", ft_bytes.substr(0, ft_bytes.size() - 1)},
  };
  for (const Forged &c : forged) {
    robj_tab().reset();
    ShipWire w;
    MsgBuff *r = w.raw(c.bytes);
    EXPECT_EQ(CALL_ERR({
                msg_get_plan(r);
                robj_tab().done();
              }),
              CallErr(3, 570))
        << c.what;
  }
}

// A window group comes back with its items' compare functions rebuilt
// (the RANGE compare by its number), its defaults by value (an empty one
// as NULL), and writes the same bytes again.
TEST_F(ShipCodecTest, WindowGroupComesBack) {
  // The group's columns are c1, c2 and c0, and the items and functions count them from 1. So
  // arg_col 3 is the text column in keys[2], and first_order_col 2 is keys[1].
  auto **keys = (Eval **)mc_alloc0(plan_, 3 * sizeof(Eval *));
  keys[0] = col(1, TID_I4);
  keys[1] = col(2, TID_I4);
  keys[2] = col(0, TID_CHAR);
  auto *items = (CmpItem *)mc_alloc0(plan_, 2 * sizeof(CmpItem));
  // Items name group columns from 1: the partition key, then the order key.
  items[0] = CmpItem{&items[1], 1, 1, TID_I4, SysTypeI4->cmp_func, nullptr, 0};
  // The second item differs from the first in direction, place of NULLs and the second compare
  // function, the one used for RANGE. A mix-up of the two items on the way would therefore show.
  items[1] = CmpItem{nullptr, 2, -1, TID_I4, SysTypeI4->cmp_func, w_int_cmp_int_op, 1};
  auto *funs = (WindFun *)mc_alloc0(plan_, 3 * sizeof(WindFun));
  funs[0].kind = WF_ROW_NUMBER;
  funs[0].first_order_col = 2;
  funs[1].kind = WF_LAG;
  funs[1].arg_col = 3;
  funs[1].offset = 2;
  funs[1].frame_flags = WFR_ROWS | WFR_BETWEEN;
  // At 20 bytes the default is too long for an inline cell, so its data has to travel behind the
  // image.
  mcSetData(plan_, &funs[1].def_val, "default of 20 bytes!", 20);
  funs[2].kind = WF_LEAD;
  funs[2].arg_col = 3;
  funs[2].offset = 1;
  mcSetData(plan_, &funs[2].def_val, "", 0);
  // The flag makes this an empty value that is not NULL, as opposed to the untouched default of
  // funs[0]. Both arrive as NULL, which the checks below confirm.
  funs[2].def_val.len |= VF_NOT_NULL;
  funs[2].bound1 = c_i4(5);
  WindGrp g{};
  g.keys = keys;
  g.key_num = 3;
  g.cmp = items;
  g.parti_num = 1;
  g.order_num = 2;
  g.funs = funs;
  g.fun_num = 3;
  ShipWire w;
  msg_put_wingrp(nullptr, w.w(), &g);
  WindGrp back{};
  msg_get_wingrp(w.reader(), back);
  EXPECT_TRUE(w.at_end());
  EXPECT_EQ(back.key_num, 3);
  EXPECT_EQ(back.parti_num, 1);
  EXPECT_EQ(back.order_num, 2);
  ASSERT_NE(back.cmp, nullptr);
  ASSERT_NE(back.cmp->next, nullptr);
  // The links between the items are rebuilt by the reader, and the list must end after the second
  // one.
  EXPECT_EQ(back.cmp->next->next, nullptr);
  EXPECT_EQ(back.cmp->cmp, SysTypeI4->cmp_func);
  EXPECT_EQ(back.cmp->cmp2, nullptr);
  EXPECT_EQ(back.cmp->next->cmp2, w_int_cmp_int_op);
  EXPECT_EQ(back.cmp->next->nulls_first, 1);
  ASSERT_EQ(back.fun_num, 3);
  EXPECT_EQ(std::string(var_ptr(&back.funs[1].def_val), var_len(&back.funs[1].def_val)), "default of 20 bytes!");
  EXPECT_TRUE(var_is_null(&back.funs[0].def_val));
  EXPECT_TRUE(var_is_null(&back.funs[2].def_val)) << "an empty default arrives as NULL";
  EXPECT_EQ(back.funs[1].frame_flags, (uint32_t)(WFR_ROWS | WFR_BETWEEN));
  EXPECT_EQ(text_of(back.funs[2].bound1), "5");
  ShipWire again;
  msg_put_wingrp(nullptr, again.w(), &back);
  std::string want = w.payload();
  // The empty default went as length 0 both times.
  EXPECT_EQ(ship_hex(again.payload()), ship_hex(want));
  // A group with no sort items carries i4 0 and none.
  WindGrp bare{};
  bare.keys = keys;
  bare.key_num = 1;
  ShipWire b;
  msg_put_wingrp(nullptr, b.w(), &bare);
  EXPECT_EQ(b.payload().substr(b.payload().size() - 12), ship_i4(0) + ship_i4(0) + ship_i4(0));
  // A RANGE compare outside the table cannot be named.
  items[1].cmp2 = SysTypeI4->cmp_func;
  ShipWire r;
  EXPECT_EQ(CALL_ERR(msg_put_wingrp(nullptr, r.w(), &g)), CallErr(3, 1138));
}

// A correlated link travels whole with its sub-query: rebuilt with its
// fields, numbered so that a column of it later in the message names the
// rebuilt link, and written again to the same bytes. An uncorrelated one
// travels as its value.
TEST_F(ShipCodecTest, CorrelatedSubLinkTravelsWhole) {
  SeqScan *outer = seq(1, 20, {}, 9, 1);
  SeqScan *sub = seq(1, 21, {col(1, TID_I4)}, 2, 1);
  // The filter compares a column of the sub-query's own scan with one of an outer scan, and this
  // outer column is what makes the link correlated.
  sub->filter = op("=", make_scan_data(plan_, sub, 0, TID_I4), make_scan_data(plan_, outer, 1, TID_I4));
  auto **tg = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  tg[0] = make_scan_data(plan_, sub, 0, TID_I4);
  auto **lefts = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  lefts[0] = col(2, TID_I4);
  auto *cmps = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
  cmps[0] = SysTypeI4->cmp_func;
  SubLk *lk = make_sublk(plan_, SLK_ANY, ROP_EQ, lefts, tg, cmps, 1, 1, sub, true, 0, 0);
  auto *pos = (int32_t *)mc_alloc0(plan_, 4);
  lk->positions = pos;
  lk->pos_num = 1;
  Eval *link = make_sublink(plan_, lk);
  link->type = TID_BOOL;
  // The link stands on the left and the column that refers to it on the right. The order matters:
  // the link gets its number when it is written, and the reference behind it needs that number.
  Eval *e = make_bool_and(plan_, link, make_notnul(plan_, make_sublk_ref(plan_, lk, 0)));
  e->type = TID_BOOL;
  ShipWire w;
  msg_put_eval(nullptr, w.w(), e);
  robj_tab().reset();
  Eval *back = msg_get_eval(w.reader());
  robj_tab().done();
  EXPECT_TRUE(w.at_end());
  auto *a = (EvBool2 *)back;
  ASSERT_EQ(a->left->kind, EV_SUBLINK);
  SubLk *bl = ((EvSubLink *)a->left)->link;
  EXPECT_EQ(bl->link_kind, SLK_ANY);
  EXPECT_EQ(bl->cmp, ROP_EQ);
  EXPECT_EQ(bl->correlated, 1);
  EXPECT_EQ(bl->cmps[0], SysTypeI4->cmp_func);
  ASSERT_NE(bl->sub, nullptr);
  EXPECT_EQ(bl->sub->tag, T_SeqScan);
  // Inside the rebuilt link, the target must name the rebuilt sub-query's scan, just as it does
  // within a plan.
  EXPECT_EQ(((EvScanData *)bl->targets[0])->scan, bl->sub);
  // The outer operator is not in the message: its column reads a row slot.
  EXPECT_EQ(((EvOper *)bl->sub->filter)->right->kind, EV_ROW_IMG_COL);
  ASSERT_EQ(((EvUnary *)a->right)->arg->kind, EV_SUBLINK_COL);
  EXPECT_EQ(((EvSubLinkCol *)((EvUnary *)a->right)->arg)->link, bl);
  robj_tab().reset();
  EXPECT_EQ(ship_hex(eval_bytes(back)), ship_hex(w.payload()));
  robj_tab().reset();
  // Without the message's link, a column of it cannot travel.
  EXPECT_EQ(CALL_ERR(eval_bytes(make_sublk_ref(plan_, lk, 0))), CallErr(3, 1138));
}

// The common header at its offsets in both forms, read back whole; a
// multi-node receiver reads the expressions again from after the list.
TEST_F(ShipCodecTest, CreationHeaderBothForms) {
  // The first field is the node. Each entry takes 4 bytes, so the list of two is 8 bytes long.
  PE dests[2] = {{2, 1, 0}, {3, 0, 0}};
  Eval *outs[2] = {col(1, TID_I4), c_i4(4)};
  EjHead h{};
  h.dest_pe = PE{1, 2, 0};
  h.tid = (uint64_t)1 << 24 | 77;
  h.step = 5;
  h.aim_step = 6;
  h.lpu = 3;
  h.aim_input = 2;
  h.charset_id = 9;
  h.eje_mode = 1;
  h.dest_num = 2;
  h.dests = dests;
  h.key_num = 1;  // no key array: a null expression
  h.out_num = 2;
  h.outs = outs;
  h.filter = op(">", col(1, TID_I4), c_i4(0));
  for (bool multi : {false, true}) {
    ShipWire w;
    ej_put_head(nullptr, w.w(), h, multi);
    std::string p = w.payload();
    // The single-node form has one more byte, the lpu at offset 16, so each field behind it lies
    // one further on than in the multi-node form.
    int off = multi ? 0 : 1;
    EXPECT_EQ(p.substr(4, 8), std::string((const char *)&h.tid, 8));
    if (!multi) {
      EXPECT_EQ(p[16], 3);
    }
    EXPECT_EQ(p.substr(16 + off, 2), std::string("\x02\x00", 2)) << multi;
    EXPECT_EQ(p.substr(20 + off, 4), ship_i4(1));
    // The byte length of the destination list, 2 entries of 4 bytes. The list follows at 30, and
    // the expressions start behind it at 38, or at 39 in the single-node form.
    EXPECT_EQ(p.substr(28 + off, 2), std::string("\x08\x00", 2));
    EXPECT_EQ(p.substr(30 + off, 8), std::string((const char *)dests, 8));
    EXPECT_EQ(p.substr(38 + off, 6), ship_i4(1) + std::string(2, '\0'));
    MsgBuff *r = w.reader();
    EjHead back{};
    ej_get_head_fixed(r, &back, multi);
    // The cursor is kept so that the second round can start from the same place. The fixed part is
    // read once and the expressions twice into the same struct.
    int32_t after_list = call_cursor(r);
    EXPECT_EQ(after_list, 38 + off);
    for (int round = 0; round < 2; ++round) {
      set_call_cursor(r, after_list);
      ej_get_head_exprs(r, &back);
      EXPECT_TRUE(w.at_end());
      EXPECT_EQ(back.key_num, 1);
      EXPECT_EQ(back.keys[0], nullptr);
      EXPECT_EQ(back.out_num, 2);
      EXPECT_EQ(text_of(back.outs[1]), "4");
      ASSERT_NE(back.filter, nullptr);
    }
    EXPECT_EQ(back.tid, h.tid);
    // The multi-node form does not carry the lpu, so the field keeps the 0 of the zeroed struct.
    EXPECT_EQ(back.lpu, multi ? 0 : 3);
    EXPECT_EQ(back.aim_input, 2);
    EXPECT_EQ(back.charset_id, 9);
    EXPECT_EQ(back.dests[1].node, 3);
  }
  // A list length unlike its count, and a PE of node 0, are refused.
  ShipWire w;
  ej_put_head(nullptr, w.w(), h, true);
  std::string p = w.payload();
  // The offsets are those of the multi-node form, which has no byte to skip. The first payload
  // gives the list length as 7 instead of 8; the second clears the node of the first destination.
  std::string bad_len = p.substr(0, 28) + std::string("\x07\x00", 2) + p.substr(30);
  std::string bad_pe = p.substr(0, 30) + std::string(2, '\0') + p.substr(32);
  for (const std::string &f : {bad_len, bad_pe}) {
    ShipWire fw;
    EjHead back{};
    EXPECT_EQ(CALL_ERR(ej_get_head_fixed(fw.raw(f), &back, true)), CallErr(3, 570));
  }
  // The transaction header: 36 bytes, back field for field.
  EjTransHead t{0x1122334455667788ull, 9, 1, 0x0102, 77, 3, 1, 0, 0xA1B2C3D4E5F60718ull};
  ShipWire tw;
  ej_put_trans(tw.w(), t);
  ASSERT_EQ(tw.payload().size(), EJ_TRANS_HEAD_SIZE);
  EXPECT_EQ(tw.payload().substr(20, 4), ship_i4(77));
  EjTransHead tb{};
  ej_get_trans(tw.reader(), &tb);
  EXPECT_EQ(tb.trans_id, t.trans_id);
  EXPECT_EQ(tb.main_id, t.main_id);
  EXPECT_EQ(tb.root, t.root);
  EXPECT_EQ(tb.attr1, t.attr1);
  EXPECT_EQ(tb.cmd_no, t.cmd_no);
  EXPECT_EQ(tb.attr2, t.attr2);
  EXPECT_EQ(tb.begin_mode, t.begin_mode);
  EXPECT_EQ(tb.cmd_mode, t.cmd_mode);
  EXPECT_EQ(tb.attr64, t.attr64);
  // A transaction whose root node, isolation or savepoint level cannot be
  // is refused; with no transaction the rest is not looked at.
  struct Bad {
    uint16_t root;
    // These go to attr1 and attr2, the savepoint and isolation levels.
    int32_t sp, iso;
    uint64_t tid;
    bool refused;
  } bad[] = {{0, 0, 1, 5, true}, {2, 0, 1, 5, true}, {1, 0, 5, 5, true}, {1, -1, 1, 5, true}, {0, -1, 9, 0, false}};
  for (const Bad &c : bad) {
    // Starts from the header that was accepted above, so a refusal comes from the fields set here.
    // The last case has a bad root, savepoint level and isolation level together, and still passes
    // because its transaction id is 0.
    EjTransHead x = t;
    x.root = c.root;
    x.attr1 = c.sp;
    x.attr2 = c.iso;
    x.trans_id = c.tid;
    ShipWire bw;
    // The write stands outside the guarded call: the sender lets such values through, and the
    // refusal is the reader's.
    ej_put_trans(bw.w(), x);
    EjTransHead y{};
    EXPECT_EQ(CALL_ERR(ej_get_trans(bw.reader(), &y)), c.refused ? CallErr(3, 570) : CallErr(0, 0))
        << c.root << " " << c.sp << " " << c.iso;
  }
}

}  // namespace
