// Values of user-defined types outside the live form: the packed image and
// its readers, the way back, member checks, comparison and the text form.
#include <cstring>
#include <string>
#include <vector>

#include "base/setup.h"
#include "pl/objects/udt_obj.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "pl_run_env.h"

namespace {

// Fixture for packing object, varray and nested table values and for reading them back. The varray
// and table types are plain members filled in by hand, so no catalog is needed. The declaration
// order matters: stacks_ is built from thd_, so thd_ has to come first.
class UdtImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    clear_error();
    vt_.type_id = TID_VARRAY;
    vt_.udt_id = 9101;
    vt_.elem = SysTypeI4;
    vt_.limit = 10;
    tt_.type_id = TID_NTABLE;
    tt_.udt_id = 9102;
    tt_.elem = SysTypeI4;
    tt_.chunk = 1000;
  }
  // Runs before the fixture's members are destroyed, so the type is freed while the thread and the
  // two collection types it points at still exist.
  void TearDown() override {
    if (pt_) free_udt_obj(pt_);
  }
  // PT (a INTEGER, b vt, c tt): the attribute types set by hand, as the
  // catalog would resolve them.
  const TType *pt() {
    // Call this at most once per test: a second call would overwrite pt_, and TearDown would free
    // only the later type.
    Thd *t = curr_thd;
    pt_ = make_udt_obj(t->db_id, t->schema_id, t->user_id, 9100, "PT",
                       "CREATE TYPE pt AS OBJECT (a INTEGER, b INTEGER, c INTEGER)", nullptr, false);
    // The text declares b and c as INTEGER because it has to compile alone; the collection types
    // are swapped in afterwards.
    pt_->info.attrs[1].type = &vt_;
    pt_->info.attrs[2].type = &tt_;
    return &pt_->t.base;
  }
  ThdScope thd_;
  PlStacksScope stacks_{thd_.get()};
  CapsScope caps_{1};
  TVarrayType vt_{};
  TTableType tt_{};
  UdtObj *pt_ = nullptr;
};

void put(ZMVar *slot, ZMVar v) { pls_store(slot, &v, PLACE_SESSION); }

void put_obj(ZMVar *slot, void *obj) {
  ZMVar c{};
  set_obj_cell(&c, obj, false);
  pls_store(slot, &c, PLACE_SESSION);
}

// The length is asked for first and the buffer made exactly that big, so the vector's size is also
// the image length the tests compare.
std::vector<uint8_t> image_of(const void *obj) {
  std::vector<uint8_t> img(get_udt_len(obj));
  pack_udt_data(obj, (char *)img.data(), (uint32_t)img.size());
  return img;
}

// Slots must be appended before they are stored into, and they count from 1, unlike an object's
// members, which count from 0. {7, 8} puts 7 in slot 1 and 8 in slot 2, under a limit of 10.
PlsVarray *ints_varray(std::initializer_list<int32_t> xs) {
  PlsVarray *v = make_pls_varray(10, false, TID_I4);
  varray_append(v, (int32_t)xs.size(), false);
  int32_t i = 1;
  for (int32_t x : xs) put(varray_slot(v, i++), int_cell(x));
  return v;
}

