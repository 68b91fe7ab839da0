// Descriptor builders of the system types whose families are built by
// later work (decimal, character, binary, large-object, temporal, interval,
// GUID, ROWID, ROWVERSION and spatial). The descriptors themselves are
// complete (name, id, length, base type, large-object flag); the sort
// compares and output routines they name are placeholders until each
// family lands and moves its builder into its own file.
#pragma once

struct TType;

TType *make_type_numeric();
TType *make_type_char();
TType *make_type_clob();
TType *make_type_binary();
TType *make_type_blob();
TType *make_type_date();
TType *make_type_time();
TType *make_type_timez();
TType *make_type_datetime();
TType *make_type_datetimez();
TType *make_type_tly();
TType *make_type_tlym();
TType *make_type_tlmon();
TType *make_type_tld();
TType *make_type_tldh();
TType *make_type_tlh();
TType *make_type_tldm();
TType *make_type_tlhm();
TType *make_type_tlmi();
TType *make_type_tlds();
TType *make_type_tlhs();
TType *make_type_tlms();
TType *make_type_tls();
TType *make_type_rowver();
TType *make_type_guid();
TType *make_type_rowid();
TType *make_type_geometry();
TType *make_type_point();
TType *make_type_box();
TType *make_type_polyline();
TType *make_type_polygon();
