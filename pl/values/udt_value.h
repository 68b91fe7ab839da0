// Values of user-defined types outside the live form: the packed image
// stored in columns and shipped between nodes, its member readers, the
// checks of member values against their declared types, comparison, the
// text form sent to clients, and copying an object into a row.
//
// Packed image (little-endian): byte 0 the header, kind in the high nibble
// (0 object, 1 varray, 2 nested table) and the offset width w (1, 2 or 4,
// the narrowest the total length allows) in the low one; an object then
// has its member count (i16), a collection its element type id (i32) and
// element count (i32); then count offsets of w bytes (entry 0 the total
// length, entry i the start of member i in the data area), then the data:
// a NULL member takes no bytes, a composite member is its own image, any
// other its value bytes. Deleted elements are not packed.
//
// Readers that give a long member point the cell into the image, which
// must outlive the cell's use.
#pragma once

#include <cstdint>

#include "storage/heap/row_image.h"
#include "types/zm_var.h"

struct DBC;
struct TType;
struct MemCtx;

// Image length of a composite (0 for null or a kind that has none).
uint32_t get_udt_len(const void *obj);
// Writes the image (len 0: computed) into out, which holds it.
void pack_udt_data(const void *obj, char *out, uint32_t len);
// A new composite from an image of the user-defined type `type_id`, in
// proc_gmem (every cell CF_GLOBAL) when global, else the current memory
// context; null for an unknown type, an image not recognised, or one that
// does not fit the type.
void *unpack_udt_data(bool global, const uint8_t *img, int32_t type_id);
// The same for a type at hand (composite members by their own types).
void *unpack_udt_type(bool global, const uint8_t *img, const TType *t);
// 1001, 1004, 1005 by the header, 0 for anything else.
int32_t get_udt_type(const uint8_t *img);
int32_t get_udt_member_count(const uint8_t *img);
// One member (objects from 0, collections from 1) into a cell: NULL for a
// member of no bytes or an index out of range.
void get_object_field(const uint8_t *img, int32_t i, ZMVar *out);
void get_varray_field(const uint8_t *img, int32_t i, ZMVar *out);
void get_ttable_field(const uint8_t *img, int32_t i, ZMVar *out);

// CHAR: trailing blanks dropped; longer than the declared characters the
// text is cut (963: a warning when str_trunc_warning is on, else an
// error). NUMERIC: rescaled, 73 beyond the precision. The cell's length
// becomes the kept text. Others unchecked.
void check_udt_member(ZMVar *v, int32_t type_id, int32_t word);
// Every member or live element against its declared type, recursively.
void check_udt_value(void *obj, int32_t type_id);

// 0 equal, other non-zero different, -2 not comparable.
int udt_cmp(const uint8_t *a, const uint8_t *b, uint32_t len);
int udt_cmp(const void *obj, const uint8_t *img, uint32_t len);
int udt_cmp(const void *a, const void *b);
// Two non-NULL operand cells, each a live value (object flag) or a packed
// image: the udt_cmp that fits; images of different lengths differ
// without a call.
int udt_cell_cmp(const ZMVar *a, const ZMVar *b);
// The type's sort compare; -2 when either is NULL, 1 without a compare.
int member_value_cmp(const ZMVar *a, const ZMVar *b, int32_t type_id);
// The = and <> operators of user-defined types: UNKNOWN for NULL operands
// and values that cannot be compared.
void pl_udt_e_cmp(ZMVar *args, ZMVar *res);
void pl_udt_ne_cmp(ZMVar *args, ZMVar *res);

// "[m1,m2,...]": NULL members contribute nothing, composites their own
// bracketed text; appended to `out` (a growing text cell). 0 for null.
int udt2str(const void *obj, ZMVar *out);
// The client output of a user-defined-type cell: a 4-byte big-endian
// length and the text in the client's character set; length 0 alone for
// NULL or a value that has no text form.
int udt_output(ZMVar *v, DBC *sess);
// An object's members into the row's cells (deep copies the row owns).
void object_to_record(const void *obj, Record *row);
