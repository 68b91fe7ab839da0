// Faults in server threads: a SIGSEGV, SIGFPE or SIGILL inside a task
// fails that task only (error 2, or 3 for SIGILL, at level 7), the worker
// releases what the task held and takes the next task; the trace file and
// the logs record it. Faults on the kinds that must not go on, on threads
// without a catch point or record, end the process with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/thd_fault.h"
#include "runtime/tsan_annot.h"
#include "tests/runtime/thd_env.h"

namespace {

int *volatile null_ptr = nullptr;
volatile int sink;
volatile int zero = 0;
volatile int minus_one = -1;
volatile int int_min = INT_MIN;

// These fault on purpose: the processor's signal is what the tests watch,
// so the undefined-behaviour sanitizer must not stop them first.
#define FAULTS __attribute__((noinline, no_sanitize("undefined")))
FAULTS void fault_null_write() { *null_ptr = 1; }
FAULTS void null_read() { sink = *null_ptr; }
FAULTS void div_zero() { sink = 5 / zero; }
FAULTS void min_div() { sink = int_min / minus_one; }
FAULTS void min_mod() { sink = int_min % minus_one; }
FAULTS void in_libc_strlen() { sink = (int)strlen((const char *)null_ptr); }
FAULTS void in_libc_memset() { memset(null_ptr, 1, 64); }
__attribute__((noinline)) void in_noexcept() noexcept { fault_null_write(); }
struct FaultyDtor {
  ~FaultyDtor() { fault_null_write(); }
};
__attribute__((noinline)) void in_destructor() { FaultyDtor d; }
__attribute__((noinline)) void in_catch_block() {
  try {
    throw 1;
  } catch (int) {
    null_read();
  }
}
__attribute__((noinline)) void illegal() { __builtin_trap(); }

struct FaultCase {
  const char *id;
  void (*fault)();
  int no;
};

const FaultCase fault_cases[] = {
    {"null write", fault_null_write, ERR_SEGV},
    {"null read", null_read, ERR_SEGV},
    {"division by zero", div_zero, ERR_SEGV},
    {"INT_MIN / -1", min_div, ERR_SEGV},
    {"INT_MIN % -1", min_mod, ERR_SEGV},
    {"inside strlen", in_libc_strlen, ERR_SEGV},
    {"inside memset", in_libc_memset, ERR_SEGV},
    {"inside a noexcept function", in_noexcept, ERR_SEGV},
    {"inside a destructor", in_destructor, ERR_SEGV},
    {"inside a catch block", in_catch_block, ERR_SEGV},
    {"illegal instruction", illegal, ERR_ILL},
};

void call_fault(void *arg) { ((const FaultCase *)arg)->fault(); }

struct Caught {
  int level = -1;
  int no = -1;
  int recorded = -1;
  bool blocked = true;        // a fault signal still blocked once caught
  bool mask_changed = true;   // the thread's mask other than before the fault
};

// A task that catches what its work raises, as the request handler does.
void run_guarded(const FaultCase &c, Caught &out) {
  // SIGTERM open and SIGUSR2 blocked before: the handler's own mask (under
  // a sanitizer every signal) must not outlive the jump in either way.
  sigset_t worker_mask, before;
  pthread_sigmask(SIG_BLOCK, nullptr, &worker_mask);
  sigemptyset(&before);
  sigaddset(&before, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &before, nullptr);
  sigemptyset(&before);
  sigaddset(&before, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &before, nullptr);
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  try {
    run_fault_guarded(call_fault, (void *)&c);
  } catch (ZMEx &e) {
    out.level = e.level;
    out.no = e.no;
    out.recorded = curr_thd->err_no;
    // Before any re-arming: the jump out of the handler must leave no fault
    // signal blocked, or the thread's next fault would end the process.
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    out.blocked = sigismember(&now, SIGSEGV) || sigismember(&now, SIGFPE) || sigismember(&now, SIGILL);
    out.mask_changed = false;
    for (int sig = 1; sig < SIGRTMIN; ++sig)
      if (sig != SIGSEGV && sig != SIGFPE && sig != SIGILL && sigismember(&now, sig) != sigismember(&before, sig))
        out.mask_changed = true;
    set_signal_handler();
  }
  pthread_sigmask(SIG_SETMASK, &worker_mask, nullptr);
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_task_pool();
    use_fn_tasks();
    init_err_mgr();
  }
  void TearDown() override { close_err_mgr(); }
  TempDir dir_;
};

bool run_task_and_wait(FnTask &t, uint32_t key = 0) {
  add_task(TEST_TASK, &t, 1, key);
  return wait_until([&] { return t.done.load(); });
}

// The directory of a death test: made by the parent and handed to the
// child (a fresh run of this program) through the environment.
class DeathDir {
 public:
  DeathDir() {
    if (::testing::internal::InDeathTestChild()) return;
    dir_.reset(new TempDir(false));
    setenv("ZAMO_DEATH_DIR", dir_->path().c_str(), 1);
  }
  std::string operator/(const std::string &rel) const { return dir_ ? *dir_ / rel : rel; }

