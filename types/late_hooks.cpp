// The hook groups of late_hooks.h: one atomic pointer per group, stored
// once by the owner at start-up and loaded with acquire by every caller, so
// a caller that sees the pointer sees the whole group behind it.
#include "types/late_hooks.h"

#include <atomic>

#include "runtime/sys_state.h"
#include "types/not_impl.h"

namespace {

// Keeps the table of installed hook groups and offers three ways to read it. The accessors that
// take `what` go through must, which raises for an absent group, so their callers may use the
// result untested. pl_hooks and cancel_hooks return null instead, and their callers have to test
// for it. The *_now functions never raise and return a copy of the group, with null slots when
// nothing is installed.
std::atomic<const SeqHooks *> g_seq{nullptr};
std::atomic<const BackupHooks *> g_backup{nullptr};
std::atomic<const AuthHooks *> g_auth{nullptr};
std::atomic<const SessVarHooks *> g_sess_var{nullptr};
std::atomic<const PlHooks *> g_pl{nullptr};
std::atomic<const CancelHooks *> g_cancel{nullptr};
std::atomic<const GuidHooks *> g_guid{nullptr};
std::atomic<const LabelHooks *> g_label{nullptr};

template <class T>
const T *must(const std::atomic<const T *> &slot, const char *what) {
  // The acquire load pairs with the release store in the setters: whoever sees the pointer also
  // sees the slots filled in before it was published.
  const T *h = slot.load(std::memory_order_acquire);
  if (!h) type_not_impl(what);
  return h;
}

}  // namespace

// Only the pointer is stored, so the group must stay alive and unchanged for as long as statements
// can call through it. This holds for all the setters below.
void set_seq_hooks(const SeqHooks *h) { g_seq.store(h, std::memory_order_release); }
void set_backup_hooks(const BackupHooks *h) { g_backup.store(h, std::memory_order_release); }
void set_auth_hooks(const AuthHooks *h) { g_auth.store(h, std::memory_order_release); }
void set_sess_var_hooks(const SessVarHooks *h) { g_sess_var.store(h, std::memory_order_release); }
void set_pl_hooks(const PlHooks *h) { g_pl.store(h, std::memory_order_release); }
void set_cancel_hooks(const CancelHooks *h) { g_cancel.store(h, std::memory_order_release); }
void set_guid_hooks(const GuidHooks *h) { g_guid.store(h, std::memory_order_release); }
void set_label_hooks(const LabelHooks *h) { g_label.store(h, std::memory_order_release); }

const SeqHooks *seq_hooks(const char *what) { return must(g_seq, what); }
const BackupHooks *backup_hooks(const char *what) { return must(g_backup, what); }
const AuthHooks *auth_hooks(const char *what) { return must(g_auth, what); }
const LabelHooks *label_hooks(const char *what) { return must(g_label, what); }
const SessVarHooks *sess_var_hooks(const char *what) { return must(g_sess_var, what); }
const GuidHooks *guid_hooks(const char *what) { return must(g_guid, what); }
const PlHooks *pl_hooks() { return g_pl.load(std::memory_order_acquire); }
const CancelHooks *cancel_hooks() { return g_cancel.load(std::memory_order_acquire); }

// Shutdown is tested first and needs no hook, so long waits end even when no canceller is
// installed. A missing group or an empty slot counts as not cancelled.
bool stmt_should_stop() {
  if (g_b_exiting.load()) return true;
  const CancelHooks *h = cancel_hooks();
  return h && h->stmt_cancelled && h->stmt_cancelled();
}

// Value-initialising the group makes each slot null, so a caller can test single slots without
// first testing for a group; the other *_now functions work the same way.
SeqHooks seq_hooks_now() {
  const SeqHooks *h = g_seq.load(std::memory_order_acquire);
  return h ? *h : SeqHooks{};
}

AuthHooks auth_hooks_now() {
  const AuthHooks *h = g_auth.load(std::memory_order_acquire);
  return h ? *h : AuthHooks{};
}

SessVarHooks sess_var_hooks_now() {
  const SessVarHooks *h = g_sess_var.load(std::memory_order_acquire);
  return h ? *h : SessVarHooks{};
}

CancelHooks cancel_hooks_now() {
  const CancelHooks *h = g_cancel.load(std::memory_order_acquire);
  return h ? *h : CancelHooks{};
}

LabelHooks label_hooks_now() {
  const LabelHooks *h = g_label.load(std::memory_order_acquire);
  return h ? *h : LabelHooks{};
}

BackupHooks backup_hooks_now() {
  const BackupHooks *h = g_backup.load(std::memory_order_acquire);
  return h ? *h : BackupHooks{};
}

GuidHooks guid_hooks_now() {
  const GuidHooks *h = g_guid.load(std::memory_order_acquire);
  return h ? *h : GuidHooks{};
}
