// The fault handler and fault catch points; see thd_fault.h.
//
// Inside the handler only async-signal-safe calls are made until the jump:
// the trace is written with open/write/close and the back-trace functions
// (primed once outside a handler so that they load nothing), the time is
// converted without the C library's time-zone lock. Process-ending kinds
// write their event line from the handler: the process ends right after,
// or by a timer when that write cannot finish (arm_ending_timer).
#include "runtime/thd_fault.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"

namespace {

pthread_once_t prime_once = PTHREAD_ONCE_INIT;

void prime_backtrace() {
  void *frame[2];
  backtrace(frame, 2);
}

void put(int fd, const char *s) { (void)!write(fd, s, strlen(s)); }

// Appends n as at least `width` decimal digits.
char *put_num(char *p, long n, int width) {
  char tmp[24];
  int len = 0;
  bool neg = n < 0;
  unsigned long u = neg ? 0ul - (unsigned long)n : (unsigned long)n;
  do {
    tmp[len++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  while (len < width) tmp[len++] = '0';
  if (neg) *p++ = '-';
  while (len) *p++ = tmp[--len];
  return p;
}

// "End of stack trace(%04d-%02d-%02d %02d:%02d:%02d) \r\n\r\n" of local
// server time, by the civil-from-days rule.
void put_end_line(int fd) {
  long secs = (long)time(nullptr) + g_sys_timez;
  long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long day = doy - (153 * mp + 2) / 5 + 1;
  long month = mp < 10 ? mp + 3 : mp - 9;
  long year = yoe + era * 400 + (month <= 2);
  char buf[96], *p = buf;
  const char *head = "End of stack trace(";
  memcpy(p, head, strlen(head));
  p += strlen(head);
  p = put_num(p, year, 4);
  *p++ = '-';
  p = put_num(p, month, 2);
  *p++ = '-';
  p = put_num(p, day, 2);
  *p++ = ' ';
  p = put_num(p, rem / 3600, 2);
  *p++ = ':';
  p = put_num(p, rem / 60 % 60, 2);
  *p++ = ':';
  p = put_num(p, rem % 60, 2);
  memcpy(p, ") \r\n\r\n", 6);
  p += 6;
  (void)!write(fd, buf, (size_t)(p - buf));
}

void write_trace() {
  int fd = open("exception_stack.trc", O_WRONLY | O_CREAT | O_APPEND, 0660);
  if (fd < 0) return;
  void *frame[32];
  int n = backtrace(frame, 32);
  backtrace_symbols_fd(frame, n, fd);
  put(fd, "program build time ");
  put(fd, ZAMO_BUILD_TEXT);
  put(fd, "\r\n");
  put_end_line(fd);
  close(fd);
}

const char *ending_text(int kind) {
  switch (kind) {
    case THD_TCP_LISTEN: return "Net Listener error.";
    case THD_NET_MANAGE: return "Net manage thread error.";
    case THD_BUFF_MAINT: return "Buffer manage thread error.";
    case THD_WRITE_BACK: return "Disk writer thread error.";
    case THD_XLOG_WRITE: return "Redo Log writer thread error.";
    default: return nullptr;
  }
}

void fault_event(int kind, char *text, size_t size) {
  if (kind == THD_TASK)
    snprintf(text, size, "Task thread error.");
  else
    snprintf(text, size, "Exception (Thread type:%d)", kind);
  reg_sys_event("EXCEPTION", nullptr, nullptr, "%s", text);
}

// The process is about to end from inside the handler. Logging there
// takes locks and allocates; when the fault struck while this thread held
// one of them (the allocator's, after heap damage) or the log write blocks,
// the process would hang with a dead thread and the watchdog would never
// start a new server. A timer ends it with the same status instead.
constexpr unsigned ENDING_LOG_SECS = 5;

void on_ending_timer(int) { _exit(1); }

void arm_ending_timer() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_ending_timer;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(ENDING_LOG_SECS);
}

// No catch point: the error is logged, not thrown, and the process ends.
[[noreturn]] void end_unguarded(Thd *thd, int sig) {
  arm_ending_timer();
  char text[64];
  int no = ERR_SEGV;
  if (sig == SIGILL) {
    no = ERR_ILL;
  } else {
    fault_event(thd->kind, text, sizeof text);
  }
  reg_err_log(SYSEX, no, err_info_tab[no].code, err_info_tab[no].msg);
  _exit(1);
}

void on_fault_signal(int sig, siginfo_t *info, void *ctx) {
  // Sent with kill or raise: no instruction of this thread faulted, and
  // nothing can be unwound from an arbitrary point.
  if (info && info->si_code <= 0) return;
  exception_handle(sig, ctx ? &static_cast<ucontext_t *>(ctx)->uc_sigmask : nullptr);
}

}  // namespace

void set_signal_handler() {
  pthread_once(&prime_once, prime_backtrace);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGSEGV);
  sigaddset(&set, SIGFPE);
  sigaddset(&set, SIGILL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (core_dump) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_fault_signal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

void exception_handle(int sig, const sigset_t *mask_before) {
  write_trace();
  Thd *thd = curr_thd;
  if (!thd) _exit(1);
  const char *ending = sig == SIGILL ? nullptr : ending_text(thd->kind);
  if (ending) {
    arm_ending_timer();
    reg_sys_event("EXCEPTION", nullptr, nullptr, "%s", ending);
    _exit(1);
  }
  FaultPoint *fp = thd->fault_top;
  if (!fp) end_unguarded(thd, sig);
  fp->sig = sig;
  // The guard saved no signal mask (saving it costs a system call on every
  // guarded request): the mask of the handler is in force here and must
  // not outlive the jump, or the thread's next fault kills the process. It
  // can block more than the fault signal (a sanitizer's handler blocks
  // every signal), so the mask the fault interrupted is put back, which a
  // thread or process started later from this one inherits.
  sigset_t set;
  if (mask_before) {
    set = *mask_before;
    for (int s : {SIGSEGV, SIGFPE, SIGILL}) sigdelset(&set, s);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
  } else {
    sigemptyset(&set);
    for (int s : {SIGSEGV, SIGFPE, SIGILL}) sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  siglongjmp(fp->env, 1);
}

void run_fault_guarded(void (*fn)(void *arg), void *arg) {
  Thd *const thd = curr_thd;
  if (!thd) {
    fn(arg);
    return;
  }
  FaultPoint fp;
  fp.prev = thd->fault_top;
  fp.sig = 0;
  if (sigsetjmp(fp.env, 0) != 0) {
    // Back from the handler: fn's frames are gone; the handler unblocked
    // the fault signals before the jump.
    thd->fault_top = fp.prev;
    if (fp.sig == SIGILL) zm_raise(SYSEX, ERR_ILL);
    char text[64];
    fault_event(thd->kind, text, sizeof text);
    zm_raise(SYSEX, ERR_SEGV, text);
  }
  thd->fault_top = &fp;
  try {
    fn(arg);
  } catch (...) {
    thd->fault_top = fp.prev;
    throw;
  }
  thd->fault_top = fp.prev;
}
