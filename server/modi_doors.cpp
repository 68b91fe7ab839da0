// The modify log's entries that the layers below reach by name or door:
// the five built-ins of the routine table (the table is pl/'s, below the
// modify log, so their rows are answered here), and the clean-up of a
// dropped database.
#include "server/modi_doors.h"

#include <strings.h>

#include "catalog/sysdb/db_drop.h"
#include "pl/builtins/bldin_func.h"
#include "tools/modi/modi_poll.h"
#include "tools/modi/modi_source.h"

namespace {

BldinFunc (*g_pl_find)(const char *) = nullptr;

BldinFunc find_with_modi(const char *name) {
  static const struct {
    const char *name;
    BldinFunc fn;
  } rows[] = {
      {"BLDIN_CREATE_MODIFY_SOURCE", bldin_create_modify_source_impl},
      {"BLDIN_DROP_MODIFY_SOURCE", bldin_drop_modify_source_impl},
      {"BLDIN_CREATE_SUBSCRIBER", bldin_create_subscriber_impl},
      {"BLDIN_DROP_SUBSCRIBER", bldin_drop_subscriber_impl},
      {"BLDIN_POLL_MODIFY_DATA", bldin_poll_modify_data_impl},
  };
  BldinFunc f = g_pl_find(name);
  if (!f || !name) return f;
  for (const auto &r : rows)
    if (strcasecmp(r.name, name) == 0) return r.fn;
  return f;
}

}  // namespace

void fill_modi_doors() {
  if (!g_pl_find) {
    g_pl_find = find_buildin_func;
    find_buildin_func = find_with_modi;
  }
  install_modi_poll_hooks();
  DbDropIf d{};
  d.drop_all_modify_info = drop_all_modify_info;
  set_db_drop_if(d);
}
