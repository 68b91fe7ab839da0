// Operator trees in call payloads (plan_msg.h).
#include "exec/ship/plan_msg.h"

#include <cstring>
#include <typeinfo>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/ops/aggr.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/index_join.h"
#include "exec/ops/index_link.h"
#include "exec/ops/level_tree.h"
#include "exec/ops/nest_join.h"
#include "exec/ops/order_by.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sort_group.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/ft_idx_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec/sort.h"
#include "types/registry.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/ship/robj_tab.h"

namespace {

// Nesting is counted from 0 at the root, so a path of 65 operators still passes and a 66th is
// refused. The writer raises 1138 and the reader 570, which bounds the recursion on both sides and
// keeps a payload from using up the stack.
constexpr int kPmMaxDepth = 64;

// The part of an entry that is the same for every kind. pm_get reads it before it knows the class,
// and pm_get_kind then hands step and side to whichever constructor it picks.
struct PmHead {
  int32_t kind;
  // The number under which the sender registered the operator. The reader registers its own copy
  // under the same number, so it must be checked against the table size before use.
  int32_t no;
  uint16_t step;
  uint8_t side;
};

// The count goes first because the reader sizes its array from it. A frame pointer is only passed
// through here, for the expression writer.
void pm_put_targets(char *frame, MsgBuff **b, Eval **t, int32_t n) {
  msg_put_i4(b, n);
  for (int32_t i = 0; i < n; ++i) msg_put_eval(frame, b, t[i]);
}

// Counterpart of pm_put_targets. The array and the expressions read into it belong to the rebuilt
// operator, and *n becomes its target_num.
Eval **pm_get_targets(MsgBuff *b, int32_t *n) {
  *n = msg_get_i4(b);
  uint32_t cur = (uint32_t)call_cursor(b);
  uint64_t left = b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
  // An expression is reckoned at 2 bytes or more, so a count is refused before any allocation when
  // the rest of the payload cannot hold it: 1000 targets with 300 bytes left need at least 2000
  // and raise 570.
  ship_check(*n >= 0 && (uint64_t)*n * 2 <= left);
  // The floor of one slot keeps the request from being zero bytes when there are no targets.
  auto **t = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(*n > 0 ? *n : 1)));
  for (int32_t i = 0; i < *n; ++i) t[i] = msg_get_eval(b);
  return t;
}

// Bytes of the payload not yet read. The comparison comes before the subtraction because the
// values are unsigned: a cursor at or past the end must give 0, not a huge wrapped number.
uint32_t pm_left(const MsgBuff *b) {
  uint32_t cur = (uint32_t)call_cursor(b);
  return b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
}

// A count read from the payload, each item at least `each` bytes.
int32_t pm_count(MsgBuff *b, uint32_t each) {
  int32_t n = msg_get_i4(b);
  // The product is taken in 64 bits. With 32 bits, a count of 0x40000000 at 8 bytes each would
  // wrap to 0 and pass, and the caller would then allocate and loop for a billion items.
  ship_check(n >= 0 && (uint64_t)n * each <= pm_left(b));
  return n;
}

// Declared early because pm_put and pm_put_fields call each other: an operator's fields contain
// the full entries of its inputs.
void pm_put(char *frame, MsgBuff **b, Scan *s, int depth);

// Sort items as one block of 48-byte images: column at 8, direction at
// 12, type id at 16, NULL placement at 44; the words that hold links and
// compare functions are zeros.
constexpr uint32_t kPmItem = 48;

int32_t pm_item_count(const CmpItem *k) {
  int32_t n = 0;
  for (; k; k = k->next) ++n;
  return n;
}

// Writes at most n items, even if the list is longer. A list shorter than n would leave the block
// smaller than its length word says, so callers compare or count with pm_item_count first.
void pm_put_items(MsgBuff **b, const CmpItem *k, int32_t n) {
  // The block length is a u16, so 1365 items (65,520 bytes) fit and 1366 (65,568) raise 230.
  if ((uint64_t)n * kPmItem > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  // The casts keep the low 16 bits: 1000 items give 48,000, which goes through as the i2 -17,536
  // with the same two bytes.
  msg_put_i2(b, (int16_t)(uint16_t)(n * kPmItem));
  for (; k && n > 0; k = k->next, --n) {
    // Starting from zeros means the bytes not filled below have a fixed value, and no address of
    // this process gets into the message.
    uint8_t img[kPmItem] = {};
    memcpy(img + 8, &k->col_no, 4);
    memcpy(img + 12, &k->dir, 4);
    memcpy(img + 16, &k->type_id, 4);
    img[44] = k->nulls_first;
    msg_put_any(b, img, kPmItem);
  }
}

// `want` items (-1: as many as the block holds), linked in order, each
// compare function from its type.
CmpItem *pm_get_items(MsgBuff *b, int32_t want, int32_t *got) {
  uint32_t len;
  const uint8_t *p = msg_get_data(b, &len);
  // The length must be a whole number of images, and with `want` given exactly that many. For want
  // 2 only a block of 96 bytes passes.
  ship_check(len % kPmItem == 0 && (want < 0 || len / kPmItem == (uint32_t)want));
  int32_t n = (int32_t)(len / kPmItem);
  if (got) *got = n;
  // An empty block means no sort keys, and the list head is then null rather than an empty array.
  if (n == 0) return nullptr;
  auto *items = (CmpItem *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * (size_t)n));
  for (int32_t i = 0; i < n; ++i, p += kPmItem) {
    CmpItem &k = items[i];
    // The fields are copied out with memcpy because the block can start at any offset in the
    // payload, so its integers need not be aligned.
    memcpy(&k.col_no, p + 8, 4);
    memcpy(&k.dir, p + 12, 4);
    memcpy(&k.type_id, p + 16, 4);
    k.nulls_first = p[44];
    ship_check(k.col_no >= 0);
    // A function address means nothing in another process, so it is looked up again from the type
    // id.
    k.cmp = msg_type_cmp((int32_t)k.type_id);
    // The items lie in one array and are linked in payload order, which is the order of
    // significance of the sort keys. The last one ends the list.
    k.next = i + 1 < n ? &items[i + 1] : nullptr;
  }
  return items;
}

