// Byte-string helpers over NUL-terminated strings and raw areas,
// independent of character sets.
#pragma once

#include <cstddef>

char *strmov(char *dst, const char *src);
char *strnmov(char *dst, const char *src, size_t n);
char *strmake(char *dst, const char *src, size_t n);
char *strxmov(char *dst, ...);
char *strxnmov(char *dst, size_t n, ...);
char *strend(const char *s);
char *strcend(const char *s, char c);
char *strcont(const char *s, const char *set);
char *strfill(char *dst, size_t n, char c);
void strappend(char *s, size_t n, char c);
int is_prefix(const char *s, const char *prefix);
int strinstr(const char *s, const char *t);
int r_strinstr(const char *s, int n, const char *t);
void bmove512(void *dst, const void *src, size_t n);
void bmove_upp(char *dst_end, const char *src_end, size_t n);
void bchange(char *area, size_t old_len, const char *src, size_t new_len, size_t total);
void *zm_str_malloc_default(size_t size);
void zm_str_free_default(void *p);
// Filled by: none; they hold the two defaults above and nothing reads
// them.
extern void *(*zm_str_malloc)(size_t);
extern void (*zm_str_free)(void *);
