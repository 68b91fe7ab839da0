// Spatial values: POINT and BOX text forms both ways, constructors, GETX/
// GETY, golden geometry images through BINARY, client output and the
// parameter reader, CHECK_GROMETRY, and malformed images (truncated or with
// lying counts) that must raise error 72 without being read past their end.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "types/bin_type.h"
#include "types/geo_image.h"
#include "types/geo_type.h"
#include "types_env.h"

namespace {

class GeoValueTest : public TypesTest {};

// Gives the bytes in the host's own order. The golden images expect lowest byte first, so these
// helpers assume a little-endian host.
std::string dbl(double d) { return std::string((const char *)&d, 8); }
std::string i64(int64_t n) { return std::string((const char *)&n, 8); }
// Reverses the host bytes, which gives network order on a little-endian host.
std::string be_dbl(double d) {
  std::string s = dbl(d);
  return std::string(s.rbegin(), s.rend());
}

// An image: stored box, then parts of (x, y) lists.
std::string image(const GeoBox &b, const std::vector<std::vector<GeoPt>> &parts) {
  // The header is 40 bytes: four box doubles, then the part count at offset 32. The box is written
  // as given and is not derived from the points, which lets tests store one that does not match.
  std::string s = dbl(b.xmin) + dbl(b.ymin) + dbl(b.xmax) + dbl(b.ymax) + i64((int64_t)parts.size());
  for (auto &p : parts) {
    // A part is a two-byte mark, an 8-byte point count and 16 bytes per point, so the first part's
    // count sits at offset 42. The literal needs its length of 2, or the string would end before
    // the zero byte.
    s += std::string("\x01\x00", 2) + i64((int64_t)p.size());
    for (auto &v : p) s += dbl(v.x) + dbl(v.y);
  }
  return s;
}

// Uses upper case digits, which the golden text in GoldenImage_Layout is compared with letter by
// letter.
std::string hex(const std::string &s) {
  static const char d[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
  return h;
}

ZMVar point(double x, double y) {
  ZMVar c = {};
  geo_set_point(&c, x, y);
  return c;
}
ZMVar box(double a, double b, double c, double d) {
  ZMVar v = {};
  geo_set_box(&v, {a, b, c, d});
  return v;
}
std::string bytes_of(const ZMVar &v) { return std::string(var_ptr(&v), var_len(&v)); }

// A geometry cell whose descriptor points at an exact-size heap copy, so a
// read past the image is caught by the address sanitizer.
struct HeapGeo {
  std::unique_ptr<char[]> bytes;
  GeoLob lob{};
  ZMVar cell{};
  // An empty image still allocates one byte, so the descriptor has a real pointer with length 0.
  explicit HeapGeo(const std::string &img) : bytes(new char[img.size() ? img.size() : 1]) {
    memcpy(bytes.get(), img.data(), img.size());
    lob.kind = GEO_LOB_PTR;
    lob.len = (uint32_t)img.size();
    lob.bytes = bytes.get();
    // The cell points at this object's own lob member. Moving a HeapGeo would leave the new cell
    // pointing into the old object, so keep it where it was built.
    cell.data.ptr = &lob;
    // The 16 is the length of the descriptor that the cell points at, not of the image, whose
    // length is in lob.len. The capacity stays 0, so the ownership flag is not set and HeapGeo
    // keeps the bytes.
    cell.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 16u;
  }
};

// A unit square ring and a two-part polyline, with their exact bytes.
const std::string kSquare = image({0, 0, 1, 1}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}});
// 108 bytes: the 40-byte header, a first part of 10 + 32 and a second of 10 + 16. The second part
// lets tests reach errors that lie beyond the first one.
const std::string kLine = image({-1, 2, 3, 4}, {{{-1, 2}, {3, 4}}, {{0.5, 3}}});