// Aggregates by their 1-based ordinal in the built-in table.
void pm_put_aggrs(MsgBuff **b, Aggre **a, int32_t n) {
  // Each ordinal takes 4 bytes, so 16,383 aggregates fit in one block.
  if ((uint64_t)n * 4 > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_i2(b, (int16_t)(uint16_t)(n * 4));
  for (int32_t i = 0; i < n; ++i) {
    int32_t o = a[i] ? a[i]->ordinal : 0;
    // The range tests come first because they guard the table index. The last test compares
    // addresses: an aggregate that merely has a matching ordinal, but is not the table's own
    // entry, cannot be named to the other node and raises 1138. A null entry gets ordinal 0 and
    // fails the same way.
    if (o < 1 || o > BUILDIN_AGGR_NUM || buildin_aggrs[o - 1] != a[i]) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
    msg_put_any(b, &o, 4);
  }
}

Aggre **pm_get_aggrs(MsgBuff *b, int32_t n) {
  uint32_t len;
  const uint8_t *p = msg_get_data(b, &len);
  // The caller has read the number of aggregates separately, and the block must agree with it
  // exactly. This also keeps the loop below inside the block.
  ship_check(len == (uint32_t)n * 4);
  auto **a = (Aggre **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Aggre *) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    int32_t o;
    memcpy(&o, p + 4 * i, 4);
    // An ordinal within range may still name an empty slot of the table, so the slot itself is
    // tested too.
    ship_check(o >= 1 && o <= BUILDIN_AGGR_NUM && buildin_aggrs[o - 1]);
    a[i] = buildin_aggrs[o - 1];
  }
  return a;
}

void pm_put_flags(MsgBuff **b, const bool *f, int32_t n) {
  if (n > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_i2(b, (int16_t)(uint16_t)n);
  for (int32_t i = 0; i < n; ++i) {
    // A null array is allowed and is written as all zeros. The reader cannot tell the two apart
    // and always builds an array.
    uint8_t v = f && f[i] ? 1 : 0;
    msg_put_any(b, &v, 1);
  }
}

bool *pm_get_flags(MsgBuff *b, int32_t n) {
  uint32_t len;
  const uint8_t *p = msg_get_data(b, &len);
  ship_check(len == (uint32_t)n);
  auto *f = (bool *)mc_alloc0(curr_mem(), (uint32_t)(n > 0 ? n : 1));
  for (int32_t i = 0; i < n; ++i) {
    // Only the two values the writer produces are taken. Any other byte means the cursor is not
    // where a flag block begins, or the block is damaged.
    ship_check(p[i] <= 1);
    f[i] = p[i] != 0;
  }
  return f;
}

// Writes no count: the caller must have sent one already, and several lists may share it.
void pm_put_evals(char *frame, MsgBuff **b, Eval **e, int32_t n) {
  for (int32_t i = 0; i < n; ++i) msg_put_eval(frame, b, e[i]);
}

Eval **pm_get_evals(MsgBuff *b, int32_t n) {
  // The caller's count has not always been tested against the payload, so it is done here, before
  // the array is allocated.
  ship_check(n >= 0 && (uint64_t)n * 2 <= pm_left(b));
  auto **e = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) e[i] = msg_get_eval(b);
  return e;
}

void pm_put_f8(MsgBuff **b, double d) {
  int64_t v;
  // The bit pattern travels as an integer, so infinities, NaN and negative zero arrive unchanged
  // and nothing is rounded.
  memcpy(&v, &d, 8);
  msg_put_i8(b, v);
}

double pm_get_f8(MsgBuff *b) {
  int64_t v = msg_get_i8(b);
  double d;
  memcpy(&d, &v, 8);
  return d;
}

void pm_put_u8(MsgBuff **b, uint8_t v) { msg_put_any(b, &v, 1); }

uint8_t pm_get_u8(MsgBuff *b) {
  uint8_t v;
  msg_get_any(b, &v, 1);
  return v;
}

// A sub-query link's compared values: each expression with its column in
// the sub-query's row and its type.
void pm_put_compared(char *frame, MsgBuff **b, int32_t k, Eval **exprs, const int32_t *pos, const TypeID *types) {
  // Both arrays after the expressions are blocks of 4 bytes per value with a 16-bit length.
  // Testing once, before anything is written, covers both and allows 16,383 values.
  if ((uint64_t)k * 4 > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_i4(b, k);
  pm_put_evals(frame, b, exprs, k);
  msg_put_data(b, pos, (uint32_t)k * 4);
  msg_put_data(b, types, (uint32_t)k * 4);
}

// The five members describe the same k values, index by index. The first four come from the
// payload and cf is derived from types.
struct PmCompared {
  int32_t k;
  Eval **exprs;
  int32_t *pos;
  TypeID *types;
  CmpFunc *cf;
};

// `inner` must already be rebuilt, since the positions are checked against its columns. This is
// why the link entries carry the sub-query's operator before the compared values.
PmCompared pm_get_compared(MsgBuff *b, const Scan *inner) {
  PmCompared c;
  c.k = pm_count(b, 2);
  c.exprs = pm_get_evals(b, c.k);
  uint32_t lp, lt;
  c.pos = (int32_t *)msg_read_data(b, &lp);
  c.types = (TypeID *)msg_read_data(b, &lt);
  // For k = 0 both blocks are empty and both pointers null, which is fine because the loop below
  // does not run. For k = 3 each block must be 12 bytes.
  ship_check(lp == (uint32_t)c.k * 4 && lt == (uint32_t)c.k * 4);
  c.cf = (CmpFunc *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpFunc) * (size_t)(c.k > 0 ? c.k : 1)));
  for (int32_t i = 0; i < c.k; ++i) {
    // A position is a 0-based column of the sub-query's row: with 3 targets, 0 to 2 pass. Checking
    // here spares the operator a bounds test on each row.
    ship_check(c.pos[i] >= 0 && c.pos[i] < inner->target_num);
    c.cf[i] = msg_type_cmp(c.types[i]);
  }
  return c;
}

// A link's key list: none, the compared values themselves (the IN / NOT IN
// form, which the operator tells by the one list), or a list of its own.
void pm_put_keys(char *frame, MsgBuff **b, Eval **keys, int32_t n, Eval **compared) {
  msg_put_i4(b, n);
  // The test is on the pointer, not the contents. Two separate lists with equal expressions count
  // as form 2 and are sent in full.
  uint8_t form = !keys ? 0 : keys == compared ? 1 : 2;
  pm_put_u8(b, form);
  // Form 1 sends nothing more, because the compared expressions are already in the payload and the
  // reader can point at them.
  if (form == 2) pm_put_evals(frame, b, keys, n);
}