 private:
  std::unique_ptr<TempDir> dir_;
};

// Child side: works in the parent's directory, without core files.
void in_dir() {
  const char *dir = getenv("ZAMO_DEATH_DIR");
  if (!dir || chdir(dir) != 0) _exit(99);
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  ensure_thd_mgr();
  init_err_mgr();
}

// in_dir, with the event log a pipe that is full and never read: a write
// to it blocks.
void in_dir_with_full_event_log() {
  const char *dir = getenv("ZAMO_DEATH_DIR");
  if (!dir || chdir(dir) != 0) _exit(99);
  mkdir("ZMLOG", 0770);
  if (mkfifo("ZMLOG/EVENT.LOG", 0660) != 0) _exit(98);
  in_dir();
  int fd = open("ZMLOG/EVENT.LOG", O_WRONLY | O_NONBLOCK);
  if (fd < 0) _exit(97);
  char block[4096] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  while (write(fd, block, 1) > 0) {
  }
}

void fault_body(Thd *) { fault_null_write(); }

size_t count_lines(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(FaultTest, Task_FaultFailsOnlyThatTaskAndWorkerGoesOn) {
  // Every worker but one is busy, so the same worker must survive each
  // fault to run the next case.
  Gate gate;
  gate.occupy(task_thds_num - 1);
  Thd *worker = nullptr;
  for (const FaultCase &c : fault_cases) {
    Caught caught;
    FnTask t;
    t.fn = [&] { run_guarded(c, caught); };
    ASSERT_TRUE(run_task_and_wait(t)) << c.id;
    EXPECT_EQ(caught.level, SYSEX) << c.id;
    EXPECT_EQ(caught.no, c.no) << c.id;
    EXPECT_EQ(caught.recorded, c.no) << c.id;
    EXPECT_FALSE(caught.blocked) << c.id;
    EXPECT_FALSE(caught.mask_changed) << c.id;
    if (!worker) worker = t.ran_on;
    EXPECT_EQ(t.ran_on, worker) << c.id << ": another worker ran it";
  }
  FnTask after;
  bool ran = false;
  after.fn = [&] { ran = true; };
  ASSERT_TRUE(run_task_and_wait(after));
  EXPECT_TRUE(ran);

  std::string trc = read_file(dir_ / "exception_stack.trc");
  EXPECT_EQ(count_lines(trc, "End of stack trace("), std::size(fault_cases)) << trc.substr(0, 2000);
  EXPECT_NE(trc.find("program build time "), std::string::npos);
  std::string ev = read_file(dir_ / "ZMLOG/EVENT.LOG");
  EXPECT_NE(ev.find("EXCEPTION"), std::string::npos) << ev;
  EXPECT_NE(ev.find("Task thread error."), std::string::npos) << ev;
  std::string err = read_file(dir_ / "ZMLOG/ERROR.LOG");
  EXPECT_NE(err.find("程序执行出现非法内存访问"), std::string::npos) << err;
  EXPECT_NE(err.find("程序执行出现非法指令"), std::string::npos) << err;
}

TEST_F(FaultTest, Task_UncaughtFaultReleasesLatchesAndHeldResources) {
  // Mend: the worker itself catches a fault the handler does not, and
  // releases the mutex and resources the dead task held.
  Gate gate;
  gate.occupy(task_thds_num - 1);
  static pthread_mutex_t latch = PTHREAD_MUTEX_INITIALIZER;
  static bool released;
  released = false;
  HeldRes res = {};
  res.release = [](HeldRes *) { released = true; };
  FnTask dying;
  dying.fn = [&] {
    Thd *thd = curr_thd;
    pthread_mutex_lock(&latch);
    thd->latches[thd->latch_num++] = {LATCH_MUTEX, &latch};
    add_held_res(thd, &res);
    fault_null_write();
  };
  add_task(TEST_TASK, &dying, 1, 0);
  FnTask next;
  int latch_num = -1;
  next.fn = [&] { latch_num = curr_thd->latch_num; };
  ASSERT_TRUE(run_task_and_wait(next));
  EXPECT_FALSE(dying.done) << "the faulting task cannot have finished";
  EXPECT_EQ(next.ran_on, dying.ran_on);
  EXPECT_EQ(latch_num, 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(pthread_mutex_trylock(&latch), 0) << "latch still held";
  pthread_mutex_unlock(&latch);
  EXPECT_EQ(next.ran_on->res_list.next, &next.ran_on->res_list);
}

TEST_F(FaultTest, Task_ManyFaultsOnAllWorkersAtOnce) {
  constexpr int N = 400;
  std::vector<std::unique_ptr<FnTask>> tasks;
  std::vector<Caught> caught(N);
  for (int i = 0; i < N; ++i) {
    tasks.emplace_back(new FnTask);
    const FaultCase &c = fault_cases[i % std::size(fault_cases)];
    tasks.back()->fn = [&, i, &c = c] { run_guarded(c, caught[i]); };
    add_task(TEST_TASK, tasks.back().get(), i % 3, (uint32_t)i);
  }
  ASSERT_TRUE(wait_until([&] {
    for (auto &t : tasks)
      if (!t->done) return false;
    return true;
  }));
  for (int i = 0; i < N; ++i)
    EXPECT_EQ(caught[i].no, fault_cases[i % std::size(fault_cases)].no) << "task " << i;
  EXPECT_TRUE(wait_until(pool_idle));
}

TEST_F(FaultTest, Signal_SentByKillIsIgnored) {
  set_signal_handler();
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) usleep(1000);
  });
  pthread_kill(t.native_handle(), SIGSEGV);
  pthread_kill(t.native_handle(), SIGFPE);
  usleep(20 * 1000);
  stop = true;
  t.join();
  SUCCEED();
}