// The two halves are treated differently: an empty x counts as 0, but an empty y or a missing
// comma gives NULL. Text after a second comma is ignored, and bad text raises no error here.
TEST_F(GeoValueTest, PointCast_FromText) {
  struct Case {
    const char *text;
    bool null;
    double x, y;
  } cases[] = {
      {"3.5,-2", false, 3.5, -2}, {",7", false, 0, 7},   {"5,", true, 0, 0},
      {"5", true, 0, 0},          {",", true, 0, 0},     {"1,2,3", false, 1, 2},
      {"", true, 0, 0},           {" 1 , 2 ", false, 1, 2},
      // Cut to its first 47 bytes: the comma at byte 48 is never seen.
      {"000000000000000000000000000000000000000000000001,5", true, 0, 0},
  };
  for (auto &c : cases) {
    ZMVar src = cell_text(c.text), res = {};
    str_to_p(&src, -1, &res);
    // The NULL check is an ASSERT because the lines after it read the point.
    ASSERT_EQ(var_is_null(&res), c.null) << c.text;
    if (c.null) continue;
    GeoPt p;
    ASSERT_TRUE(geo_point_of(&res, &p));
    EXPECT_EQ(var_len(&res), 16u);
    EXPECT_EQ(p.x, c.x) << c.text;
    EXPECT_EQ(p.y, c.y) << c.text;
  }
  ZMVar n = cell_null(), res = {};
  str_to_p(&n, -1, &res);
  EXPECT_TRUE(var_is_null(&res));
}

// Three commas are what makes a BOX; with fewer the result is NULL. A field that does not start
// with a number counts as 0, so "(1" gives 0, and so does an empty last field, unlike the empty y
// of a POINT. Corners are kept in the order written, even when the minimum is above the maximum.
TEST_F(GeoValueTest, BoxCast_FromText) {
  struct Case {
    const char *text;
    bool null;
    GeoBox b;
  } cases[] = {
      {"1,2,3,4", false, {1, 2, 3, 4}},     {" 1 , 2 , 3 , 4 ", false, {1, 2, 3, 4}},
      {"4,3,2,1", false, {4, 3, 2, 1}},     {"(1,2,3,4)", false, {0, 2, 3, 4}},
      {"1,2,3", true, {}},                  {"1,2,3,4,5", false, {1, 2, 3, 4}},
      {"a,b,c,d", false, {0, 0, 0, 0}},     {"1,2,3,", false, {1, 2, 3, 0}},
  };
  for (auto &c : cases) {
    ZMVar src = cell_text(c.text), res = {};
    str2box(&src, -1, &res);
    ASSERT_EQ(var_is_null(&res), c.null) << c.text;
    if (c.null) continue;
    GeoBox b;
    ASSERT_TRUE(geo_box_of(&res, &b));
    EXPECT_EQ(var_len(&res), 32u);
    // Compares bit by bit. GeoBox is as long as the 32-byte cell, so this covers the four doubles
    // exactly, including the sign of a zero.
    EXPECT_EQ(0, memcmp(&b, &c.b, sizeof b)) << c.text;
  }
}

// POINT(CHAR) and BOX(CHAR) reject what the casts let through.
TEST_F(GeoValueTest, TextConstructors_RejectBadText) {
  // Error 71 replaces the quiet results of the casts: "0,0,1," is a box ending in 0 through
  // str2box but an error here. An empty x is still 0, and extra fields are still ignored.
  struct Case {
    bool is_box;
    const char *text;
    int err;
    double v[4];
  } cases[] = {
      {false, "1.5,2", 0, {1.5, 2}},   {false, ",2", 0, {0, 2}},    {false, "12", 71, {}},
      {false, "1,", 71, {}},           {false, ",", 71, {}},        {false, "", 71, {}},
      {true, "0,0,1,1", 0, {0, 0, 1, 1}}, {true, "0,0,1,", 71, {}}, {true, "0,0,1", 71, {}},
      {true, "0,0,1,1,5", 0, {0, 0, 1, 1}},
  };
  for (auto &c : cases) {
    ZMVar arg = cell_text(c.text), res = {};
    int err = raised([&] { (c.is_box ? str_to_box : str_to_point)(&arg, &res); });
    ASSERT_EQ(err, c.err) << c.text;
    if (err) continue;
    uint32_t n = c.is_box ? 32 : 16;
    ASSERT_EQ(var_len(&res), n) << c.text;
    // For a POINT this compares the first 16 bytes of v, for a BOX the whole 32.
    EXPECT_EQ(0, memcmp(var_ptr(&res), c.v, n)) << c.text;
  }
}

