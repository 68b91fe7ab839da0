// The process-wide Turing cipher: TuringKey, TuringIV and TuringGen on one
// shared context, behaving as turing_key, turing_IV and turing_gen do on
// it. The mutex keeps two callers from tearing the context apart; it does
// not make a key/IV/generate sequence atomic, so a caller that needs its
// own stream keeps a TuringCtx of its own (every user in the server does).
#include "base/mutex.h"
#include "text/turing.h"

namespace {

struct GlobalTuring {
  Mutex mu = {PTHREAD_MUTEX_INITIALIZER};
  TuringCtx ctx GUARDED_BY(mu) = {};
};

GlobalTuring g_turing;

}  // namespace

void TuringKey(const uint8_t *key, int length) {
  MutexLock g(g_turing.mu);
  turing_key(&g_turing.ctx, key, length);
}

void TuringIV(const uint8_t *iv, int length) {
  MutexLock g(g_turing.mu);
  turing_IV(&g_turing.ctx, iv, length);
}

int TuringGen(uint8_t *out) {
  MutexLock g(g_turing.mu);
  return turing_gen(&g_turing.ctx, out);
}
