// What the lexer and the grammar use of neighbouring subsystems, gathered in
// one place: the character set's multibyte test, conversion of words and
// literals to UTF-8 or to the session's set, UTF-8 upper-casing, and the
// type-alias map.
//
// Texts returned are new blocks of the current memory context, zero-
// terminated, owned by the caller.
#pragma once

#include <cstdint>

struct CharSet;

// Byte length (2..4) of the multibyte character at p in `cs`, 0 when there
// is none or cs is null. Never reads past p's terminating zero.
int svc_mb_len(const CharSet *cs, const char *p);

// `len` bytes of s converted from `from` (null: no conversion) to UTF-8;
// *out_len receives the converted length.
char *svc_to_utf8(const CharSet *from, const char *s, int len, int *out_len);

// The set string literals are converted to: the session's (the client's),
// else, on a thread that serves no session, the current database's, else
// UTF-8.
const CharSet *svc_session_cs();

// `len` bytes of a string literal converted from `from` to
// svc_session_cs().
char *svc_to_session(const CharSet *from, const char *s, int len, int *out_len);

// A grammar text (path, password, label, message) converted to UTF-8 from
// the set its literal was converted to, svc_session_cs(); s itself when no
// conversion is needed.
char *svc_db_to_utf8(char *s);

// Upper-cases a UTF-8 text in place.
void svc_upper_utf8(char *s);

// The base type name of a type alias, or the name itself.
const char *svc_type_alias(const char *name);