TEST_F(GeoValueTest, ToChar_PointAndBox) {
  // Numbers are written with up to eight significant digits, trailing zeros dropped, and with an
  // exponent when very large or small.
  struct Case {
    ZMVar v;
    bool is_box;
    const char *text;
  } cases[] = {
      {point(1.0 / 3, 2), false, "0.33333333,2"},
      {point(1e20, -0.5), false, "1e+20,-0.5"},
      {box(0, 0, 0, 0), true, "0,0,0,0"},
      {box(0, 0, 1.5, 2), true, "0,0,1.5,2"},
      {box(-1.2345678e-300, 1, 2, 3), true, "-1.2345678e-300,1,2,3"},
  };
  for (auto &c : cases) {
    ZMVar res = {};
    (c.is_box ? box_to_str : point_to_str)(&c.v, &res);
    EXPECT_EQ(text_of(&res), c.text);
  }
  ZMVar n = cell_null(), res = {};
  point_to_str(&n, &res);
  EXPECT_TRUE(var_is_null(&res));
  box_to_str(&n, &res);
  EXPECT_TRUE(var_is_null(&res));
}

// Text read back is the value rounded to eight significant digits.
TEST_F(GeoValueTest, TextRoundTrip_PointAndBox) {
  // These coordinates need fewer than eight digits, so the bytes come back unchanged. A third does
  // not: it returns as 0.33333333.
  ZMVar p = point(3.5, -2), t = {}, back = {};
  point_to_str(&p, &t);
  str_to_p(&t, -1, &back);
  EXPECT_EQ(bytes_of(back), bytes_of(p));
  ZMVar b = box(0, -7.25, 1e10, 42), bt = {}, bb = {};
  box_to_str(&b, &bt);
  EXPECT_EQ(text_of(&bt), "0,-7.25,1e+10,42");
  str2box(&bt, -1, &bb);
  EXPECT_EQ(bytes_of(bb), bytes_of(b));
  ZMVar third = point(1.0 / 3, 0), tt = {}, tb = {};
  point_to_str(&third, &tt);
  str_to_p(&tt, -1, &tb);
  GeoPt q;
  geo_point_of(&tb, &q);
  EXPECT_EQ(q.x, 0.33333333);
}

TEST_F(GeoValueTest, Constructors_GoldenBytesAndBuffers) {
  // make_point reads the first two cells; the other two stay zeroed.
  ZMVar a[4] = {cell<double>(1.5), cell<double>(-2)}, res = {};
  make_point(a, &res);
  EXPECT_EQ(bytes_of(res), dbl(1.5) + dbl(-2));
  EXPECT_TRUE(res.len & VF_OUT_OF_LINE);
  // An empty cell gets a buffer of exactly the size needed. The cell further down that already
  // owns a smaller buffer grows past the 16 bytes it needs.
  EXPECT_EQ(var_cap(&res), 16u);
  ZMVar b[4] = {cell<double>(0), cell<double>(0), cell<double>(10), cell<double>(10)}, rb = {};
  make_box(b, &rb);
  EXPECT_EQ(bytes_of(rb), dbl(0) + dbl(0) + dbl(10) + dbl(10));
  EXPECT_EQ(var_cap(&rb), 32u);
  // A cell whose own buffer holds 8 bytes grows to 32.
  ZMVar small = {};
  var_reserve(&small, 8);
  make_point(a, &small);
  EXPECT_EQ(var_cap(&small), 32u);
  EXPECT_EQ(bytes_of(small), dbl(1.5) + dbl(-2));
  // A NULL coordinate gives NULL, never a read through a missing buffer.
  ZMVar withnull[4] = {cell<double>(1), cell_null()}, rn = {};
  make_point(withnull, &rn);
  EXPECT_TRUE(var_is_null(&rn));
  ZMVar bn[4] = {cell<double>(1), cell<double>(1), cell_null(), cell<double>(1)};
  make_box(bn, &rn);
  EXPECT_TRUE(var_is_null(&rn));
}

