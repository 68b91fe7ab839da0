// The exact spatial tests between two shapes that the POLYGON and POLYLINE
// operators (spatial_rel_ops.cpp) call once their bounding-box prefilter
// has passed. Letters name the arguments in order: a polygon image, l
// polyline image, b BOX, p POINT. Each returns 1 or 0.
//
//   disjoint_  the two share no point
//   touch_     they share a point, but no interior point
//   contain_   every point of the second lies in the first, boundary
//              included (as BOX CONTAINS POINT)
//   cross_     polygon or box and polyline: the line runs both inside the
//              area and outside it; two polylines: their interiors meet,
//              but only at points
//   overlap_   both of the same dimension, their interiors meet (for
//              polylines along a stretch) and neither lies in the other
//   equal_     the same set of points
//
// A polygon is the region of odd crossing parity over all its rings (a
// ring inside another is a hole) together with the rings; a polyline is
// its segments, whose boundary is the end points of its open parts; a BOX
// is the area within its four corners. A shape without points is disjoint
// from everything and takes part in no other relation.
//
// Images must have passed geo_parse. The tests allocate from the process
// heap only for the call; std::bad_alloc propagates after everything is
// freed. Re-entrant.
#pragma once

#include "types/geo_image.h"

int disjoint_aa(const GeoImage &a1, const GeoImage &a2);
int disjoint_al(const GeoImage &a, const GeoImage &l);
int disjoint_ll(const GeoImage &l1, const GeoImage &l2);
int disjoint_ab(const GeoImage &a, const GeoBox &b);
int disjoint_ap(const GeoImage &a, const GeoPt &p);
int disjoint_bl(const GeoBox &b, const GeoImage &l);
int disjoint_lp(const GeoImage &l, const GeoPt &p);

int touch_aa(const GeoImage &a1, const GeoImage &a2);
int touch_al(const GeoImage &a, const GeoImage &l);
int touch_ab(const GeoImage &a, const GeoBox &b);
int touch_ap(const GeoImage &a, const GeoPt &p);
int touch_ll(const GeoImage &l1, const GeoImage &l2);
int touch_bl(const GeoBox &b, const GeoImage &l);
int touch_lp(const GeoImage &l, const GeoPt &p);

int contain_aa(const GeoImage &a1, const GeoImage &a2);
int contain_ba(const GeoBox &b, const GeoImage &a);
int contain_ab(const GeoImage &a, const GeoBox &b);
int contain_al(const GeoImage &a, const GeoImage &l);
int contain_ap(const GeoImage &a, const GeoPt &p);
int contain_bl(const GeoBox &b, const GeoImage &l);
int contain_ll(const GeoImage &l1, const GeoImage &l2);
int contain_lp(const GeoImage &l, const GeoPt &p);

int cross_al(const GeoImage &a, const GeoImage &l);
int cross_ll(const GeoImage &l1, const GeoImage &l2);
int cross_bl(const GeoBox &b, const GeoImage &l);

int overlap_aa(const GeoImage &a1, const GeoImage &a2);
int overlap_ab(const GeoImage &a, const GeoBox &b);
int overlap_ll(const GeoImage &l1, const GeoImage &l2);

int equal_aa(const GeoImage &a1, const GeoImage &a2);
int equal_ll(const GeoImage &l1, const GeoImage &l2);
