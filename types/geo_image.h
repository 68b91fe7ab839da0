// The spatial values: POINT and BOX cells, the geometry image of GEOMETRY,
// POLYLINE and POLYGON, and the checked reader every spatial routine uses.
//
// POINT: 16 bytes out of line, x then y (doubles, native order).
// BOX:   32 bytes out of line, x min, y min, x max, y max as given (never
//        reordered; operators read them by position).
//
// Geometry image, native byte order throughout:
//   off  size  field
//   0    8     x min of the stored bounding box (double)
//   8    8     y min
//   16   8     x max
//   24   8     y max
//   32   8     part count (signed 64-bit; 0 or less: no parts)
//   40   ...   the parts, one after another:
//              0  2       part tag (read by nothing)
//              2  8       point count n (signed 64-bit)
//              10 16 * n  the points, x then y
// A part of n points is the chain of its n - 1 segments (no closing one).
// A well-formed image is exactly 40 + sum(10 + 16 n) bytes long.
//
// Cell of a geometry value: length word 16 with VF_NOT_NULL, VF_OUT_OF_LINE
// and VF_OBJECT; the data word points to a 16-byte large-object descriptor
// (GeoLob) of kind 43 that holds the image length and points to the bytes;
// CF_OWNS_OBJECT in the capacity word when the cell owns the descriptor.
//
// The image comes from outside (client parameters, BINARY casts, stored
// rows), so nothing in it is trusted: geo_parse checks every count against
// the image length before using it and computes the bounding box from the
// vertices. Readers walk parts only of an image geo_parse accepted, and
// every routine that takes a cell goes through geo_get, which raises error
// 72 (ERR_GEOM_BOUND) for a malformed image instead of reading past it.
//
// All routines are re-entrant; results are allocated in curr_mem().
#pragma once

#include <cstdint>
#include <cstring>

struct ZMVar;

// Large-object descriptor of a geometry value (16 bytes).
struct GeoLob {
  uint32_t kind;  // bits 0-23 the kind (GEO_LOB_*), bits 24-31 a flag byte
  uint32_t len;   // image length in bytes
  union {
    const char *bytes;  // kinds 42 and 43
    uint64_t lob_id;    // kind 34 (stored large object)
  };
};
static_assert(sizeof(GeoLob) == 16);

inline constexpr uint32_t GEO_LOB_STORED = 34;  // stored large object
inline constexpr uint32_t GEO_LOB_INLINE = 40;  // bytes follow the 8-byte header
inline constexpr uint32_t GEO_LOB_PTR = 42;     // bytes held by pointer
inline constexpr uint32_t GEO_LOB_OWNED = 43;   // bytes held by pointer
inline constexpr uint32_t GEO_LOB_KIND_MASK = 0x00FFFFFFu;

inline constexpr uint32_t GEO_BOX_LEN = 32;   // the stored box
inline constexpr uint32_t GEO_HEAD_LEN = 40;  // box and part count
inline constexpr uint32_t GEO_PART_HEAD = 10; // tag and point count
inline constexpr uint32_t GEO_PT_LEN = 16;

struct GeoPt {
  double x, y;
};
struct GeoBox {
  double xmin, ymin, xmax, ymax;
};

// What geo_parse found wrong.
enum GeoStatus {
  GEO_OK = 0,
  GEO_SHORT,      // shorter than the 40-byte head
  GEO_BAD_PARTS,  // a part header or its points run past the image
  GEO_BAD_COUNT,  // a negative point count
  GEO_TRAILING,   // bytes after the last part
};

// A parsed image. Pointers borrow the image bytes (valid while the cell
// keeps its value).
struct GeoImage {
  const char *img;
  uint32_t len;
  GeoBox stored;    // the box written at the head, as it is
  GeoBox box;       // computed from the vertices; all 0 when npoints == 0
  int64_t nparts;   // parts present (a count of 0 or less gives 0)
  int64_t npoints;  // vertices over all parts
};

// One part of a parsed image: n points starting at pts (unaligned).
struct GeoPart {
  const char *pts;
  int64_t n;
};

// Checks the whole image (never reading past img + len) and fills g.
GeoStatus geo_parse(const char *img, uint32_t len, GeoImage *g);

// Part walking over an image geo_parse accepted: start with
// geo_first_part(g), then each geo_next_part returns the following part's
// address; call it exactly g.nparts times.
inline const char *geo_first_part(const GeoImage &g) { return g.img + GEO_HEAD_LEN; }
inline const char *geo_next_part(const char *at, GeoPart *out) {
  int64_t n;
  memcpy(&n, at + 2, 8);
  out->pts = at + GEO_PART_HEAD;
  out->n = n;
  return at + GEO_PART_HEAD + (uint64_t)n * GEO_PT_LEN;
}
inline GeoPt geo_vertex(const GeoPart &p, int64_t i) {
  GeoPt v;
  memcpy(&v, p.pts + (uint64_t)i * GEO_PT_LEN, sizeof v);
  return v;
}

// --- Cells -------------------------------------------------------------------

// The image bytes of a geometry cell: 1 with *img/*len set, 0 for NULL, -1
// when the bytes cannot be obtained here (a stored large object). A cell
// without VF_OBJECT holds the image bytes directly.
int geo_cell_bytes(ZMVar *v, const char **img, uint32_t *len);
// The parsed image of a geometry cell; false for NULL. A malformed image
// raises error 72; a stored large object that cannot be loaded raises 245.
bool geo_get(ZMVar *v, GeoImage *g);
// Makes res a geometry value holding a copy of len image bytes (kind-43
// descriptor owned by the cell; what res owned before is released).
void geo_set_image(ZMVar *res, const void *img, uint32_t len);

// Lets go of the object a result cell owns (a geometry descriptor and its
// image) and clears VF_OBJECT, before a plain value is written over it:
// the cell setters keep VF_OBJECT.
void geo_drop_object(ZMVar *res);

// POINT and BOX cells: false for NULL; a value shorter than its type
// raises error 72 rather than being read past its end.
bool geo_point_of(const ZMVar *v, GeoPt *p);
bool geo_box_of(const ZMVar *v, GeoBox *b);
// Results: the own buffer is kept when large enough; none gives exactly 16
// (32) bytes, a smaller one is replaced by one of 32 (64) bytes.
void geo_set_point(ZMVar *res, double x, double y);
void geo_set_box(ZMVar *res, const GeoBox &b);

// Box form of an operand of type tid (TID_BOX, TID_POINT, or a geometry
// type): a BOX its fields, a POINT (x, y, x, y), an image its box computed
// from the vertices. 1 with *b set; 0 for NULL; -1 for an image without
// vertices (it has no box).
int geo_box_form(ZMVar *v, int32_t tid, GeoBox *b);

// --- Wire --------------------------------------------------------------------

// A client parameter of type tid (35..39) in its wire form (the leading four
// doubles big-endian) into a cell: POINT exactly 16 bytes, BOX exactly 32,
// an image that geo_parse accepts; anything else raises error 72.
void geo_param_in(int32_t tid, const char *in, uint32_t len, ZMVar *out);