TEST_F(GeoValueTest, GetXY) {
  ZMVar p = point(-4.5, 8), x = {}, y = {};
  get_point_x(&p, &x);
  get_point_y(&p, &y);
  EXPECT_EQ(var_len(&x), 8u);
  EXPECT_EQ(var_get<double>(&x), -4.5);
  EXPECT_EQ(var_get<double>(&y), 8);
  ZMVar n = cell_null();
  // x still holds -4.5 from the call above, so the function has to overwrite it with NULL.
  get_point_x(&n, &x);
  EXPECT_TRUE(var_is_null(&x));
}

TEST_F(GeoValueTest, PointBoxOutput_BigEndian) {
  FakeSession s;
  ZMVar p = point(1, -2), b = box(0, 0.5, 3, 4), n = cell_null();
  point_output(&p, as_dbc(&s));
  // Each coordinate is reversed on its own, and the order x, y stays. Reversing the 16 bytes as
  // one block would swap the two.
  EXPECT_EQ(s.out, wire(be_dbl(1) + be_dbl(-2)));
  s.out.clear();
  box_output(&b, as_dbc(&s));
  EXPECT_EQ(s.out, wire(be_dbl(0) + be_dbl(0.5) + be_dbl(3) + be_dbl(4)));
  s.out.clear();
  point_output(&n, as_dbc(&s));
  box_output(&n, as_dbc(&s));
  geometry_output(&n, as_dbc(&s));
  // Three NULLs, four zero bytes each, whatever the type.
  EXPECT_EQ(s.out, std::string(12, '\0'));
  // The parameter reader takes the wire form back.
  ZMVar rp = {}, rb = {};
  std::string pw = be_dbl(1) + be_dbl(-2);
  geo_param_in(TID_POINT, pw.data(), 16, &rp);
  EXPECT_EQ(bytes_of(rp), bytes_of(p));
  std::string bw = be_dbl(0) + be_dbl(0.5) + be_dbl(3) + be_dbl(4);
  geo_param_in(TID_BOX, bw.data(), 32, &rb);
  EXPECT_EQ(bytes_of(rb), bytes_of(b));
  // The length must match the type: 15 bytes are one short for a POINT, and 16 would do for a
  // POINT but not for a BOX.
  EXPECT_EQ(raised([&] { geo_param_in(TID_POINT, pw.data(), 15, &rp); }), ERR_GEOM_BOUND);
  EXPECT_EQ(raised([&] { geo_param_in(TID_BOX, bw.data(), 16, &rb); }), ERR_GEOM_BOUND);
}

// The square's image, byte for byte: the layout is what stored rows and
// clients hold.
TEST_F(GeoValueTest, GoldenImage_Layout) {
  EXPECT_EQ(hex(kSquare),
            "0000000000000000" "0000000000000000" "000000000000F03F" "000000000000F03F"
            "0100000000000000"
            "0100" "0500000000000000"
            "0000000000000000" "0000000000000000" "000000000000F03F" "0000000000000000"
            "000000000000F03F" "000000000000F03F" "0000000000000000" "000000000000F03F"
            "0000000000000000" "0000000000000000");
  // 130 bytes: the 40-byte header, one 10-byte part header and five points, since a closed ring
  // repeats its first point at the end.
  EXPECT_EQ(kSquare.size(), 40u + 10 + 16 * 5);
  GeoImage g;
  ASSERT_EQ(geo_parse(kLine.data(), (uint32_t)kLine.size(), &g), GEO_OK);
  EXPECT_EQ(g.nparts, 2);
  EXPECT_EQ(g.npoints, 3);
  // Walking the parts takes a cursor and no end pointer, so geo_parse has to accept the image
  // first. Each geo_next_part fills the part and returns the start of the next one.
  const char *at = geo_first_part(g);
  GeoPart p;
  at = geo_next_part(at, &p);
  ASSERT_EQ(p.n, 2);
  EXPECT_EQ(geo_vertex(p, 1).x, 3);
  at = geo_next_part(at, &p);
  ASSERT_EQ(p.n, 1);
  EXPECT_EQ(geo_vertex(p, 0).x, 0.5);
  // After the last part the cursor stands exactly at the end of the image: 40 + 42 + 26 = 108.
  EXPECT_EQ(at, kLine.data() + kLine.size());
}

