// The session's record of locators sent (sess_lobs.h).
#include "net/sess_lobs.h"

#include <unordered_set>
#include <vector>

#include "net/dbc.h"
#include "storage/trans_ctl.h"

namespace {

// Remembers which locator ids a session was sent under its active transaction. A set answers
// lookups, and a ring of the same ids gives the order in which they are forgotten. The first send
// creates the record, a send under another tid empties it, and readers treat it as empty when its
// tid is not the live one.
struct SessLobIds {
  uint64_t tid = 0;                // the transaction that sent them
  std::unordered_set<int64_t> ids;
  std::vector<int64_t> order;      // oldest at `next` once full
  size_t next = 0;
};

uint64_t live_tid(const DBC *s) { return s->trans && s->trans->active ? s->trans->tid : 0; }

SessLobIds *ids_of(const DBC *s) { return static_cast<SessLobIds *>(s->lob_ids); }

bool current(const DBC *s, const SessLobIds *r) {
  uint64_t tid = live_tid(s);
  return r && tid != 0 && r->tid == tid;
}

}  // namespace

void sess_lobs_sent(DBC *s, int64_t id) {
  uint64_t tid = live_tid(s);
  if (s->has_ip != HAS_IP_TCP || tid == 0) return;
  SessLobIds *r = ids_of(s);
  if (!r) {
    r = new SessLobIds;
    s->lob_ids = r;
  }
  if (r->tid != tid) {
    r->ids.clear();
    r->order.clear();
    r->next = 0;
    r->tid = tid;
  }
  if (!r->ids.insert(id).second) return;
  if (r->order.size() < SESS_LOB_IDS_MAX) {
    r->order.push_back(id);
    return;
  }
  // With 4096 ids kept and next at 0, a new id evicts order[0], takes its slot and moves next to
  // 1; after slot 4095 next wraps to 0.
  r->ids.erase(r->order[r->next]);
  r->order[r->next] = id;
  r->next = (r->next + 1) % SESS_LOB_IDS_MAX;
}

bool sess_lobs_known(DBC *s, int64_t id) {
  const SessLobIds *r = ids_of(s);
  return current(s, r) && r->ids.count(id) != 0;
}

size_t sess_lobs_count(DBC *s) {
  const SessLobIds *r = ids_of(s);
  return current(s, r) ? r->ids.size() : 0;
}

void sess_lobs_end_request(DBC *s) {
  if (s->lob_ids && !current(s, ids_of(s))) sess_lobs_free(s);
}

void sess_lobs_free(DBC *s) {
  delete ids_of(s);
  s->lob_ids = nullptr;
}
