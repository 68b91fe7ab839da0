// REGEXP_LIKE, REGEXP_INSTR, REGEXP_SUBSTR and REGEXP_REPLACE: built-in
// methods of the character type in forms of two to six operands (the digit
// is the operand count), matched by PCRE2.
//
// Operands: source, pattern, then by form the match parameter (LIKE), the
// position and occurrence (INTEGER) and the match parameter (INSTR,
// SUBSTR), or the replacement, position, occurrence and match parameter
// (REPLACE). Text of a multi-byte session set is matched as UTF-8 and
// positions count characters; in a single-byte set they count bytes.
//
// Errors, level 3: 1075 a pattern that does not compile, or a search that
// gives up (match, depth or heap limit: a pattern that backtracks without
// end); 578 REGEXP_REPLACE with a NULL or out-of-range position or
// occurrence; 11 the statement was cancelled (or the server stops) while
// the function walked from one occurrence to the next.
//
// Files: regexp_engine.cpp (session texts, options, the per-statement
// cache of compiled patterns, the limited search), regexp_funcs.cpp (the
// four functions); regexp_int.h between them.
#pragma once

struct ZMVar;

void regexp_like2(ZMVar *a, ZMVar *r);
void regexp_like3(ZMVar *a, ZMVar *r);
void regexp_instr2(ZMVar *a, ZMVar *r);
void regexp_instr3(ZMVar *a, ZMVar *r);
void regexp_instr4(ZMVar *a, ZMVar *r);
void regexp_instr5(ZMVar *a, ZMVar *r);
void regexp_substr2(ZMVar *a, ZMVar *r);
void regexp_substr3(ZMVar *a, ZMVar *r);
void regexp_substr4(ZMVar *a, ZMVar *r);
void regexp_substr5(ZMVar *a, ZMVar *r);
void regexp_replace2(ZMVar *a, ZMVar *r);
void regexp_replace3(ZMVar *a, ZMVar *r);
void regexp_replace4(ZMVar *a, ZMVar *r);
void regexp_replace5(ZMVar *a, ZMVar *r);
void regexp_replace6(ZMVar *a, ZMVar *r);