// Hex text -> BINARY -> each image type -> client wire -> parameter reader
// gives back the same image; only the box changes byte order on the wire.
TEST_F(GeoValueTest, ImageRoundTrip_ThroughBinaryAndWire) {
  const int32_t kinds[] = {TID_GEOM, TID_POLYLINE, TID_POLYGON};
  for (const std::string *img : {&kSquare, &kLine}) {
    for (int32_t tid : kinds) {
      ZMVar text = cell_text(hex(*img).c_str()), bin = {}, geo = {};
      str_to_bin(&text, -1, &bin);
      ASSERT_EQ(bytes_of(bin), *img);
      bin2geom(&bin, -1, &geo);
      // The cell itself is 16 bytes long whatever the image size, because it holds a descriptor.
      // The ownership flag shows that it must free the image later, unlike the cell in HeapGeo.
      EXPECT_EQ(geo.len, VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 16u);
      EXPECT_TRUE(geo.cap & CF_OWNS_OBJECT);
      const char *b;
      uint32_t n;
      ASSERT_EQ(geo_cell_bytes(&geo, &b, &n), 1);
      EXPECT_EQ(std::string(b, n), *img);
      FakeSession s;
      geometry_output(&geo, as_dbc(&s));
      std::string want;
      // The first 32 bytes are the box, and each of its doubles is reversed separately. From
      // offset 32 on, the counts and vertices travel in their stored order.
      for (int i = 0; i < 4; ++i) {
        std::string d = img->substr(8 * i, 8);
        want += std::string(d.rbegin(), d.rend());
      }
      want += img->substr(32);
      EXPECT_EQ(s.out, wire(want)) << tid;
      ZMVar back = {};
      // The first four bytes of the output are the length prefix, which the parameter reader does
      // not expect.
      geo_param_in(tid, s.out.data() + 4, (uint32_t)s.out.size() - 4, &back);
      ASSERT_EQ(geo_cell_bytes(&back, &b, &n), 1);
      EXPECT_EQ(std::string(b, n), *img) << tid;
    }
  }
}

// The box is computed from the vertices; the stored one is not trusted.
TEST_F(GeoValueTest, BoxForm_FromVertices) {
  ZMVar geo = {};
  // The stored box says 100 to 200, while the points (1,2) and (-3,5) span -3 to 1 and 2 to 5. The
  // order of the points also shows that x and y get their minimum and maximum independently.
  std::string lying = image({100, 100, 200, 200}, {{{1, 2}, {-3, 5}}});
  geo_set_image(&geo, lying.data(), (uint32_t)lying.size());
  GeoBox b;
  ASSERT_EQ(geo_box_form(&geo, TID_POLYLINE, &b), 1);
  EXPECT_EQ(b.xmin, -3);
  EXPECT_EQ(b.ymin, 2);
  EXPECT_EQ(b.xmax, 1);
  EXPECT_EQ(b.ymax, 5);
  ZMVar empty = {};
  std::string none = image({0, 0, 1, 1}, {});
  geo_set_image(&empty, none.data(), (uint32_t)none.size());
  // The return value has three cases: 1 for a box, 0 for a NULL cell and -1 for an image without
  // points, which has no extent although a box is stored in it.
  EXPECT_EQ(geo_box_form(&empty, TID_GEOM, &b), -1);
  // A POINT becomes a box whose two corners are the same point.
  ZMVar p = point(2, 3), n = cell_null();
  ASSERT_EQ(geo_box_form(&p, TID_POINT, &b), 1);
  EXPECT_EQ(b.xmax, 2);
  EXPECT_EQ(b.ymin, 3);
  EXPECT_EQ(geo_box_form(&n, TID_GEOM, &b), 0);
}

