// The expression evaluator: compute_expr evaluates one compiled
// expression (eval.h) for the row published in the thread's row context
// (exec/exec_thd.h) into a caller's cell. One dispatch on the node kind,
// recursive over the operands.
//
// Results written into `res`:
//   NULL                 not-NULL flag cleared, length 0, data word 0
//   <= 8 bytes           copied into the data word
//   > 8 bytes of a row   referenced where they lie (valid while the row
//   image or constant    image, constant or record is)
//   a copy of a cell     length and data word copied, owns-object bit of
//                        `res` cleared: a reference, not a copy
//   routine results      written by the routine, possibly into res's buffer
// Truth values: BOOLEAN of length 1, byte 1 TRUE, 0 FALSE. Inside the
// evaluator UNKNOWN is byte -1 and a NULL operand of AND, OR and NOT is
// UNKNOWN; an UNKNOWN leaving compute_expr is NULL, so a filter (byte
// above 0 passes, see var_is_true) drops it and IS NULL finds it.
//
// Errors: 533, 534, 75 for parameters; 245 where a door is closed
// (exec_doors.h); whatever conversions, operators and functions raise.
// Temporaries left by an error belong to the current memory context.
// Concurrency: no state of its own; nodes are shared read-only.
#pragma once

#include <cstdint>

struct Eval;
struct EvParam;
struct EvVIn;
struct ZMVar;

// `frame` may be null only for nodes that read no operator state.
void compute_expr(Eval *node, ZMVar *res, char *frame);
// compute_expr over `n` targets into cells[0..n-1], in order; plain
// column references read the published row's head once, not per column.
void compute_targets(Eval *const *tgts, int32_t n, ZMVar *cells, char *frame);
void compute_expr_vin(EvVIn *node, ZMVar *res, char *frame);
void get_param_data(EvParam *node, ZMVar *res);

// Row images (SRow). Column i of an image of n columns: NULL when bit
// (i mod 8) of bitmap byte i/8 is set; offsets of 1 byte, or 2 (big-endian)
// when the wide bit is set; entry 0 the data length, entry k the start of
// column k. A column at or beyond n has length 0.
int nth_field_len(const uint8_t *srow, int i);
const uint8_t *get_nth_field(const uint8_t *srow, int i);
// Loads column i into `v`: NULL (a column beyond the image too), a value
// of up to 8 bytes inline, a longer one referenced in place.
void load_nth_field(const uint8_t *srow, int i, ZMVar *v);
// Copies 1 to 8 bytes; any other length copies nothing.
void smemcpy(void *dst, const void *src, int len);