// `same_ok`: the link's kind and operator allow the compared values as keys.
Eval **pm_get_keys(MsgBuff *b, const Scan *inner, const PmCompared &c, bool same_ok, int32_t *n) {
  *n = msg_get_i4(b);
  uint8_t form = pm_get_u8(b);
  // The count is tested for all three forms, so a link never gets more keys than the sub-query has
  // columns.
  ship_check(*n >= 0 && *n <= inner->target_num && form <= 2);
  if (form == 1) {
    // `same_ok` comes from the link's kind and comparison, which the caller has already read. A
    // form 1 entry for another comparison would make the operator take its IN path for a condition
    // that does not allow it.
    ship_check(*n == c.k && c.k > 0 && same_ok);
    // Returning the same array, not a copy, restores the pointer equality by which the operator
    // and pm_put_keys recognise this form.
    return c.exprs;
  }
  return form == 2 ? pm_get_evals(b, *n) : nullptr;
}

// Closing fields shared by the table scans. The two filters carry no mark to tell them apart, so
// every scan reader must take them in this order; swapped, they would be read without an error but
// end up in each other's place.
void pm_put_table_tail(char *frame, MsgBuff **b, Eval *flt, Eval *flt2, uint8_t major) {
  msg_put_eval(frame, b, flt);
  msg_put_eval(frame, b, flt2);
  msg_put_bool(b, major != 0);
}

// Whether the kind can travel: what a shipped entry cannot carry (a
// bitmap condition tree, a sub-query's row limits, an aggregate without
// an input) keeps the operator on this node.
// A temporary table's rows belong to the session that made them: no
// other node can read them.
bool pm_own_table(const TabScan *t) { return !t->table || t->table->temp_type == TEMP_NONE; }

// Whether `s` is an object of exactly class T: a tag may be shared by
// classes of other layouts (HashGroup and HashGrouping), and a subclass
// may add fields the entry does not carry.
template <class T>
bool pm_is(const Scan *s) {
  // typeid on a dereferenced pointer gives the class the object was created with, so a subclass
  // fails here where dynamic_cast would let it through. The pointer must not be null.
  return typeid(*s) == typeid(T);
}

bool pm_can_ship(Scan *s) {
  // The entry carries no lock mode: a locking scan stays here.
  if (s->for_update) return false;
  // Judges this one operator, not its inputs. pm_put asks again for each input, so a tree can be
  // refused with 1138 after part of it has been written. In each case the class test comes first,
  // since the casts after it rely on it.
  switch (s->tag) {
    case T_SeqScan:
      return pm_is<SeqScan>(s) && !((SeqScan *)s)->parti_clip && pm_own_table((TabScan *)s);
    case T_BmpIdxScan:
      return pm_is<BmpIdxScan>(s) && !((BmpIdxScan *)s)->cond && pm_own_table((TabScan *)s);
    case T_BtIdxScan: {
      if (!pm_is<BtIdxScan>(s)) return false;
      auto *t = (BtIdxScan *)s;
      // An index-order pass and the internal readers' key text are not
      // carried. The probed side of an index join has no key range of its
      // own: the join gives it the probe values.
      return !t->temp_tab && pm_own_table(t) && !t->keep_order && !t->same_cs;
    }
    // Row ids evaluated at each begin are not carried.
    case T_TidScan: return pm_is<TidScan>(s) && pm_own_table((TabScan *)s) && ((TidScan *)s)->dyn_num == 0;
    case T_FtIdxScan: return pm_is<FtIdxScan>(s) && !((FtIdxScan *)s)->temp_tab;
    case T_IotSeqScan: return pm_is<IotSeqScan>(s) && pm_own_table((TabScan *)s);
    case T_IotIdxScan: return pm_is<IotIdxScan>(s) && pm_own_table((TabScan *)s);
    case T_IndexJoin: return pm_is<IndexJoin>(s);
    case T_HashLink: return pm_is<HashLink>(s);
    case T_IndexLink: return pm_is<IndexLink>(s);
    case T_NestJoin: return pm_is<NestJoin>(s);
    case T_HashJoin: return pm_is<HashJoin>(s);
    case T_SetOper: return pm_is<SetOper>(s);
    case T_SortGroup: return pm_is<SortGroup>(s);
    case T_HashGroup: return pm_is<HashGroup>(s);
    case T_Distinct: return pm_is<Distinct>(s);
    case T_OrderBy:
      // The value is sent as an i4, so anything that needs more than 32 bits keeps the operator
      // here instead of being cut.
      return pm_is<OrderBy>(s) && ((OrderBy *)s)->ties >= INT32_MIN && ((OrderBy *)s)->ties <= INT32_MAX;
    case T_SubQry: {
      if (!pm_is<SubQry>(s)) return false;
      auto *q = (SubQry *)s;
      // Only a query with no row limit (a negative limit) and nothing to skip passes, because its
      // entry has just the child, the targets and the filter.
      return !q->stop_cond && !q->local && q->limit < 0 && q->skip == 0;
    }
    case T_Aggr:
      return pm_is<Aggr>(s) && ((Aggr *)s)->child != nullptr;
    case T_LevelTree:
      // ORDER SIBLINGS BY items are not carried.
      return pm_is<LevelTree>(s) && !((LevelTree *)s)->sibling_order;
    default:
      return false;
  }
}