TEST_F(GeoValueTest, CheckGeometry) {
  // A box may be flat in one direction, as for a vertical line, but one that is a single point
  // fails, and so does a minimum above its maximum. The vertices of each part must lie inside the
  // stored box: the last row fails on its second part, where y is -0.1. An image without parts is
  // judged by its box.
  struct Case {
    std::string img;
    int want;
  } cases[] = {
      {image({0, 0, 0, 5}, {{{0, 0}, {0, 5}}}), 1},
      {image({1, 1, 1, 1}, {{{1, 1}}}), 0},
      {image({2, 0, 1, 1}, {}), 0},
      {image({0, 0, 1, 1}, {}), 1},
      {kSquare, 1},
      {kLine, 1},
      // A vertex outside the stored box.
      {image({0, 0, 1, 1}, {{{0, 0}, {2, 1}}}), 0},
      {image({0, 0, 1, 1}, {{{0, 0}}, {{0.5, -0.1}}}), 0},
  };
  for (auto &c : cases) {
    HeapGeo g(c.img);
    ZMVar res = {};
    geom_check(&g.cell, &res);
    EXPECT_EQ(var_len(&res), 1u);
    EXPECT_EQ(res.data.i1, c.want) << hex(c.img.substr(0, 32));
  }
  ZMVar n = cell_null(), res = {};
  // A NULL geometry passes the check and gives 1, not NULL.
  geom_check(&n, &res);
  EXPECT_EQ(res.data.i1, 1);
}

// Truncated images and images whose counts lie: every reader raises 72 and
// none reads past the image (exact-size heap copies under the sanitizer).
TEST_F(GeoValueTest, MalformedImages_Rejected) {
  std::vector<std::string> bad;
  // Takes each proper prefix of the image, from 0 to 107 bytes, so the cut falls once at every
  // position inside the header, the counts and the points.
  for (size_t cut = 0; cut < kLine.size(); ++cut) bad.push_back(kLine.substr(0, cut));
  // Takes the string by value, so the shared constants stay intact, and overwrites the 8 bytes of
  // one count.
  auto with_count = [](std::string s, size_t off, int64_t n) {
    memcpy(s.data() + off, &n, 8);
    return s;
  };
  bad.push_back(with_count(kSquare, 32, 2));                  // one part more
  bad.push_back(with_count(kSquare, 32, INT64_MAX));          // absurd part count
  bad.push_back(with_count(kSquare, 42, 6));                  // one point more
  bad.push_back(with_count(kSquare, 42, -1));                 // negative point count
  // The count is 2^59, and 16 times that is 2^63, one past the int64 limit. A length check that
  // multiplies first would wrap, so it has to compare the count with the bytes left.
  bad.push_back(with_count(kSquare, 42, INT64_MAX / 16 + 1)); // wraps 16 * n
  bad.push_back(with_count(kSquare, 42, INT64_MIN));
  // Offset 84 is the second part's count: the 40-byte header, the first part's 10 + 32 bytes, then
  // the two-byte mark.
  bad.push_back(with_count(kLine, 32 + 8 + 10 + 32 + 2, 2));  // second part's count
  bad.push_back(kSquare + std::string(3, '\0'));              // trailing bytes
  bad.push_back(with_count(kSquare, 32, 0));                  // no parts, yet bytes follow
  for (auto &img : bad) {
    // A std::string keeps a terminator and perhaps spare room after its data, which would hide a
    // short overrun. The exact copy has nothing behind it.
    std::unique_ptr<char[]> exact(new char[img.size() ? img.size() : 1]);
    memcpy(exact.get(), img.data(), img.size());
    GeoImage g;
    // geo_parse reports trouble through its return code. The cell functions and the parameter
    // reader below turn it into a raised error.
    EXPECT_NE(geo_parse(exact.get(), (uint32_t)img.size(), &g), GEO_OK) << hex(img);
    HeapGeo h(img);
    ZMVar res = {};
    EXPECT_EQ(raised([&] { geom_check(&h.cell, &res); }), ERR_GEOM_BOUND) << img.size();
    GeoBox b;
    EXPECT_EQ(raised([&] { geo_box_form(&h.cell, TID_POLYGON, &b); }), ERR_GEOM_BOUND);
    ZMVar bin = {}, geo = {};
    SetData(&bin, img.data(), (uint32_t)img.size());
    EXPECT_EQ(raised([&] { bin2geom(&bin, -1, &geo); }), ERR_GEOM_BOUND) << img.size();
    EXPECT_EQ(raised([&] { geo_param_in(TID_POLYLINE, exact.get(), (uint32_t)img.size(), &geo); }),
              ERR_GEOM_BOUND);
  }
  // A part count of 0 or less with nothing after it is an empty image.
  for (int64_t n : {0LL, -5LL}) {
    // These images end right after the count, so nothing contradicts it, and -5 is reported as 0
    // parts. The same count of 0 with bytes left over is refused in the list above.
    std::string img = with_count(image({0, 0, 1, 1}, {}), 32, n);
    GeoImage g;
    ASSERT_EQ(geo_parse(img.data(), (uint32_t)img.size(), &g), GEO_OK);
    EXPECT_EQ(g.nparts, 0);
    EXPECT_EQ(g.npoints, 0);
  }
}

