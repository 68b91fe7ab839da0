// Job-queue calls to the scheduling master (job_rfc.h).
#include "catalog/job/job_rfc.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "catalog/job/job_cata.h"
#include "catalog/job/job_queue.h"
#include "cluster/call/rfc.h"

namespace {

// Writes the two ids that the receivers read first, then lets `fill` append the call's own fields.
// Nothing in the payload names a field, so sender and receiver must keep the same order and
// widths.
template <class Fill>
void job_call(uint16_t node, int code, int32_t db, int32_t job_id, Fill fill) {
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    msg_put_i4(w, db);
    msg_put_i4(w, job_id);
    fill(w);
  }));
}

// Called last in each receiver, so the sender gets its empty answer only after the queue operation
// has returned; an error raised earlier skips it.
void answer(MsgRfc *req) {
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_add_job(MsgRfc *req) {
  // Declarators are evaluated left to right, so the database id is taken off the message before
  // the job id.
  int32_t db = msg_get_i4(req), job = msg_get_i4(req);
  on_job_created(db, job);
  answer(req);
}

void _rfc_sched_queue_remove_job(MsgRfc *req) {
  int32_t db = msg_get_i4(req), job = msg_get_i4(req);
  sched_queue_remove_job(db, job);
  answer(req);
}

void _rfc_sched_queue_set_job_begin_t(MsgRfc *req) {
  int32_t db = msg_get_i4(req), job = msg_get_i4(req);
  sched_queue_set_job_begin_t(db, job, msg_get_i8(req));
  answer(req);
}

void _rfc_sched_queue_set_job_end_t(MsgRfc *req) {
  int32_t db = msg_get_i4(req), job = msg_get_i4(req);
  sched_queue_set_job_end_t(db, job, msg_get_i8(req));
  answer(req);
}

void _rfc_sched_queue_set_job_sched_str(MsgRfc *req) {
  int32_t db = msg_get_i4(req), job = msg_get_i4(req);
  int32_t n = msg_get_i4(req);
  // The count comes from the peer: bounded before it sizes anything.
  if (n < 0 || n > JOB_RFC_TEXT_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  // `n` counts the closing zero: "FREQ=DAILY;" has 11 characters and arrives as 12 bytes.
  std::string text((size_t)n, '\0');
  if (n > 0) {
    msg_get_any(req, text.data(), (uint32_t)n);
    if (text[(size_t)n - 1] != '\0') zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  }
  // A count of 0 stands for a null pointer, while an empty text arrives as 1 byte, so the two stay
  // distinct across the call.
  sched_queue_set_job_sched_str(db, job, n > 0 ? text.c_str() : nullptr);
  answer(req);
}

void _rfc_sched_queue_set_job_auto_drop(MsgRfc *req) {
  int32_t db = msg_get_i4(req), job = msg_get_i4(req);
  sched_queue_set_job_auto_drop(db, job, msg_get_bool(req));
  answer(req);
}

}  // namespace

void rfc_add_job(uint16_t node, int32_t db, int32_t job_id) {
  job_call(node, RFC_ADD_JOB, db, job_id, [](MsgBuff **) {});
}

void rfc_sched_queue_remove_job(uint16_t node, int32_t db, int32_t job_id) {
  job_call(node, RFC_SCHED_REMOVE_JOB, db, job_id, [](MsgBuff **) {});
}

void rfc_sched_queue_set_job_begin_t(uint16_t node, int32_t db, int32_t job_id, int64_t begin) {
  // The DATETIME travels unconverted; the queue operation on the receiving node turns it into
  // seconds.
  job_call(node, RFC_SCHED_SET_BEGIN_T, db, job_id, [&](MsgBuff **w) { msg_put_i8(w, begin); });
}

void rfc_sched_queue_set_job_end_t(uint16_t node, int32_t db, int32_t job_id, int64_t end) {
  job_call(node, RFC_SCHED_SET_END_T, db, job_id, [&](MsgBuff **w) { msg_put_i8(w, end); });
}

void rfc_sched_queue_set_job_sched_str(uint16_t node, int32_t db, int32_t job_id, const char *text) {
  // Checked against the receiver's own limit and with the same error, so a text that is too long
  // fails here without a call being made.
  size_t len = text ? strlen(text) + 1 : 0;
  if (len > (size_t)JOB_RFC_TEXT_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  job_call(node, RFC_SCHED_SET_SCHED_STR, db, job_id, [&](MsgBuff **w) {
    msg_put_i4(w, (int32_t)len);
    if (len) msg_put_any(w, text, (uint32_t)len);
  });
}

void rfc_sched_queue_set_job_auto_drop(uint16_t node, int32_t db, int32_t job_id, bool flag) {
  job_call(node, RFC_SCHED_SET_AUTO_DROP, db, job_id, [&](MsgBuff **w) { msg_put_bool(w, flag); });
}

// Each code must name the receiver that matches its sender above, since the payload layouts differ
// and only the code tells them apart.
void init_job_rfc() {
  set_rfc_fn(RFC_ADD_JOB, _rfc_add_job);
  set_rfc_fn(RFC_SCHED_REMOVE_JOB, _rfc_sched_queue_remove_job);
  set_rfc_fn(RFC_SCHED_SET_BEGIN_T, _rfc_sched_queue_set_job_begin_t);
  set_rfc_fn(RFC_SCHED_SET_END_T, _rfc_sched_queue_set_job_end_t);
  set_rfc_fn(RFC_SCHED_SET_SCHED_STR, _rfc_sched_queue_set_job_sched_str);
  set_rfc_fn(RFC_SCHED_SET_AUTO_DROP, _rfc_sched_queue_set_job_auto_drop);
}
