// The database-id counter across nodes: the receiver of call 14, which
// hands out an id on the acting master, and the catalog core's door to the
// sender (cata_if.h).
#include "catalog/core/id_rfc.h"

#include "catalog/core/cata_if.h"
#include "catalog/core/id_mgr.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/store_rfc.h"

namespace {

void _rfc_alloc_db_id(MsgRfc *req) {
  uint32_t id = alloc_db_id();
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_ui4(w, id); });
}

uint32_t send_alloc_db_id(int node) { return rfc_alloc_db_id((uint16_t)node); }

}  // namespace

void init_id_rfc() {
  set_rfc_fn(RFC_ALLOC_DB_ID, _rfc_alloc_db_id);
  CataIf c{};
  c.rfc_alloc_db_id = send_alloc_db_id;
  set_cata_if(c);
}
