// The type list sent to a client (send_datatype_info, ttype.h): one row per
// system type in id order with its name, its id twice and whether it is a
// system type (id below 47), framed as list_reply.h describes.
#include "types/bool_type.h"
#include "types/int_type.h"
#include "types/list_reply.h"
#include "types/ttype.h"
#include "types/zm_var.h"

void send_datatype_info(DBC *sess) {
  static const ReplyCol cols[] = {{"DOMAIN_NAME", TID_CHAR, 32},
                                  {"TYPE_UID", TID_I4, -1},
                                  {"TYPE_ID", TID_I4, -1},
                                  {"IS_SYS", TID_BOOL, -1}};
  reply_head(sess, cols, 4);
  int rows = 0;
  for (TType *t : sys_dtypes) {
    if (!t) continue;
    reply_row(sess);
    reply_text(sess, t->name);
    ZMVar id = {}, sys = {};
    var_set_scalar<int32_t>(&id, t->type_id);
    int_output(&id, sess);
    int_output(&id, sess);
    var_set_bool(&sys, t->type_id < 47 ? 1 : 0);
    bool_output(&sys, sess);
    if (!reply_go_on(sess, ++rows)) return;
  }
}