TEST(FaultDeathTest, EndingKinds_ExitWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int kind;
    const char *event;
  } cases[] = {
      {THD_TCP_LISTEN, "Net Listener error."},
      {THD_NET_MANAGE, "Net manage thread error."},
      {THD_BUFF_MAINT, "Buffer manage thread error."},
      {THD_WRITE_BACK, "Disk writer thread error."},
      {THD_XLOG_WRITE, "Redo Log writer thread error."},
  };
  for (const Case &c : cases) {
    DeathDir dir;
    EXPECT_EXIT(
        {
          in_dir();
          set_thd_body(c.kind, fault_body);
          begin_thread(c.kind, 0, nullptr);
          sleep(20);
          _exit(0);
        },
        ::testing::ExitedWithCode(1), "")
        << c.event;
    std::string ev = read_file(dir / "ZMLOG/EVENT.LOG");
    EXPECT_NE(ev.find(c.event), std::string::npos) << c.event << ": " << ev;
    EXPECT_NE(read_file(dir / "exception_stack.trc").find("End of stack trace("), std::string::npos);
  }
}

TEST(FaultDeathTest, EndingKind_BlockedEventWriteStillExitsWithStatus1) {
  // Mend: the event line is written from inside the handler. When that
  // write cannot finish (here the event log is a full pipe nobody reads;
  // likewise a lock the faulting thread held) the process must still end
  // with status 1 for the watchdog, not hang with a dead redo writer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathDir dir;
  EXPECT_EXIT(
      {
        in_dir_with_full_event_log();
        set_thd_body(THD_XLOG_WRITE, fault_body);
        begin_thread(THD_XLOG_WRITE, 0, nullptr);
        sleep(40);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir / "exception_stack.trc").find("End of stack trace("), std::string::npos);
}

TEST(FaultDeathTest, NoCatchPoint_ThreadBodyFaultEndsProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathDir dir;
  EXPECT_EXIT(
      {
        in_dir();
        set_thd_body(THD_ANALYZE, fault_body);
        begin_thread(THD_ANALYZE, 0, nullptr);
        sleep(20);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(read_file(dir / "ZMLOG/EVENT.LOG").find("Exception (Thread type:29)"), std::string::npos);
  EXPECT_NE(read_file(dir / "ZMLOG/ERROR.LOG").find("程序执行出现非法内存访问"), std::string::npos);
}

TEST(FaultDeathTest, NoRecord_FaultEndsProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathDir dir;
  EXPECT_EXIT(
      {
        in_dir();
        set_signal_handler();
        std::thread t(fault_null_write);
        t.join();
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

// The options variable of the sanitizer in this build, if any (g++ names
// AddressSanitizer with a macro, clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define SAN_OPTIONS_VAR "ASAN_OPTIONS"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SAN_OPTIONS_VAR "ASAN_OPTIONS"
#endif
#endif
#if !defined(SAN_OPTIONS_VAR) && defined(ZM_TSAN)
#define SAN_OPTIONS_VAR "TSAN_OPTIONS"
#endif

TEST(FaultDeathTest, CoreDumpOn_DefaultActionWithoutHandler) {
#if defined(SAN_OPTIONS_VAR)
  // A sanitizer would take the default action over: the re-run child
  // starts without its fault handler.
  const char *was = getenv(SAN_OPTIONS_VAR);
  const std::string saved = was ? was : "";
  setenv(SAN_OPTIONS_VAR, (saved + (was ? ":" : "") + "handle_segv=0").c_str(), 1);
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeathDir dir;
  EXPECT_EXIT(
      {
        in_dir();
        core_dump = 1;
        set_thd_body(THD_ANALYZE, fault_body);
        begin_thread(THD_ANALYZE, 0, nullptr);
        sleep(20);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "exception_stack.trc"));
#if defined(SAN_OPTIONS_VAR)
  if (was)
    setenv(SAN_OPTIONS_VAR, saved.c_str(), 1);
  else
    unsetenv(SAN_OPTIONS_VAR);
#endif
}
