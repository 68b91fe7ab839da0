// The routines of the spatial value types that the registries and the type
// table name: casts, TO_CHAR/STROF/TO_NCHAR, GETX/GETY, CHECK_GROMETRY,
// the POINT and BOX constructors and the client output routines. The value
// forms and the checked image reader are in geo_image.h.
#pragma once

#include <cstdint>

struct ZMVar;
struct DBC;

// Casts (geo_conv.cpp, geo_text.cpp): source, precision word (unused), result.
void bin2geom(ZMVar *src, int32_t prec, ZMVar *res);
void str2box(ZMVar *src, int32_t prec, ZMVar *res);
void str_to_p(ZMVar *src, int32_t prec, ZMVar *res);

// Methods.
void str_to_point(ZMVar *args, ZMVar *res);  // POINT(CHAR), error 71 on bad text
void str_to_box(ZMVar *args, ZMVar *res);    // BOX(CHAR), error 71 on bad text
void point_to_str(ZMVar *args, ZMVar *res);
void box_to_str(ZMVar *args, ZMVar *res);
void get_point_x(ZMVar *args, ZMVar *res);
void get_point_y(ZMVar *args, ZMVar *res);
void geom_check(ZMVar *args, ZMVar *res);
void make_point(ZMVar *args, ZMVar *res);
void make_box(ZMVar *args, ZMVar *res);

// Client output (geo_out.cpp).
int point_output(ZMVar *v, DBC *sess);
int box_output(ZMVar *v, DBC *sess);
int geometry_output(ZMVar *v, DBC *sess);
