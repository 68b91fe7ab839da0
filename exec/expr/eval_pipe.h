// Value cells and compiled expressions over a streaming pipe
// (cluster/pipe/rpc_pipe.h), in the byte layout both ends share.
//
// Value cell: the 24-byte cell image (length word, capacity word, data
// word, buffer word), then the data when the cell is not NULL and out of
// line. The writer sends zeros in place of its addresses; the reader
// keeps the length word and the capacity word's deleted mark (never an
// ownership flag: the sender's object is not its own), and brings a value
// of at most 8 bytes inline, a longer one into a buffer of exactly its
// length from the current memory context.
//
// Expression tree: a null tree is the i2 0; every node starts with its i2
// kind and i2 result type id (low 16 bits), its fields follow, sub-trees
// depth first in place:
//   889 column   i2 column number, i4 precision, sub-tree default,
//                ui4 database charset, ui4 session charset
//   890 key col  i2 key count, i2 key index, i4 precision, ui4, ui4
//   893/894/895  PRIOR, level-tree, CONNECT_BY_ROOT column: i2 column
//   896 SYS_CONNECT_BY_PATH  i2 column, the separator's value cell
//   898 row image column  i2 column number, byte source (0 the current
//                row, 1 and 2 the two input rows)
//   900 call     i2 0 (a built-in), i2 method ordinal, i2 argument count,
//                the arguments
//   902 cast     sub-tree, i4 source type, i4 target type, i4 precision
//                word, byte L, L bytes of the writer's date-time format
//                (the reader's thread takes it over)
//   903 operator i2 operator ordinal (above 0), three sub-trees
//   904/905/908  one sub-tree;  906/907, 909/910  two sub-trees
//   911/912      i2 count, that many sub-trees
//   924 CASE     i2 WHEN count, (condition, result) each, the ELSE tree
//   925 NVL      three sub-trees
//   926 constant a value cell
//   929 IN       byte NOT flag, byte NULL-in-list flag, the tested tree,
//                i2 value count, the values (the reader hashes them into
//                that many buckets)
//   930 row IN   byte NOT flag, i4 column count n, n tested trees, i4 row
//                count m, m x n constants computed by the writer
//   931/932      i4 mask, sub-tree
// Compare functions come back from the types (the result type's for
// 909-912, the tested expressions' for 929 and 930).
// A constant of a large-object type (CLOB, BLOB) is its cell image, its
// record and the content, so the reader holds the bytes in its own
// memory (a record of kind 43).
// What the reader has no means to rebuild is computed by the writer and
// sent as the constant of its value: query parameters, trigger rows,
// columns of other operators' rows (the outer row of a join; with
// `eval_outer` also the thread's row images), cursor columns, member
// accesses, row numbers, sub-query nodes, COUNT(*), calls without
// arguments and kinds outside 889-932. What cannot travel raises 3/1138,
// so the caller learns it instead of getting a wrong answer: an operator
// or method outside the built-in tables, a stored function's call, an
// object constructor or any other object value, a GROUPING_ID of several
// arguments, a list longer than an i2 count.
//
// Rebuilt nodes and values come from the current memory context.
#pragma once

#include <cstdint>

struct Eval;
struct RpcPipe;
struct ZMVar;

void rpc_send_i2(RpcPipe *p, int16_t v);
int16_t rpc_read_i2(RpcPipe *p);
void rpc_send_var(RpcPipe *p, const ZMVar *v);
// Into `v` (released first by the caller): 570 for an impossible cell.
void rpc_read_var(RpcPipe *p, ZMVar *v);

// `frame` is the row context for nodes evaluated on the spot;
// `eval_outer` sends row-image columns as their values (an expression
// over an index row whose other columns are the caller's), else as
// columns of the reader's rows.
void rpc_send_eval(char *frame, RpcPipe *p, Eval *e, bool eval_outer);
Eval *rpc_read_eval(RpcPipe *p);
