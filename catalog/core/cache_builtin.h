// Cached resolutions of built-in methods ("T5"), operators ("T6"),
// conversions ("T7") and aggregates ("T8"), and notify items ("T9"):
//   "T5|NAME(TYPE1,TYPE2,)"            method name folded, type names as is
//   "T6|left type|operator|right type" a missing type is the empty text
//   "T7|first|second|"
//   "T8|aggregate|argument type|"
//   "T9|current db|first|second"       db of the calling thread (Thd::db_id)
// Resolution values point into the built-in tables, alive for the whole
// process: the cache never frees them. A notify item's text is copied
// into cata_mem and belongs to the cache.
//
// The argument types of a method key are given as an array of type
// descriptors (the resolver's list, in order); a null descriptor or one
// without a name adds only its ",".
//
// Concurrency: two threads resolving the same combination at once may
// both add it; both entries hold the same built-in record, so either
// answer is right. A notify item is added and removed by its own session.
#pragma once

struct TType;

void *cache_get_method(const char *name, const TType *const *args, int argc);
// Adds unless the key is mapped already.
void cache_add_method(const char *name, const TType *const *args, int argc, void *method);
void cache_del_method(const char *name, const TType *const *args, int argc);

void *cache_get_operator(const char *left, const char *op, const char *right);
void cache_add_operator(const char *left, const char *op, const char *right, void *rec);
void cache_del_operator(const char *left, const char *op, const char *right);

void *cache_get_convert(const char *first, const char *second);
void cache_add_convert(const char *first, const char *second, void *rec);
void cache_del_convert(const char *first, const char *second);

void *cache_get_aggr(const char *name, const char *arg_type);
void cache_add_aggr(const char *name, const char *arg_type, void *aggr);
void cache_del_aggr(const char *name, const char *arg_type);

// False when the names hold a text already; else a copy of `text` (null
// stays null) is added and true returned.
bool add_notify_item(const char *first, const char *second, const char *text);
// The cached text itself (not a copy), or null.
char *find_notify_item(const char *first, const char *second);
// True when a text was cached under the names and is now removed and freed.
bool remove_notify_item(const char *first, const char *second);
