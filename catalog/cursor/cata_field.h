// Catalog row field access by column name: getters over the catalog
// cursor's current row, setters into a Record laid out like the table,
// and init_record, the deep copy of the current row that a change starts
// from. Column lookup is linear under the catalog case rule.
//
// Setters clear the cell, write it and set the assigned mark (CF_CHANGED),
// also for a NULL, so CScan::update stores the cell as given; a column the
// table lacks raises 308 at level 7 and writes nothing. Values longer than
// 8 bytes are copied into a block of the current memory context. The setter
// does not look at the column's type: the caller picks the width.
//
// Getters return the stored bytes without conversion; a NULL gives 0 or
// null. A column the table lacks raises 654 at level 3; the cursor stays
// the caller's to free.
#pragma once

#include <cstdint>

class CScan;
struct Record;
struct Table;

void set_field_r8(Record *rec, Table *tab, const char *col, double v);
void set_field_r4(Record *rec, Table *tab, const char *col, float v);
void set_field_i8(Record *rec, Table *tab, const char *col, int64_t v);
void set_field_i4(Record *rec, Table *tab, const char *col, int32_t v);
void set_field_oid(Record *rec, Table *tab, const char *col, uint32_t v);
void set_field_i2(Record *rec, Table *tab, const char *col, int16_t v);
void set_field_i1(Record *rec, Table *tab, const char *col, int8_t v);
void set_field_bool(Record *rec, Table *tab, const char *col, uint8_t v);
// Null pointer or length 0: NULL.
void set_field_data(Record *rec, Table *tab, const char *col, const void *p, int len);
// Null text: NULL; empty text: a non-NULL empty value.
void set_field_str(Record *rec, Table *tab, const char *col, const char *s);
// As set_field_str, the text first converted from the current database's
// character set to UTF-8 when that set is another; the converted copy is
// freed once stored, the caller's text is never touched.
void set_field_dbstr(Record *rec, Table *tab, const char *col, const char *s);
// An object's COMMENTS as COMMENT ON and OR REPLACE give it: a null text
// keeps the stored comment, an empty one clears it, any other is stored
// through set_field_dbstr.
void set_comment_field(Record *rec, Table *tab, const char *comment);
// A large-object descriptor of the text converted from the session's
// client character set to UTF-8: kind 42 pointing at the caller's text
// when no conversion was needed (it must stay valid until the record is
// written), kind 43 pointing at the converted copy otherwise; null: NULL.
void set_field_clob(Record *rec, Table *tab, const char *col, const char *s);
// A large-object descriptor (kind 42) pointing at the caller's text, which
// must stay valid until the record is written; null text: NULL.
void set_field_clob1(Record *rec, Table *tab, const char *col, const char *s);

double get_field_r8(CScan *cs, const char *col);
float get_field_r4(CScan *cs, const char *col);
int64_t get_field_i8(CScan *cs, const char *col);
int32_t get_field_i4(CScan *cs, const char *col);
uint32_t get_field_oid(CScan *cs, const char *col);
int16_t get_field_i2(CScan *cs, const char *col);
int8_t get_field_i1(CScan *cs, const char *col);
uint8_t get_field_bool(CScan *cs, const char *col);
char get_field_char(CScan *cs, const char *col);
int get_field_len(CScan *cs, const char *col);
// Valid until the cursor runs begin again or is freed.
const void *get_field_bin(CScan *cs, const char *col);
// A new NUL-terminated copy in the current memory context, or null.
char *get_field_str(CScan *cs, const char *col);
// The text of a large-object value held in memory (descriptor kinds 42,
// 43) or kept inside the row (kind 40), copied as get_field_str does; one
// in a large-object store is read by the large-object layer, and raises
// 245 until it exists.
char *get_field_clob(CScan *cs, const char *col);
bool cata_test_null(CScan *cs, const char *col);

// The current row as a deep copy: col_num set to the table's column
// count, every cell cleared then copied (longer values into blocks of the
// current memory context); no assigned marks.
void init_record(Record *rec, CScan *cs);
