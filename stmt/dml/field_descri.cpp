// Result-set descriptions and rows (field_descri.h).
#include "stmt/dml/field_descri.h"

#include "base/err.h"
#include "base/thd.h"
#include "sql/plan/plan_node.h"
#include "types/list_reply.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

// Changes the announced type alone; the values are sent by send_value, which does not consult this
// mapping.
int32_t described_type(int32_t type) {
  return type == TID_OBJECT || type == TID_VARRAY || type == TID_NTABLE ? TID_CHAR : type;
}

// The high 16 bits are the precision: 0x000A0002 is 10 with scale 2 and passes unchanged, while
// 0x00270000 is 39 and becomes the default. Other types keep their word as it is.
int32_t described_prec(int32_t type, int32_t prec) {
  if (type == TID_NUM && (prec < 0 || (prec >> 16) > 38)) return NUMERIC_DEFAULT_PREC;
  return prec;
}

// An output routine is tried first and takes over the whole value, NULL included, so it must write
// its own length framing.
void send_value(DBC *sess, const Target &t, ZMVar *v) {
  if (t.out_func) {
    t.out_func(v, sess);
    return;
  }
  if (var_is_null(v)) {
    NetSendI4(sess, 0);
    return;
  }
  sess_send_value(sess, var_ptr(v), (int)var_len(v));
}

}  // namespace

void send_field_descri(Target *targets, int n) {
  DBC *sess = curr_thd->dbc;
  sess_send(sess, "A", 1);
  NetSendI4(sess, n);
  for (int i = 0; i < n; ++i) {
    const Target &t = targets[i];
    reply_text(sess, t.name ? t.name : "");
    NetSendI4(sess, described_type(t.type_id));
    NetSendI4(sess, described_prec(t.type_id, t.prec));
    NetSendI4(sess, t.flags);
  }
}

namespace {

// `i` lives outside the try so the handler knows where sending stopped: with n = 5 and a failure
// at column 2, zeros go out for columns 2, 3 and 4. A second error while sending them is dropped,
// and the final throw passes on the first one.
void send_row_values(DBC *sess, Target *targets, ZMVar *cells, int n) {
  int i = 0;
  try {
    for (; i < n; ++i) send_value(sess, targets[i], &cells[i]);
  } catch (ZMEx &) {
    // The column that failed and those after it, as empty values.
    try {
      for (; i < n; ++i) NetSendI4(sess, 0);
    } catch (ZMEx &) {
    }
    throw;
  }
}

}  // namespace

void send_result_row(DBC *sess, Target *targets, ZMVar *cells, int n) {
  sess_send(sess, "R", 1);
  send_row_values(sess, targets, cells, n);
}

void send_snap_field_descri(Target *targets, int n) {
  DBC *sess = curr_thd->dbc;
  sess_send(sess, "A", 1);
  // The extra column is counted here, and send_snap_row must send its value first in each row, or
  // the client would assign cells to the wrong columns.
  NetSendI4(sess, n + 1);
  reply_text(sess, "#F");
  NetSendI4(sess, TID_CHAR);
  NetSendI4(sess, 1);
  NetSendI4(sess, 0);
  for (int i = 0; i < n; ++i) {
    const Target &t = targets[i];
    reply_text(sess, t.name ? t.name : "");
    NetSendI4(sess, t.type_id);
    NetSendI4(sess, t.prec);
    NetSendI4(sess, t.flags);
  }
}

void send_snap_row(DBC *sess, Target *targets, ZMVar *cells, int n, bool deleted) {
  sess_send(sess, "R", 1);
  // The length is 2 because the sign's terminating zero byte is sent as part of the value.
  NetSendI4(sess, 2);
  sess_send(sess, deleted ? "-\0" : "+\0", 2);
  send_row_values(sess, targets, cells, n);
}
