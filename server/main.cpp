// Program entry: command-line switches, detaching into the background with
// standard output appended to "stdout.txt" beside the program, and the
// watchdog that restarts the server child unless it ends with status 3.
//
//   main -> [fork: parent prints and exits] -> [watchdog loop: fork child]
//        -> boot_system (child, or this process with -child / -service)
#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/boot.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"

namespace {

// Read by the watchdog's signal handler on the same thread; a lock-free
// atomic is safe there (relaxed would do: nothing else is published).
std::atomic<pid_t> child_pid;

[[noreturn]] void usage(const char *prog) {
  xmsg_printf("Usage:\r\n     %s [-Ddirectory]  [-daemon] \r\n", prog);
  exit(0);
}

// Watchdog: forward the stop to the server child and end.
void on_watchdog_term(int) {
  if (child_pid > 0) kill(child_pid, SIGTERM);
  _exit(0);
}

void redirect_stdout() {
  char path[1100];
  size_t len = strlen(install_dir);
  snprintf(path, sizeof path, "%s%sstdout.txt", install_dir,
           len && install_dir[len - 1] == '/' ? "" : "/");
  int fd = open(path, O_RDWR | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR);
  if (fd >= 0)
    lseek(fd, 0, SEEK_END);
  else
    fd = open(path, O_RDWR | O_CREAT | O_NOATIME, 0660);
  fflush(stdout);
  if (fd > 0) {
    dup2(fd, STDOUT_FILENO);
    if (fd != STDOUT_FILENO) close(fd);
  } else {
    if (fd == 0) close(fd);
    close(STDOUT_FILENO);
  }
}

[[noreturn]] void run_server() {
  boot_system(install_dir[0] ? install_dir : nullptr, work_dir[0] ? work_dir : nullptr);
  exit(0);
}

[[noreturn]] void watchdog() {
  struct sigaction sa = {};
  for (;;) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      // A new child inherits the watchdog's handler and the pid of the
      // child before it, long reaped: until boot_system installs its own
      // handlers a stop must end this process, not signal that stale pid.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGABRT, SIG_DFL);
    }
    if (pid <= 0) run_server();
    child_pid = pid;
    sa.sa_handler = on_watchdog_term;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) exit(0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  install_dir[0] = 0;
  work_dir[0] = 0;
  init_xmsg_htab();

  const char *prog = argc > 0 && argv[0] ? argv[0] : "";
  if (prog[0] == '.') {
    xmsg_printf("Please input full path name of program file.");
    printf("\r\n");
    return 0;
  }
  xmsg_printf("%s (Built:%s)\r\n", ZAMO_VERSION_TEXT, ZAMO_BUILD_TEXT);
  xmsg_printf("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n", tm.tm_year + 1900, tm.tm_mon + 1,
              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

  snprintf(install_dir, sizeof install_dir, "%s", prog);
  char *sep = nullptr;
  for (char *p = install_dir; *p; ++p)
    if (*p == '/' || *p == '\\') sep = p;
  if (sep) {
    *sep = 0;
    snprintf(work_dir, sizeof work_dir, "%s/..", install_dir);
  } else {
    strcpy(install_dir, "./");
    strcpy(work_dir, "../");
  }

  bool detach = true, guard = true;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (strncmp(arg, "-D", 2) == 0) {
      if (strlen(arg) > 1024) usage(prog);
      snprintf(work_dir, sizeof work_dir, "%s", arg + 2);
    } else if (astricmp(arg, "-service") == 0) {
      detach = true;
      guard = false;
    } else if (astricmp(arg, "-daemon") == 0) {
      detach = true;
    } else if (astricmp(arg, "-console") == 0) {
      detach = false;
    } else if (astricmp(arg, "-child") == 0) {
      detach = false;
      guard = false;
    } else {
      usage(prog);
    }
  }

  if (detach) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid > 0) {
      xmsg_printf("Daemon process is still running.\n");
      return 0;
    }
    usleep(200000);
    redirect_stdout();
  }
  if (!guard) run_server();
  watchdog();
}
