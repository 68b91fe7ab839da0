/*
 * Refuses a language C routine, in any letter case, by raising from the check itself, so a caller
 * that gets control back may go on.
 */
#include "pl/ddl/ext_lang.h"

#include <strings.h>

#include "base/err.h"
#include "base/thd.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"

namespace {
constexpr int32_t kSysdbaUserId = 1;
}  // namespace

void check_ext_lang(const ProcDef *def) {
  if (def == nullptr || def->language == nullptr || strcasecmp(def->language, "C") != 0) return;
  const int32_t user = curr_thd->user_id;
  // Negative ids pass as internal sessions.
  if (user < 0 || user == kSysdbaUserId) return;
  zm_raise(ERROR, ERR_NO_AUTH);
}

void check_ext_lang_list(const List *routines) {
  for (const List *l = routines; l; l = l->next)
    if (is_a((Node *)lfirst(l), T_ProcDef)) check_ext_lang((const ProcDef *)lfirst(l));
}
