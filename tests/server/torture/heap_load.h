// The torture node's heap-row load, switched on from the environment:
//
//   ZAMO_TORTURE_HEAP   threads changing heap rows (default -1: off; 0:
//                       the verify below only)
//
// Thread t keeps HEAP_KEYS numbered rows in heap stores of its own (global
// number HEAP_TAG + t; a new one when the current one is full, rows of an
// older one are deleted when next touched and come back in the new one).
// Transaction seq s (round * ACK_ROUND_SEQS + n) changes the keys
// heap_keys(s): a missing row is inserted; a present one is deleted,
// updated in place (its seq column only) or replaced (a new payload whose
// length, from tens of bytes to more than a block, is fixed by the
// `lseq` that chose it). One transaction in five writes doomed values
// (HEAP_DOOMED set in the seq column) and rolls back. A holder thread
// (number HEAP_HOLDER) commits a few rows, then keeps a transaction that
// updates, deletes and inserts doomed rows open until the work stops.
//
// Row of key k, written by seq s with payload chosen by lseq:
//   0 "HROW" u32 t u32 k (12 bytes)   1 u64 s   2 payload (heap_payload)
//   3 u64 lseq                        4 NULL when lseq is odd, else "n<k>"
//
// Lines (once the commit is durable; none contains "ACK "):
//   HROW L <t> <k> <s> <lseq> <store> <pos>   row k is written by s
//                                             (pos: block << 16 | slot)
//   HROW D <t> <k> <s>                        row k deleted by s
//   HROW X <t> <k> <s>                        a delete about to commit
//                                             (printed before the commit)
// HeapBook keeps the last of each, so the book stays small.
//
// The verify, before the load starts, reads every row slot of every heap
// store of the load through the version readers, at READ COMMITTED and at
// a snapshot level (both must agree), and checks: no doomed value is
// visible (nor in a live row's current image); a key is visible at most
// once and with exactly the bytes its seq and lseq give; every booked row
// is visible at its position with its seq or a later one; a booked delete
// stays deleted unless a later seq wrote the key again; a row that is gone
// had a delete intent. Changes above the book (their lines lost with the
// kill) must be whole: every key of such a seq shows that seq or a later
// one, or is gone. Those are booked by lines printed here. Prints
// "HEAP VERIFY FAIL <what>" per finding, "HEAP VERIFY PASSED ..." when none
// (not "VERIFY OK": the test reads that as the node verify's),
// and "HEAP VERIFY DONE" last. Block checksums are the node's verify's.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace torture {

inline constexpr uint32_t HEAP_TAG = 0x48000000u;
inline constexpr int HEAP_KEYS = 40;
inline constexpr int HEAP_HOLDER = 100;
inline constexpr uint64_t HEAP_DOOMED = 1ull << 63;

// The heap lines of a text (complete lines only), the last per key: the
// state (L or D) with the largest seq, and the delete intent with the
// largest seq when it is above that state's.
class HeapBook {
 public:
  struct State {
    char what = 0;   // 'L' or 'D'
    uint64_t seq = 0;
    uint64_t lseq = 0;
    uint32_t store = 0;
    int64_t pos = 0;
  };

  void add(const std::string &text) {
    // From match to match; a match without its newline is a torn line.
    for (size_t at = 0, nl; (at = text.find("HROW ", at)) != std::string::npos; at = nl + 1) {
      if ((nl = text.find('\n', at)) == std::string::npos) break;
      std::string line = text.substr(at, nl - at);
      char what = 0;
      int t = 0, k = 0;
      State s;
      int got = sscanf(line.c_str(), "HROW %c %d %d %" SCNu64 " %" SCNu64 " %" SCNu32 " %" SCNd64, &what, &t, &k,
                       &s.seq, &s.lseq, &s.store, &s.pos);
      s.what = what;
      if (what == 'X' && got >= 4) {
        uint64_t &x = intent_[{t, k}];
        if (s.seq > x) x = s.seq;
      } else if ((what == 'L' && got == 7) || (what == 'D' && got >= 4)) {
        State &cur = state_[{t, k}];
        if (s.seq >= cur.seq) cur = s;
      }
    }
  }
  void clear() {
    state_.clear();
    intent_.clear();
  }
  std::string text() const {
    std::string out;
    char buf[160];
    for (const auto &[tk, s] : state_) {
      if (s.what == 'L')
        snprintf(buf, sizeof buf, "HROW L %d %d %" PRIu64 " %" PRIu64 " %" PRIu32 " %" PRId64 "\n", tk.first,
                 tk.second, s.seq, s.lseq, s.store, s.pos);
      else
        snprintf(buf, sizeof buf, "HROW D %d %d %" PRIu64 "\n", tk.first, tk.second, s.seq);
      out += buf;
    }
    for (const auto &[tk, x] : intent_) {
      auto it = state_.find(tk);
      if (it != state_.end() && it->second.seq >= x) continue;
      snprintf(buf, sizeof buf, "HROW X %d %d %" PRIu64 "\n", tk.first, tk.second, x);
      out += buf;
    }
    return out;
  }
  const std::map<std::pair<int, int>, State> &states() const { return state_; }
  uint64_t intent(int t, int k) const {
    auto it = intent_.find({t, k});
    return it == intent_.end() ? 0 : it->second;
  }

 private:
  std::map<std::pair<int, int>, State> state_;
  std::map<std::pair<int, int>, uint64_t> intent_;
};

// Verifies (when the load is on), then starts the load threads and
// returns. Runs on a thread with a record (NodeThd); round: the node's.
void run_heap_load(uint64_t round);

}  // namespace torture
