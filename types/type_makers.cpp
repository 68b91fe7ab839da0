// Descriptor builders of the families built by later work (type_makers.h).
// Each sets the fields the type table gives: name, id, fixed length (-1
// variable), base type, large-object flag, sort compare and output.
#include "types/type_makers.h"

#include "types/bin_type.h"
#include "types/date_type.h"
#include "types/decimal.h"
#include "types/dtz_type.h"
#include "types/geo_type.h"
#include "types/guid_type.h"
#include "types/int_type.h"
#include "types/ni_funcs.h"
#include "types/numeric_type.h"
#include "types/rowid_type.h"
#include "types/rowver_type.h"
#include "types/str_type.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"
#include "types/ttype.h"

// The three values after the id are positional: fixed length, base type, large-object flag. They
// are plain integers, so swapping two of them still compiles and yields a wrong descriptor.
TType *make_type_numeric() {
  return make_type_sys("NUMERIC", TID_NUM, 9, 0, 0, numeric_cmp, numeric_output);
}
// Length -1 works with a sort compare because CmpFunc receives the byte length of both operands.
TType *make_type_char() { return make_type_sys("CHAR", TID_CHAR, -1, 0, 0, str_cmp, str_output); }
// The large-object flag is independent of the length: CLOB is flagged with a fixed 16, GEOMETRY
// with -1. Code looking for large objects has to test is_lob.
TType *make_type_clob() { return make_type_sys("CLOB", TID_CLOB, 16, 0, 1, nullptr, clob_output); }
// Unlike CHAR, this type has no sort compare, so cmp_func must be tested for null before it is
// called.
TType *make_type_binary() {
  return make_type_sys("BINARY", TID_BIN, -1, 0, 0, nullptr, binary_output);
}
TType *make_type_blob() { return make_type_sys("BLOB", TID_BLOB, 16, 0, 1, nullptr, blob_output); }
TType *make_type_date() { return make_type_sys("DATE", TID_DATE, 4, 0, 0, date_cmp, date_output); }
TType *make_type_time() { return make_type_sys("TIME", TID_TIME, 4, 0, 0, time_cmp, time_output); }
// Two bytes longer than TIME, as DATETIME WITH TIME ZONE is than DATETIME (10 against 8); both
// zoned types have their own compare.
TType *make_type_timez() {
  return make_type_sys("TIME WITH TIME ZONE", TID_TIMEZ, 6, 0, 0, timez_cmp, timez_output);
}
TType *make_type_datetime() {
  return make_type_sys("DATETIME", TID_DT, 8, 0, 0, datetime_cmp, datetime_output);
}
TType *make_type_datetimez() {
  return make_type_sys("DATETIME WITH TIME ZONE", TID_DTZ, 10, 0, 0, datetimez_cmp,
                       datetimez_output);
}
// The value is a bare count of years, so an integer compare orders it, negatives included. That
// holds only within one type: one year is 1 here but 12 in INTERVAL YEAR TO MONTH, which counts
// months.
TType *make_type_tly() { return make_type_sys("INTERVAL YEAR", TID_Y, 4, 0, 0, int_cmp, tly_output); }
TType *make_type_tlym() {
  return make_type_sys("INTERVAL YEAR TO MONTH", TID_Y2M, 4, 0, 0, int_cmp, tlym_output);
}
TType *make_type_tlmon() {
  return make_type_sys("INTERVAL MONTH", TID_MON, 4, 0, 0, int_cmp, tlmon_output);
}
TType *make_type_tld() { return make_type_sys("INTERVAL DAY", TID_D, 4, 0, 0, int_cmp, tld_output); }
TType *make_type_tldh() {
  return make_type_sys("INTERVAL DAY TO HOUR", TID_D2H, 4, 0, 0, int_cmp, tldh_output);
}
TType *make_type_tlh() { return make_type_sys("INTERVAL HOUR", TID_H, 4, 0, 0, int_cmp, tlh_output); }
TType *make_type_tldm() {
  return make_type_sys("INTERVAL DAY TO MINUTE", TID_D2M, 4, 0, 0, int_cmp, tldm_output);
}
// Stored as total minutes, so 1:30 is 90 and needs no compare by field.
TType *make_type_tlhm() {
  return make_type_sys("INTERVAL HOUR TO MINUTE", TID_H2M, 4, 0, 0, int_cmp, tlhm_output);
}
TType *make_type_tlmi() {
  return make_type_sys("INTERVAL MINUTE", TID_MI, 4, 0, 0, int_cmp, tlmi_output);
}
TType *make_type_tlds() {
  return make_type_sys("INTERVAL DAY TO SECOND", TID_D2S, 8, 0, 0, long_cmp, tlds_output);
}
// Counted in microseconds (1.5 seconds is 1500000). A signed 32-bit count would overflow after
// about 35 minutes, hence length 8 with long_cmp; width and compare must change together.
TType *make_type_tlhs() {
  return make_type_sys("INTERVAL HOUR TO SECOND", TID_H2S, 8, 0, 0, long_cmp, tlhs_output);
}
TType *make_type_tlms() {
  return make_type_sys("INTERVAL MINUTE TO SECOND", TID_M2S, 8, 0, 0, long_cmp, tlms_output);
}
TType *make_type_tls() {
  return make_type_sys("INTERVAL SECOND", TID_S, 8, 0, 0, long_cmp, tls_output);
}
TType *make_type_rowver() {
  return make_type_sys("ROWVERSION", TID_ROWVER, 8, 0, 0, nullptr, rowver_output);
}
TType *make_type_guid() { return make_type_sys("GUID", TID_GUID, 16, 0, 0, guid_cmp, guid_output); }
TType *make_type_rowid() {
  return make_type_sys("ROWID", TID_ROWID, 24, 0, 0, ri_cmp, rowid_output);
}
TType *make_type_geometry() {
  return make_type_sys("GEOMETRY", TID_GEOM, -1, 0, 1, nullptr, geometry_output);
}
TType *make_type_point() {
  return make_type_sys("POINT", TID_POINT, 16, 0, 0, nullptr, point_output);
}
TType *make_type_box() { return make_type_sys("BOX", TID_BOX, 32, 0, 0, nullptr, box_output); }
// Base type GEOMETRY groups this with POLYGON under one output routine, while type_id still tells
// them apart.
TType *make_type_polyline() {
  return make_type_sys("POLYLINE", TID_POLYLINE, -1, TID_GEOM, 1, nullptr, geometry_output);
}
TType *make_type_polygon() {
  return make_type_sys("POLYGON", TID_POLYGON, -1, TID_GEOM, 1, nullptr, geometry_output);
}
