// The bodies of pipe calls 32 (data write) and 33 (data read) on the
// major's node (see loblet.h): the request read piece by piece, each
// piece handed to the direct primitives.
#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "storage/lob/lob_int.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"

namespace {

template <typename T>
T lc_read(const LobPipeIO &io) {
  T v;
  io.read(io.arg, &v, (int)sizeof v);
  return v;
}

template <typename T>
void lc_send(const LobPipeIO &io, T v) {
  io.send(io.arg, &v, (int)sizeof v);
}

// The positions of a request: a count no section run can exceed.
std::vector<uint64_t> lc_positions(const LobPipeIO &io) {
  int32_t n = lc_read<int32_t>(io);
  if (n < 0 || n > 65536) zm_raise(ERROR, ERR_DATA_LEN);
  std::vector<uint64_t> p((size_t)n);
  if (n > 0) io.read(io.arg, p.data(), n * 8);
  return p;
}

// The request's store: a LOB store (847).
Store *lc_store(uint32_t no) {
  Store *s = get_store(no);
  lob_check_store(s);
  return s;
}

// Reads and drops len bytes the caller sent for nothing.
void lc_skip(const LobPipeIO &io, int64_t len) {
  std::vector<uint8_t> buf((size_t)std::min<int64_t>(len, 65536));
  while (len > 0) {
    int k = (int)std::min<int64_t>(len, (int64_t)buf.size());
    io.read(io.arg, buf.data(), k);
    len -= k;
  }
}

}  // namespace

void loblet_write_data(const LobPipeIO &io) {
  int32_t flags = lc_read<int32_t>(io) & ~LOB_NOT_LAST;
  uint32_t no = lc_read<uint32_t>(io);
  std::vector<uint64_t> p = lc_positions(io);
  int32_t len = lc_read<int32_t>(io);
  if (len < 0 || (int64_t)len > (int64_t)p.size() * lob_data_room()) zm_raise(ERROR, ERR_DATA_LEN);
  Store *s = lc_store(no);
  if (!lob_is_major(s)) {
    lc_skip(io, len);
    lc_send<int32_t>(io, LOB_NOT_MAJOR);
    lc_send<int32_t>(io, 0);
    return;
  }
  std::vector<uint8_t> piece((size_t)lob_data_room());
  int32_t written = 0;
  for (size_t i = 0; i < p.size() && written < len; ++i) {
    lob_check_pos(p[i], true);
    uint64_t at = i == 0 ? p[i] : lob_pos_base(p[i]);
    int k = std::min(lob_data_room() - lob_pos_off(at), len - written);
    io.read(io.arg, piece.data(), k);
    int w = 0;
    const bool last = written + k >= len || i + 1 == p.size();
    int r = loblet_write_data(s, &at, 1, piece.data(), k, &w, last ? flags : flags | LOB_NOT_LAST);
    if (r != 0) {
      // The store stopped being the major between pieces.
      lc_skip(io, len - written - k);
      lc_send<int32_t>(io, r);
      lc_send<int32_t>(io, written);
      return;
    }
    written += w;
  }
  lc_send<int32_t>(io, 0);
  lc_send<int32_t>(io, written);
  // The sync targets: the copies the last piece was sent to.
  StoThd *st = curr_thd ? curr_thd->sto : nullptr;
  int32_t n = st && st->sync_num > 0 && st->sync_num <= 2 ? st->sync_num : 0;
  lc_send<int32_t>(io, n);
  if (n) io.send(io.arg, st->sync_nodes, 4);
  lc_send<uint64_t>(io, st ? st->dup_node_mask : 0);
}

void loblet_read_data(const LobPipeIO &io) {
  uint32_t no = lc_read<uint32_t>(io);
  std::vector<uint64_t> p = lc_positions(io);
  int32_t len = lc_read<int32_t>(io);
  if (len < 0) zm_raise(ERROR, ERR_DATA_LEN);
  Store *s = get_store(no);
  if (!s) zm_raise(7, 847);
  std::vector<uint8_t> piece((size_t)lob_data_room());
  int32_t done = 0;
  for (size_t i = 0; i < p.size() && done < len; ++i) {
    uint64_t at = i == 0 ? p[i] : lob_pos_base(p[i]);
    lob_check_pos(at, true);
    int k = std::min(lob_data_room() - lob_pos_off(at), len - done);
    int got = loblet_read_data(s, &at, 1, piece.data(), k);
    if (got <= 0) break;
    lc_send<int16_t>(io, (int16_t)got);
    io.send(io.arg, piece.data(), got);
    done += got;
  }
  lc_send<int16_t>(io, 0);
}