// Each case must write exactly the fields that the same case of pm_get_kind reads, in the same
// order. Nothing in the payload names a field, so a change to one side needs the matching change
// to the other.
void pm_put_fields(char *frame, MsgBuff **b, Scan *s, int depth) {
  switch (s->tag) {
    case T_SeqScan: {
      auto *t = (SeqScan *)s;
      msg_put_oid(b, (uint32_t)t->db_id);
      msg_put_oid(b, (uint32_t)t->tab_id);
      pm_put_targets(frame, b, t->targets, t->target_num);
      msg_put_ikeys(frame, b, t->parti_low, t->parti_high, t->parti_num);
      msg_put_ikeys(frame, b, t->subparti_low, t->subparti_high, t->subparti_num);
      return pm_put_table_tail(frame, b, t->filter, t->local_filter, t->major_copy);
    }
    case T_BmpIdxScan: {
      auto *t = (BmpIdxScan *)s;
      msg_put_oid(b, (uint32_t)t->db_id);
      msg_put_oid(b, (uint32_t)t->tab_id);
      pm_put_targets(frame, b, t->targets, t->target_num);
      msg_put_ikeys(frame, b, t->parti_low, t->parti_high, t->parti_num);
      msg_put_ikeys(frame, b, t->subparti_low, t->subparti_high, t->subparti_num);
      return pm_put_table_tail(frame, b, t->filter, t->second_filter, t->major_copy);
    }
    case T_BtIdxScan: {
      auto *t = (BtIdxScan *)s;
      msg_put_oid(b, (uint32_t)t->db_id);
      msg_put_oid(b, (uint32_t)t->tab_id);
      msg_put_oid(b, (uint32_t)t->idx_id);
      pm_put_targets(frame, b, t->targets, t->target_num);
      msg_put_ikeys(frame, b, t->parti_low, t->parti_high, t->parti_num);
      msg_put_ikeys(frame, b, t->subparti_low, t->subparti_high, t->subparti_num);
      msg_put_ikeys(frame, b, t->lows, t->highs, t->range_num);
      // The index filter goes ahead of the two filters of the tail, so three expressions follow
      // each other with only their order to tell them apart.
      msg_put_eval(frame, b, t->idx_filter);
      return pm_put_table_tail(frame, b, t->filter, t->local_filter, t->major_copy);
    }
    case T_TidScan: {
      auto *t = (TidScan *)s;
      msg_put_oid(b, (uint32_t)t->db_id);
      msg_put_oid(b, (uint32_t)t->tab_id);
      pm_put_targets(frame, b, t->targets, t->target_num);
      // The row ids are counted in 64 bits but the count travels as an i4, so a larger table is
      // refused before the cast.
      if (t->rowids.size() > INT32_MAX) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
      msg_put_i4(b, (int32_t)t->rowids.size());
      for (int64_t i = 0; i < t->rowids.size(); ++i) msg_put_any(b, &t->rowids[i], 8);
      return pm_put_table_tail(frame, b, t->filter, t->local_filter, t->major_copy);
    }
    case T_FtIdxScan: {
      auto *t = (FtIdxScan *)s;
      msg_put_oid(b, (uint32_t)t->db_id);
      msg_put_oid(b, (uint32_t)t->tab_id);
      msg_put_oid(b, (uint32_t)t->idx_id);
      pm_put_targets(frame, b, t->targets, t->target_num);
      msg_put_ikeys(frame, b, t->parti_low, t->parti_high, t->parti_num);
      msg_put_ikeys(frame, b, t->subparti_low, t->subparti_high, t->subparti_num);
      msg_put_eval(frame, b, t->pattern);
      return pm_put_table_tail(frame, b, t->filter, t->local_filter, t->major_copy);
    }
    case T_IotSeqScan:
    case T_IotIdxScan: {
      auto *t = (TabScan *)s;
      msg_put_oid(b, (uint32_t)t->db_id);
      msg_put_oid(b, (uint32_t)t->tab_id);
      pm_put_targets(frame, b, t->targets, t->target_num);
      msg_put_ikeys(frame, b, t->parti_low, t->parti_high, t->parti_num);
      msg_put_ikeys(frame, b, t->subparti_low, t->subparti_high, t->subparti_num);
      // Only the index form has key ranges. The reader makes the same distinction from the kind in
      // the head and uses 0 ranges for the other.
      if (s->tag == T_IotIdxScan) {
        auto *x = (IotIdxScan *)s;
        msg_put_ikeys(frame, b, x->key_lows, x->key_highs, x->key_range_num);
      }
      return pm_put_table_tail(frame, b, t->filter, t->local_filter, t->major_copy);
    }
    case T_IndexJoin: {
      auto *j = (IndexJoin *)s;
      msg_put_i4(b, j->kind);
      // The probed index scan goes before the driving input, so that the reader can reject a wrong
      // operator before it reads the rest.
      pm_put(frame, b, j->index, depth + 1);
      pm_put(frame, b, j->driving, depth + 1);
      msg_put_i4(b, j->probe_num);
      pm_put_evals(frame, b, j->probes, j->probe_num);
      msg_put_i4(b, j->hash_num);
      // The two sides of a pair are written next to each other, so one count serves both arrays
      // and they cannot differ in length.
      for (int32_t i = 0; i < j->hash_num; ++i) {
        msg_put_eval(frame, b, j->idx_hashes[i]);
        msg_put_eval(frame, b, j->drv_hashes[i]);
      }
      pm_put_targets(frame, b, j->targets, j->target_num);
      msg_put_eval(frame, b, j->cond);
      msg_put_eval(frame, b, j->resid);
      return;
    }
    case T_NestJoin: {
      auto *j = (NestJoin *)s;
      msg_put_i4(b, j->kind);
      msg_put_bool(b, j->cached != 0);
      pm_put(frame, b, j->outer, depth + 1);
      pm_put(frame, b, j->inner, depth + 1);
      pm_put_targets(frame, b, j->targets, j->target_num);
      msg_put_eval(frame, b, j->cond);
      msg_put_eval(frame, b, j->resid);
      return;
    }
    case T_HashJoin: {
      auto *j = (HashJoin *)s;
      msg_put_i4(b, j->kind);
      pm_put(frame, b, j->probe, depth + 1);
      pm_put(frame, b, j->build, depth + 1);
      msg_put_i4(b, j->key_num);
      for (int32_t i = 0; i < j->key_num; ++i) {
        msg_put_eval(frame, b, j->probe_keys[i]);
        msg_put_eval(frame, b, j->build_keys[i]);
      }
      pm_put_targets(frame, b, j->targets, j->target_num);
      msg_put_eval(frame, b, j->cond);
      msg_put_eval(frame, b, j->resid);
      return;
    }
    case T_HashLink: {
      auto *l = (HashLink *)s;
      msg_put_i4(b, l->link_kind);
      msg_put_i4(b, l->cmp);
      pm_put(frame, b, l->outer, depth + 1);
      pm_put(frame, b, l->inner, depth + 1);
      // This must follow the inner operator, and the key list must follow this: the reader checks
      // positions against the inner's columns and may reuse the compared expressions as keys.
      pm_put_compared(frame, b, l->cmp_num, l->cmp_exprs, l->positions, l->cmp_types);
      pm_put_keys(frame, b, l->key_exprs, l->key_num, l->cmp_exprs);
      msg_put_eval(frame, b, l->filter);
      msg_put_eval(frame, b, l->resid);
      // Two fields share one i4, with bit 16 standing for sel_flag: a sel_low of 5 with the flag
      // set is sent as 65,541. The reader passes the whole word to the constructor as the
      // selector.
      msg_put_i4(b, (int32_t)l->sel_low | (l->sel_flag ? 1 << 16 : 0));
      msg_put_i4(b, l->stage_val);
      msg_put_eval(frame, b, l->empty_val);
      return;
    }
    case T_IndexLink: {
      auto *l = (IndexLink *)s;
      msg_put_i4(b, l->link_kind);
      msg_put_i4(b, l->cmp);
      pm_put(frame, b, l->outer, depth + 1);
      pm_put(frame, b, l->inner, depth + 1);
      msg_put_i4(b, l->probe_num);
      pm_put_evals(frame, b, l->probe_keys, l->probe_num);
      pm_put_compared(frame, b, l->cmp_num, l->cmp_exprs, l->positions, l->cmp_types);
      pm_put_keys(frame, b, l->outer_hash, l->hash_num, l->cmp_exprs);
      msg_put_eval(frame, b, l->resid);
      msg_put_i4(b, (int32_t)l->sel_low);
      msg_put_i4(b, 7);
      // Tells the reader which operator is the probed index scan: 0 for the outer input, 1 for the
      // child of the sub-query. No entry is repeated, because both are already inside the inputs.
      msg_put_i4(b, l->direction);
      msg_put_eval(frame, b, l->filter);
      return;
    }
    case T_LevelTree: {
      auto *t = (LevelTree *)s;
      pm_put(frame, b, t->child, depth + 1);
      msg_put_i4(b, t->col_num);
      pm_put_evals(frame, b, t->cols, t->col_num);
      // Without both key arrays the count is sent as 0, whatever key_num says, so the loop does
      // not touch a null array.
      int32_t kn = t->prior_keys && t->row_keys ? t->key_num : 0;
      msg_put_i4(b, kn);
      for (int32_t i = 0; i < kn; ++i) {
        msg_put_eval(frame, b, t->prior_keys[i]);
        msg_put_eval(frame, b, t->row_keys[i]);
      }
      msg_put_eval(frame, b, t->connect_cond);
      msg_put_eval(frame, b, t->start_cond);
      msg_put_eval(frame, b, t->filter);
      pm_put_targets(frame, b, t->targets, t->target_num);
      msg_put_bool(b, t->no_cycle != 0);
      return;
    }
    case T_SetOper: {
      auto *o = (SetOper *)s;
      msg_put_i4(b, o->kind);
      msg_put_bool(b, o->all);
      pm_put(frame, b, o->left, depth + 1);
      pm_put(frame, b, o->right, depth + 1);
      return;
    }
    case T_SubQry: {
      auto *q = (SubQry *)s;
      pm_put(frame, b, q->child, depth + 1);
      pm_put_targets(frame, b, q->targets, q->target_num);
      msg_put_eval(frame, b, q->filter);
      return;
    }
    case T_SortGroup: {
      auto *g = (SortGroup *)s;
      pm_put(frame, b, g->child, depth + 1);
      msg_put_i4(b, g->key_num);
      msg_put_i4(b, g->aggr_num);
      pm_put_evals(frame, b, g->exprs, g->key_num + g->aggr_num);
      // pm_put_items stops where the list ends, so a list shorter than key_num must be refused
      // here. A longer one is accepted and only its first key_num items travel.
      if (pm_item_count(g->keys) < g->key_num) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
      // With 2 keys and 3 aggregates, 5 expressions are followed by an item block of 96 bytes, an
      // ordinal block of 12 and a flag block of 3, each behind its 16-bit length.
      pm_put_items(b, g->keys, g->key_num);
      pm_put_aggrs(b, g->aggrs, g->aggr_num);
      pm_put_flags(b, g->distinct, g->aggr_num);
      pm_put_f8(b, g->est_rows);
      msg_put_eval(frame, b, g->filter);
      return;
    }
    case T_HashGroup: {
      auto *g = (HashGroup *)s;
      pm_put(frame, b, g->child, depth + 1);
      msg_put_i4(b, g->key_num);
      msg_put_i4(b, g->aggr_num);
      pm_put_evals(frame, b, g->exprs, g->key_num + g->aggr_num);
      // The key types form one block of 4 bytes each with a 16-bit length, so more than 16,383
      // keys raise 230.
      if ((uint64_t)g->key_num * 4 > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
      msg_put_data(b, g->key_types, (uint32_t)g->key_num * 4);
      pm_put_aggrs(b, g->aggrs, g->aggr_num);
      pm_put_f8(b, g->est_rows);
      msg_put_eval(frame, b, g->filter);
      return;
    }
    case T_Aggr: {
      auto *a = (Aggr *)s;
      pm_put(frame, b, a->child, depth + 1);
      msg_put_i4(b, a->aggr_num);
      pm_put_aggrs(b, a->aggrs, a->aggr_num);
      pm_put_evals(frame, b, a->args, a->aggr_num);
      pm_put_flags(b, a->distinct, a->aggr_num);
      return;
    }
    case T_OrderBy: {
      auto *o = (OrderBy *)s;
      pm_put(frame, b, o->child, depth + 1);
      pm_put_targets(frame, b, o->targets, o->target_num);
      // OrderBy keeps only the linked list, so its items are counted here. The count is sent ahead
      // of the block and the reader requires the two to agree.
      int32_t n = pm_item_count(o->keys);
      msg_put_i4(b, n);
      pm_put_items(b, o->keys, n);
      // The cast loses nothing: pm_can_ship has already refused values outside the i4 range.
      msg_put_i4(b, (int32_t)o->ties);
      msg_put_bool(b, o->distinct != 0);
      // The sort's creation flag is a byte of its own, carried whole.
      pm_put_u8(b, o->sort_flag);
      msg_put_bool(b, o->use_marks != 0);
      return;
    }
    case T_Distinct: {
      auto *d = (Distinct *)s;
      pm_put(frame, b, d->child, depth + 1);
      pm_put_targets(frame, b, d->targets, d->target_num);
      msg_put_ui4(b, d->bucket_num);
      return;
    }
    default:
      zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  }
}

// Writes one operator and, through its fields, everything below it, parents before children. The
// head is 11 bytes: i4 kind, i2 number, i2 marker, i2 step and one byte for the side.
void pm_put(char *frame, MsgBuff **b, Scan *s, int depth) {
  // The null test must stay first, as pm_can_ship looks into the operator.
  if (!s || depth > kPmMaxDepth || !pm_can_ship(s)) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  msg_put_i4(b, s->tag);
  msg_put_i2(b, (int16_t)robj_tab().add(s));
  // A constant that pm_get requires at this place. It catches a cursor that has drifted off the
  // start of an entry.
  msg_put_i2(b, 1);
  msg_put_i2(b, (int16_t)s->step_no);
  pm_put_u8(b, (uint8_t)s->input_side);
  pm_put_fields(frame, b, s, depth);
}

// Each field is read into a local before the constructor call. Reading them inside the argument
// list would not work, as C++ leaves the order in which arguments are evaluated open and the
// fields would be taken in the wrong order.
Scan *pm_get_seq_scan(MsgBuff *b, const PmHead &h) {
  int32_t db = (int32_t)msg_get_oid(b);
  int32_t tab = (int32_t)msg_get_oid(b);
  int32_t n;
  Eval **tgts = pm_get_targets(b, &n);
  // These must start as null: msg_get_ikeys leaves them untouched for a count of 0, and the
  // constructor would otherwise receive stray pointers.
  IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr;
  int32_t pn = msg_get_ikeys(b, &pl, &ph);
  int32_t sn = msg_get_ikeys(b, &sl, &sh);
  Eval *flt = msg_get_eval(b);
  Eval *lflt = msg_get_eval(b);
  bool major = msg_get_bool(b);
  MemCtx *mem = curr_mem();
  return new (mem) SeqScan(mem, db, tab, tgts, n, pl, ph, pn, sl, sh, sn, flt, lflt, major, h.step, h.side);
}

Scan *pm_get(MsgBuff *b, int depth);

Scan *pm_get_bmp_scan(MsgBuff *b, const PmHead &h) {
  int32_t db = (int32_t)msg_get_oid(b);
  int32_t tab = (int32_t)msg_get_oid(b);
  int32_t n;
  Eval **tgts = pm_get_targets(b, &n);
  IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr;
  int32_t pn = msg_get_ikeys(b, &pl, &ph);
  int32_t sn = msg_get_ikeys(b, &sl, &sh);
  Eval *flt = msg_get_eval(b);
  Eval *flt2 = msg_get_eval(b);
  bool major = msg_get_bool(b);
  MemCtx *mem = curr_mem();
  // The null and the first false fill constructor arguments that the payload has no field for. A
  // scan with a condition tree does not get this far, since pm_can_ship refuses it.
  return new (mem) BmpIdxScan(mem, db, tab, tgts, n, pl, ph, pn, sl, sh, sn, nullptr, flt, flt2, false, major, h.step,
                              h.side);
}

// Reads the fields of one kind and builds the operator in the current memory context. Values that
// become array sizes, casts or indexes are checked before they are used, and a failed check raises
// 570 and abandons the whole tree.
Scan *pm_get_kind(MsgBuff *b, const PmHead &h, int depth) {
  MemCtx *mem = curr_mem();
  switch (h.kind) {
    case T_SeqScan: return pm_get_seq_scan(b, h);
    case T_BmpIdxScan: return pm_get_bmp_scan(b, h);
    case T_BtIdxScan: {
      int32_t db = (int32_t)msg_get_oid(b);
      int32_t tab = (int32_t)msg_get_oid(b);
      int32_t idx = (int32_t)msg_get_oid(b);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr, **kl = nullptr, **kh = nullptr;
      int32_t pn = msg_get_ikeys(b, &pl, &ph);
      int32_t sn = msg_get_ikeys(b, &sl, &sh);
      int32_t kn = msg_get_ikeys(b, &kl, &kh);
      Eval *ix_flt = msg_get_eval(b);
      Eval *flt = msg_get_eval(b);
      Eval *lflt = msg_get_eval(b);
      bool major = msg_get_bool(b);
      return new (mem) BtIdxScan(mem, db, tab, idx, tgts, n, pl, ph, pn, sl, sh, sn, kl, kh, kn, ix_flt, flt, lflt,
                                 major, h.step, h.side);
    }
    case T_TidScan: {
      int32_t db = (int32_t)msg_get_oid(b);
      int32_t tab = (int32_t)msg_get_oid(b);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      // A row id takes exactly 8 bytes, so a count that passes guarantees that the loop finds all
      // its values.
      int32_t m = pm_count(b, 8);
      RowPosTab pos;
      for (int32_t i = 0; i < m; ++i) {
        int64_t p;
        msg_get_any(b, &p, 8);
        pos.push_back(p);
      }
      Eval *flt = msg_get_eval(b);
      Eval *lflt = msg_get_eval(b);
      bool major = msg_get_bool(b);
      return new (mem) TidScan(mem, db, tab, tgts, n, pos, flt, lflt, major, h.step, h.side);
    }
    case T_FtIdxScan: {
      int32_t db = (int32_t)msg_get_oid(b);
      int32_t tab = (int32_t)msg_get_oid(b);
      int32_t idx = (int32_t)msg_get_oid(b);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr;
      int32_t pn = msg_get_ikeys(b, &pl, &ph);
      int32_t sn = msg_get_ikeys(b, &sl, &sh);
      Eval *patt = msg_get_eval(b);
      Eval *flt = msg_get_eval(b);
      Eval *lflt = msg_get_eval(b);
      bool major = msg_get_bool(b);
      return new (mem) FtIdxScan(mem, db, tab, idx, tgts, n, pl, ph, pn, sl, sh, sn, patt, flt, lflt, major, h.step,
                                 h.side);
    }
    case T_IotSeqScan:
    case T_IotIdxScan: {
      int32_t db = (int32_t)msg_get_oid(b);
      int32_t tab = (int32_t)msg_get_oid(b);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr, **kl = nullptr, **kh = nullptr;
      int32_t pn = msg_get_ikeys(b, &pl, &ph);
      int32_t sn = msg_get_ikeys(b, &sl, &sh);
      int32_t kn = h.kind == T_IotIdxScan ? msg_get_ikeys(b, &kl, &kh) : 0;
      Eval *flt = msg_get_eval(b);
      Eval *lflt = msg_get_eval(b);
      bool major = msg_get_bool(b);
      if (h.kind == T_IotSeqScan)
        return new (mem) IotSeqScan(mem, db, tab, tgts, n, pl, ph, pn, sl, sh, sn, flt, lflt, major, h.step, h.side);
      return new (mem) IotIdxScan(mem, db, tab, tgts, n, pl, ph, pn, sl, sh, sn, kl, kh, kn, flt, lflt, major, h.step,
                                  h.side);
    }
    case T_IndexJoin: {
      int32_t kind = msg_get_i4(b);
      ship_check(kind >= 0 && kind <= 3);
      Scan *ix = pm_get(b, depth + 1);
      // The probed side is always a B-tree index scan.
      ship_check(ix->tag == T_BtIdxScan);
      Scan *drv = pm_get(b, depth + 1);
      int32_t p = pm_count(b, 2);
      Eval **probes = pm_get_evals(b, p);
      // The expression reader can return null, which is fine for an optional filter but not for a
      // probe value. The pairs below are tested for the same reason.
      for (int32_t i = 0; i < p; ++i) ship_check(probes[i] != nullptr);
      // Each pair holds two expressions of at least 2 bytes, hence 4 here where a plain list uses
      // 2.
      int32_t q = pm_count(b, 4);
      auto **ih = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(q > 0 ? q : 1)));
      auto **dh = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(q > 0 ? q : 1)));
      for (int32_t i = 0; i < q; ++i) {
        ih[i] = msg_get_eval(b);
        dh[i] = msg_get_eval(b);
        ship_check(ih[i] && dh[i]);
      }
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      Eval *cond = msg_get_eval(b);
      Eval *resid = msg_get_eval(b);
      // With no hash pairs the constructor gets null for both arrays, not the one-slot arrays
      // allocated above.
      return new (mem) IndexJoin(mem, n, tgts, (BtIdxScan *)ix, drv, p, probes, q, q ? ih : nullptr,
                                 q ? dh : nullptr, cond, resid, kind, h.step, h.side);
    }
    case T_NestJoin: {
      int32_t kind = msg_get_i4(b);
      bool cached = msg_get_bool(b);
      ship_check(kind >= 0 && kind <= 3);
      Scan *outer = pm_get(b, depth + 1);
      Scan *inner = pm_get(b, depth + 1);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      Eval *cond = msg_get_eval(b);
      Eval *resid = msg_get_eval(b);
      return new (mem) NestJoin(mem, n, tgts, outer, inner, cond, resid, kind, cached, h.step, h.side);
    }
    case T_HashJoin: {
      int32_t kind = msg_get_i4(b);
      ship_check(kind >= 0 && kind <= 3);
      Scan *probe = pm_get(b, depth + 1);
      Scan *build = pm_get(b, depth + 1);
      int32_t k = pm_count(b, 4);
      // A hash join without a key pair is refused. The allocations below can therefore use k
      // directly, without the floor of one slot used elsewhere.
      ship_check(k > 0);
      auto **pk = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)k));
      auto **bk = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)k));
      for (int32_t i = 0; i < k; ++i) {
        pk[i] = msg_get_eval(b);
        bk[i] = msg_get_eval(b);
        ship_check(pk[i] && bk[i]);
      }
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      Eval *cond = msg_get_eval(b);
      Eval *resid = msg_get_eval(b);
      return new (mem) HashJoin(mem, n, tgts, probe, build, k, pk, bk, cond, resid, kind, h.step, h.side);
    }
    case T_HashLink: {
      int32_t kind = msg_get_i4(b);
      int32_t op = msg_get_i4(b);
      // The range tests rely on the link kinds and the comparison operators each being numbered
      // without gaps between the named ends. A new kind placed outside these ends would be refused
      // here.
      ship_check(kind >= SLK_EXISTS && kind <= SLK_UNIQUE && op >= ROP_NONE && op <= ROP_NE);
      Scan *outer = pm_get(b, depth + 1);
      Scan *inner = pm_get(b, depth + 1);
      PmCompared c = pm_get_compared(b, inner);
      int32_t k = c.k;
      int32_t kn;
      // The compared values as keys decide only = ANY and <> ALL.
      Eval **ke = pm_get_keys(b, inner, c, (kind == SLK_ANY && op == ROP_EQ) || (kind == SLK_ALL && op == ROP_NE), &kn);
      Eval *flt = msg_get_eval(b);
      Eval *resid = msg_get_eval(b);
      int32_t selector = msg_get_i4(b);
      int32_t stage = msg_get_i4(b);
      // The constructor takes this as one byte, so the range is checked before the narrowing cast:
      // 300 would otherwise silently become 44.
      ship_check(stage >= 0 && stage <= 0xFF);
      Eval *empty = msg_get_eval(b);
      auto *l = new (mem) HashLink(mem, kind, op, outer, inner, k, c.exprs, k ? c.pos : nullptr, c.types, c.cf, kn, ke, flt, resid,
                                   selector, (uint8_t)stage, h.step, h.side);
      // The constructor has no parameter for this value, so it is set afterwards. The same goes
      // for the filter of IndexLink, SortGroup and HashGroup.
      l->empty_val = empty;
      return l;
    }
    case T_IndexLink: {
      int32_t kind = msg_get_i4(b);
      int32_t op = msg_get_i4(b);
      // Unlike HashLink, this operator does not accept the scalar kind, so it is excluded from the
      // range.
      ship_check(kind >= SLK_EXISTS && kind <= SLK_UNIQUE && kind != SLK_SCALAR && op >= ROP_NONE && op <= ROP_NE);
      Scan *outer = pm_get(b, depth + 1);
      Scan *inner = pm_get(b, depth + 1);
      int32_t pn = pm_count(b, 2);
      // The link works by probing an index, so at least one probe key is required.
      ship_check(pn >= 1);
      Eval **pk = pm_get_evals(b, pn);
      PmCompared c = pm_get_compared(b, inner);
      int32_t k = c.k;
      int32_t hn;
      // Here only = ANY may use the compared values as keys. The <> ALL form that HashLink also
      // accepts raises 570.
      Eval **oh = pm_get_keys(b, inner, c, kind == SLK_ANY && op == ROP_EQ, &hn);
      Eval *resid = msg_get_eval(b);
      int32_t selector = msg_get_i4(b);
      int32_t stage = msg_get_i4(b);
      int32_t dir = msg_get_i4(b);
      // The probed index scan: the outer input, or the sub-query's child.
      Scan *ix = dir == 0 ? outer : dir == 1 && inner->tag == T_SubQry ? ((SubQry *)inner)->child : nullptr;
      ship_check(ix && ix->tag == T_BtIdxScan);
      Eval *flt = msg_get_eval(b);
      auto *l = new (mem) IndexLink(mem, kind, op, outer, inner, pn, pk, k, c.exprs, k ? c.pos : nullptr, c.types, c.cf, hn, oh,
                                    resid, selector, stage, dir, h.step, h.side);
      l->filter = flt;
      return l;
    }
    case T_LevelTree: {
      Scan *child = pm_get(b, depth + 1);
      int32_t cn = pm_count(b, 2);
      Eval **cols = pm_get_evals(b, cn);
      int32_t kn = pm_count(b, 4);
      // Both stay null when there are no key pairs, and the writer in turn sends a count of 0 for
      // null arrays, so such a tree can be shipped on unchanged.
      Eval **pk = nullptr, **rk = nullptr;
      if (kn > 0) {
        pk = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)kn));
        rk = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)kn));
        for (int32_t i = 0; i < kn; ++i) {
          pk[i] = msg_get_eval(b);
          rk[i] = msg_get_eval(b);
          ship_check(pk[i] && rk[i]);
        }
      }
      Eval *connect = msg_get_eval(b);
      Eval *start = msg_get_eval(b);
      Eval *flt = msg_get_eval(b);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      bool nocycle = msg_get_bool(b);
      return new (mem) LevelTree(child, cols, cn, pk, rk, kn, connect, start, flt, tgts, n, nocycle, h.step, h.side);
    }
    case T_SetOper: {
      int32_t kind = msg_get_i4(b);
      bool all = msg_get_bool(b);
      ship_check(kind >= SETOP_UNION && kind <= SETOP_EXCEPT);
      Scan *l = pm_get(b, depth + 1);
      Scan *r = pm_get(b, depth + 1);
      // The rows of both inputs are treated as one row shape, so their column counts must match.
      ship_check(l->target_num == r->target_num);
      return new (mem) SetOper(mem, l, r, (SetOpT)kind, all, h.step, h.side);
    }
    case T_SubQry: {
      Scan *child = pm_get(b, depth + 1);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      Eval *flt = msg_get_eval(b);
      return new (mem) SubQry(mem, child, n, tgts, flt, nullptr, h.step, h.side);
    }
    case T_SortGroup: {
      Scan *child = pm_get(b, depth + 1);
      // Initialisers in one declaration run from left to right, so the key count is read before
      // the aggregate count, as it was written.
      int32_t k = msg_get_i4(b), a = msg_get_i4(b);
      // Either count may be 0 but not both: aggregates without keys and keys without aggregates
      // are accepted.
      ship_check(k >= 0 && a >= 0 && k + a > 0);
      Eval **ex = pm_get_evals(b, k + a);
      // Passing k makes the block hold exactly one item per group key, so the list cannot be
      // shorter than the key count given to the constructor.
      CmpItem *keys = pm_get_items(b, k, nullptr);
      Aggre **ag = pm_get_aggrs(b, a);
      bool *dist = pm_get_flags(b, a);
      double est = pm_get_f8(b);
      auto *g = new (mem) SortGroup(mem, child, k, a, ex, keys, ag, dist, est, h.step, h.side);
      // The filter is the last field of the entry, so it can be read after the operator has been
      // built.
      g->filter = msg_get_eval(b);
      return g;
    }
    case T_HashGroup: {
      Scan *child = pm_get(b, depth + 1);
      int32_t k = msg_get_i4(b), a = msg_get_i4(b);
      ship_check(k >= 0 && a >= 0 && k + a > 0);
      Eval **ex = pm_get_evals(b, k + a);
      uint32_t len;
      auto *kt = (TypeID *)msg_read_data(b, &len);
      // The length is compared with the key count before the loop reads kt, which is null when
      // there are no keys.
      ship_check(len == (uint32_t)k * 4);
      auto *cmps = (CmpFunc *)mc_alloc0(mem, (uint32_t)(sizeof(CmpFunc) * (size_t)(k > 0 ? k : 1)));
      for (int32_t i = 0; i < k; ++i) cmps[i] = msg_type_cmp(kt[i]);
      Aggre **ag = pm_get_aggrs(b, a);
      double est = pm_get_f8(b);
      auto *g = new (mem) HashGroup(mem, child, k, a, ex, kt, cmps, ag, est, h.step, h.side);
      g->filter = msg_get_eval(b);
      return g;
    }
    case T_Aggr: {
      Scan *child = pm_get(b, depth + 1);
      // The 2 is only a lower bound to stop absurd counts early. pm_get_aggrs, pm_get_evals and
      // pm_get_flags each test the count again against their own data.
      int32_t a = pm_count(b, 2);
      Aggre **ag = pm_get_aggrs(b, a);
      Eval **args = pm_get_evals(b, a);
      bool *dist = pm_get_flags(b, a);
      return new (mem) Aggr(mem, child, args, a, ag, dist, h.step, h.side);
    }
    case T_OrderBy: {
      Scan *child = pm_get(b, depth + 1);
      int32_t n;
      Eval **tgts = pm_get_targets(b, &n);
      // Sort items have a fixed size, so the bound is exact for the images: 10 keys need 480 more
      // bytes in the payload.
      int32_t m = pm_count(b, kPmItem);
      CmpItem *keys = pm_get_items(b, m, nullptr);
      int32_t ties = msg_get_i4(b);
      bool dist = msg_get_bool(b);
      uint8_t flag = pm_get_u8(b);
      bool marks = msg_get_bool(b);
      return new (mem) OrderBy(mem, child, n, tgts, keys, ties, dist, flag, marks, h.step, h.side);
    }
    case T_Distinct: {
      Scan *child = pm_get(b, depth + 1);
      int32_t n;
      Eval **keys = pm_get_targets(b, &n);
      uint32_t buckets = msg_get_ui4(b);
      // The bucket number comes from the payload and is capped before the operator is built with
      // it.
      ship_check(buckets <= Distinct::kMaxBuckets);
      return new (mem) Distinct(mem, child, keys, n, buckets, h.step, h.side);
    }
    default:
      // A kind without a case here is bad input, so it raises 570, while the writer reports an
      // operator it cannot send as 1138.
      zm_raise(ERROR, ERR_SHIP_BAD);
      return nullptr;
  }
}

