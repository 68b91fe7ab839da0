// The operator and method lists sent to a client (registry.h), in sorted
// order, framed as list_reply.h describes.
#include <string>

#include "types/int_type.h"
#include "types/list_reply.h"
#include "types/registry.h"
#include "types/zm_var.h"

void send_operator_info(DBC *sess) {
  static const ReplyCol cols[] = {{"NAME", TID_CHAR, 32},
                                  {"RET_TYPE", TID_CHAR, 32},
                                  {"L_OPERAND_TYPE", TID_CHAR, 32},
                                  {"R_OPERAND_TYPE", TID_CHAR, 32},
                                  {"IS_SYS", TID_BOOL, -1}};
  reply_head(sess, cols, 5);
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) {
    const Operator *o = buildin_ops[i];
    reply_row(sess);
    reply_text(sess, o->text);
    reply_text(sess, o->result_name);
    reply_text(sess, o->left_name);
    reply_text(sess, o->right_name);
    reply_text(sess, "T");
    if (!reply_go_on(sess, i + 1)) return;
  }
}

// Parameter type names joined by ","; a name is appended only while the
// joined text plus the name and 2 stays within 127 bytes.
static std::string joined_params(const Method *m) {
  std::string s;
  for (const MethodParam *p = m->params; p; p = p->next) {
    size_t n = std::char_traits<char>::length(p->type_name);
    if (s.size() + n + 2 > 127) continue;
    if (!s.empty()) s += ',';
    s += p->type_name;
  }
  return s;
}

void send_method_info(DBC *sess) {
  static const ReplyCol cols[] = {{"NAME", TID_CHAR, 32},
                                  {"RET_TYPE", TID_CHAR, 32},
                                  {"PARAM_NUM", TID_I4, -1},
                                  {"PARAMS", TID_CHAR, 128},
                                  {"IS_SYS", TID_BOOL, -1}};
  reply_head(sess, cols, 5);
  for (int i = 0; i < BUILDIN_MTHD_NUM; ++i) {
    const Method *m = buildin_mthds[i];
    reply_row(sess);
    reply_text(sess, m->name);
    reply_text(sess, m->result_name);
    ZMVar num = {};
    var_set_scalar<int32_t>(&num, m->param_num);
    int_output(&num, sess);
    reply_text(sess, joined_params(m).c_str());
    reply_text(sess, "T");
    if (!reply_go_on(sess, i + 1)) return;
  }
}