TEST_F(UdtImageTest, ObjectOfTwoIntegersPacksToThirteenBytes) {
  PlsObject *o = make_pls_object(2, false);
  put(o->members[0], int_cell(1));
  put(o->members[1], int_cell(2));
  std::vector<uint8_t> img = image_of(o);
  // The two 4-byte integers take 8 of the 13 bytes, which leaves 5 for what precedes them.
  EXPECT_EQ(img, (std::vector<uint8_t>{0x01, 2, 0, 13, 4, 1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(get_udt_type(img.data()), PLS_OBJECT);
  EXPECT_EQ(get_udt_member_count(img.data()), 2);
  ZMVar f{};
  get_object_field(img.data(), 1, &f);
  EXPECT_EQ(var_get<int32_t>(&f), 2);
  // Index 2 is one past the last member: the reader answers NULL instead of raising.
  get_object_field(img.data(), 2, &f);
  EXPECT_TRUE(var_is_null(&f));
  free_obj(o);
}

// The cases sit on both sides of each switch in width. With one member the overhead is 4, 5 or 7
// bytes: 251 + 4 = 255 still fits the narrowest form, while 252 would need 256 and moves to the
// next, giving 257. The middle form ends at 65534: 65530 + 5 = 65535 already takes the widest,
// giving 65537.
TEST_F(UdtImageTest, OffsetWidthIsTheNarrowestTheTotalAllows) {
  struct Case {
    uint32_t text;  // bytes of the one CHAR member
    uint32_t len;
    uint8_t header;
  } cases[] = {{251, 255, 0x01}, {252, 257, 0x02}, {65529, 65534, 0x02}, {65530, 65537, 0x04}};
  for (const Case &k : cases) {
    PlsObject *o = make_pls_object(1, false);
    put(o->members[0], str_cell(std::string(k.text, 'x')));
    std::vector<uint8_t> img = image_of(o);
    EXPECT_EQ(img.size(), k.len) << k.text;
    EXPECT_EQ(img[0], k.header) << k.text;
    ZMVar f{};
    get_object_field(img.data(), 0, &f);
    EXPECT_EQ(var_len(&f), k.text);
    free_obj(o);
  }
}

TEST_F(UdtImageTest, ImageRoundTripsWithNullMemberVarrayAndNestedTable) {
  const TType *t = pt();
  PlsObject *o = make_pls_object(3, false);
  put_obj(o->members[1], ints_varray({7, 8}));
  PlsTab *tb = make_pls_tab(-1, false, TID_I4);
  tab_append(tb, 3, false);
  for (int32_t i = 1; i <= 3; ++i) put(tab_slot(tb, i), int_cell(i * 10));
  // Deleting by hand takes three steps: release the value, mark the slot, lower the count. The
  // extent stays 3, so the packer meets a hole between 10 and 30.
  pls_release(tab_slot(tb, 2));  // deleted: not packed
  tab_slot(tb, 2)->cap = CF_DELETED;
  --tb->count;
  put_obj(o->members[2], tb);
  std::vector<uint8_t> img = image_of(o);

  for (bool global : {false, true}) {
    SCOPED_TRACE(global);
    auto *back = (PlsObject *)unpack_udt_type(global, img.data(), t);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(var_is_null(back->members[0]));
    // The member's type id comes from the declared attribute type, here vt_.udt_id.
    EXPECT_EQ(*back->types[1], 9101);
    auto *v = (PlsVarray *)back->members[1]->data.ptr;
    ASSERT_EQ(pls_kind(v), PLS_VARRAY);
    EXPECT_EQ(v->count, 2);
    EXPECT_EQ(var_get<int32_t>(varray_slot(v, 2)), 8);
    auto *u = (PlsTab *)back->members[2]->data.ptr;
    ASSERT_EQ(pls_kind(u), PLS_TAB);
    // The hole is gone after the round trip: 30 moves from slot 3 to slot 2.
    EXPECT_EQ(u->extent, 2);
    EXPECT_EQ(var_get<int32_t>(tab_slot(u, 2)), 30);
    EXPECT_EQ((tab_slot(u, 1)->cap & CF_GLOBAL) != 0, global);
    if (global) {
      EXPECT_EQ(mc_owner(back), proc_gmem());
    }
    // Packing the rebuilt object gives the same bytes, although the source table had a hole and
    // the copy has none.
    EXPECT_EQ(image_of(back), img);
    free_obj(back);
  }
  // An image that does not fit the type is refused.
  EXPECT_EQ(unpack_udt_type(false, img.data(), &vt_), nullptr);
  // The packer's headers above are 0x01, 0x02 and 0x04, so 0x03 matches no width. This spoils img,
  // so it has to follow the checks that use it.
  img[0] = 0x03;
  EXPECT_EQ(unpack_udt_type(false, img.data(), t), nullptr);
  free_obj(o);
}

TEST_F(UdtImageTest, ComparisonsAndTheOperators) {
  // An argument of 0 or nullptr leaves that member NULL, so obj(0, nullptr) has only NULL members
  // and a real 0 cannot be built here.
  auto obj = [](int32_t a, const char *b) {
    PlsObject *o = make_pls_object(2, false);
    *o->types[0] = TID_I4;
    *o->types[1] = TID_CHAR;
    if (a) put(o->members[0], int_cell(a));
    if (b) put(o->members[1], str_cell(b));
    return o;
  };
  PlsObject *empty = obj(0, nullptr), *x = obj(1, "abc"), *y = obj(1, "abc"), *z = obj(2, "abc");
  std::vector<uint8_t> ie = image_of(empty), ix = image_of(x), iz = image_of(z);
  // -2 means unknown: with all members NULL, even an image compared with itself is not equal.
  EXPECT_EQ(udt_cmp(ie.data(), ie.data(), (uint32_t)ie.size()), -2);
  EXPECT_EQ(udt_cmp(ix.data(), ix.data(), (uint32_t)ix.size()), 0);
  EXPECT_NE(udt_cmp(ix.data(), iz.data(), (uint32_t)ix.size()), 0);
  EXPECT_EQ(udt_cmp(x, ix.data(), (uint32_t)ix.size()), 0);
  EXPECT_NE(udt_cmp(z, ix.data(), (uint32_t)ix.size()), 0);
  EXPECT_EQ(udt_cmp(x, y), 0);
  EXPECT_NE(udt_cmp(x, z), 0);
  EXPECT_EQ(udt_cmp(empty, empty), -2);

  // These cells only borrow the object; the loop at the end of the test frees each one once.
  auto ocell = [](void *o) {
    ZMVar c{};
    c.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8;
    c.data.ptr = o;
    return c;
  };
  // The cell points into the vector's bytes, so ie, ix and iz must stay alive and unresized while
  // the cases run.
  auto icell = [](std::vector<uint8_t> &img) {
    ZMVar c{};
    var_point_bytes(&c, img.data(), (uint32_t)img.size());
    return c;
  };
  const int kUnknown = (int8_t)BOOL_UNKNOWN;
  struct Case {
    const char *what;
    ZMVar a, b;
    int eq, ne;
  } cases[] = {
      {"equal objects", ocell(x), ocell(y), 1, 0},
      {"different objects", ocell(x), ocell(z), 0, 1},
      {"an object and its image", ocell(x), icell(ix), 1, 0},
      {"an image and another object", icell(ix), ocell(z), 0, 1},
      {"two images", icell(ix), icell(iz), 0, 1},
      {"members all NULL", ocell(empty), ocell(empty), kUnknown, kUnknown},
      {"a NULL operand", ocell(x), ZMVar{}, kUnknown, kUnknown},
  };
  for (Case &k : cases) {
    ZMVar args[2] = {k.a, k.b}, r{};
    // Both operators are checked because one is not simply the negation of the other: an unknown
    // comparison makes both unknown.
    pl_udt_e_cmp(args, &r);
    EXPECT_EQ(r.data.i1, k.eq) << k.what;
    pl_udt_ne_cmp(args, &r);
    EXPECT_EQ(r.data.i1, k.ne) << k.what;
  }
  for (PlsObject *o : {empty, x, y, z}) free_obj(o);
}

TEST_F(UdtImageTest, TextFormNestsAndLeavesNullMembersEmpty) {
  PlsObject *o = make_pls_object(4, false);
  *o->types[0] = TID_I4;
  *o->types[1] = TID_CHAR;
  *o->types[3] = 9101;
  put(o->members[0], int_cell(1));
  put(o->members[1], str_cell("abc"));
  put_obj(o->members[3], ints_varray({2, 3}));
  ZMVar text{};
  text.len = VF_NOT_NULL;
  EXPECT_EQ(udt2str(o, &text), 1);
  // The NULL third member leaves nothing between its commas, and the varray gets brackets of its
  // own.
  EXPECT_EQ(std::string(var_ptr(&text), var_len(&text)), "[1,abc,,[2,3]]");
  var_release(&text);
  EXPECT_EQ(udt2str(nullptr, &text), 0);
  free_obj(o);
}

TEST_F(UdtImageTest, CharMembersAreCutToTheirDeclaredLength) {
  struct Case {
    const char *text;
    int32_t chars;
    bool warn;
    int raised;
    const char *kept;
  } cases[] = {
      {"ab  ", 2, false, 0, "ab"},
      {"abcd", 2, true, 0, "ab"},
      {"abcd", 2, false, 963, nullptr},
      {"abcdef", 3, true, 0, "abc"},
      {"abc", -1, false, 0, "abc"},
  };
  // The flag outlives the test, so it is saved here and put back after the loop and again after
  // the constant's check.
  uint8_t saved = str_trunc_warning;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    str_trunc_warning = k.warn;
    clear_error();
    ZMVar v = str_cell(k.text);
    int raised = 0;
    try {
      // Losing only trailing blanks passes even with the warning off ("ab  " to 2). Losing other
      // characters raises 963 unless the warning is on, and a length of -1 means no limit.
      check_udt_member(&v, TID_CHAR, k.chars);
    } catch (ZMEx &e) {
      raised = e.no;
    }
    EXPECT_EQ(raised, k.raised);
    if (k.kept) {
      EXPECT_EQ(std::string(var_ptr(&v), var_len(&v)), k.kept);
      EXPECT_EQ(var_ptr(&v)[var_len(&v)], 0);  // still terminated
    }
    var_release(&v);
  }
  str_trunc_warning = saved;
  // A constant the cell only points at is never written.
  const char constant[] = "abcdef";
  ZMVar c{};
  var_point_bytes(&c, constant, 6);
  str_trunc_warning = true;
  // Only the cell's length shrinks to 3. Writing a terminator, as for the owned strings above,
  // would have turned the constant into "abc".
  check_udt_member(&c, TID_CHAR, 3);
  str_trunc_warning = saved;
  EXPECT_EQ(var_len(&c), 3u);
  EXPECT_STREQ(constant, "abcdef");
}

}  // namespace