// Counterpart of pm_put. It checks the head, lets pm_get_kind read the fields and, through them,
// the inputs, and registers the finished operator. It returns no null: whatever cannot be built
// raises an error.
Scan *pm_get(MsgBuff *b, int depth) {
  // Tested before anything is read, so a payload of endlessly nested heads stops at the same depth
  // as the writer.
  ship_check(depth <= kPmMaxDepth);
  PmHead h;
  h.kind = msg_get_i4(b);
  h.no = msg_get_i2(b);
  int16_t marker = msg_get_i2(b);
  // The cast undoes the writer's: step 40,000 travels as -25,536 and comes back as 40,000.
  h.step = (uint16_t)msg_get_i2(b);
  h.side = pm_get_u8(b);
  // The number is used as a slot of the operator table below, so it is checked here, before a
  // whole subtree is built for an entry that cannot be registered.
  ship_check(h.no >= 0 && h.no < RObjTab::kSize && marker == 1);
  Scan *s = pm_get_kind(b, h, depth);
  // The marker has been checked to be 1, so every rebuilt operator starts with parallel set to 1,
  // whatever the sender's own value was.
  s->parallel = (uint16_t)marker;
  // An operator is registered only once it exists, so its inputs are in the table before it. The
  // sender registers in the opposite order, which does not matter because the number itself is in
  // the head.
  robj_tab().add(h.no, s);
  return s;
}

}  // namespace

// The root starts at depth 0. If an error is raised part way, the buffer already holds the entries
// written so far.
void msg_put_plan(char *frame, MsgBuff **b, Scan *s) { pm_put(frame, b, s, 0); }

// Starts at the cursor and leaves it just behind the tree, so the caller can go on reading
// whatever follows the plan.
Scan *msg_get_plan(MsgBuff *b) { return pm_get(b, 0); }