// NULL BINARY gives a zeroed cell, releasing the image the result held.
TEST_F(GeoValueTest, Bin2Geom_NullAndReuse) {
  ZMVar bin = {}, geo = {};
  SetData(&bin, kSquare.data(), (uint32_t)kSquare.size());
  bin2geom(&bin, -1, &geo);
  ZMVar n = cell_null();
  bin2geom(&n, -1, &geo);
  EXPECT_TRUE(var_is_null(&geo));
  // The whole cell is reset, capacity included, so no ownership flag is left that could free the
  // image a second time.
  EXPECT_EQ(geo.cap, 0u);
  EXPECT_EQ(geo.len, 0u);
  // A text result over a geometry cell drops the object.
  bin2geom(&bin, -1, &geo);
  ZMVar p = point(1, 2);
  point_to_str(&p, &geo);
  // The object mark must go from both len and cap. If either stayed, the new text bytes would be
  // taken for a descriptor.
  EXPECT_FALSE(geo.len & VF_OBJECT);
  EXPECT_FALSE(geo.cap & CF_OWNS_OBJECT);
  EXPECT_EQ(text_of(&geo), "1,2");
}

TEST_F(GeoValueTest, Descriptors_AndRegistry) {
  // POINT and BOX have fixed lengths and flag 0. The three image types have length -1 and flag 1
  // and share one output function, and POLYLINE and POLYGON name GEOMETRY as their base.
  struct Case {
    int32_t id;
    const char *name;
    int32_t base, fixed;
    uint8_t flag;
    OutFunc out;
  } cases[] = {
      {TID_GEOM, "GEOMETRY", 0, -1, 1, geometry_output}, {TID_POINT, "POINT", 0, 16, 0, point_output},
      {TID_BOX, "BOX", 0, 32, 0, box_output},
      {TID_POLYLINE, "POLYLINE", TID_GEOM, -1, 1, geometry_output},
      {TID_POLYGON, "POLYGON", TID_GEOM, -1, 1, geometry_output},
  };
  for (auto &c : cases) {
    TType *t = get_type_by_id(c.id);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_STREQ(t->name, c.name);
    EXPECT_EQ(t->base_type, c.base) << c.name;
    EXPECT_EQ(t->fixed_len, c.fixed) << c.name;
    EXPECT_EQ(t->is_lob, c.flag) << c.name;
    // Spatial types have no order, so code that sorts or compares by type must expect a null
    // function pointer here.
    EXPECT_EQ(t->cmp_func, nullptr) << c.name;
    EXPECT_EQ(t->output_func, c.out) << c.name;
  }
  EXPECT_EQ(get_convertor(TID_BIN, TID_GEOM), bin2geom);
  EXPECT_EQ(get_convertor(TID_BIN, TID_POLYLINE), bin2geom);
  EXPECT_EQ(get_convertor(TID_CHAR, TID_BOX), str2box);
  EXPECT_EQ(get_convertor(TID_CHAR, TID_POINT), str_to_p);
  // BINARY converts directly to GEOMETRY and POLYLINE but has no entry for POLYGON, so a caller of
  // get_convertor must handle null.
  EXPECT_EQ(get_convertor(TID_BIN, TID_POLYGON), nullptr);
  // Through the matrix: a POLYGON becomes a GEOMETRY unchanged.
  ZMVar geo = {}, out = {};
  geo_set_image(&geo, kSquare.data(), (uint32_t)kSquare.size());
  // The return value 1 means the conversion was done. The bytes are compared afterwards because
  // moving to the base type must not alter the image.
  ASSERT_EQ(convert_data(&geo, TID_POLYGON, &out, TID_GEOM, -1), 1);
  const char *b;
  uint32_t n;
  ASSERT_EQ(geo_cell_bytes(&out, &b, &n), 1);
  EXPECT_EQ(std::string(b, n), kSquare);
}

}  // namespace
