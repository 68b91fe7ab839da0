// Start-up probes of the host: process resource limits (ability_test) and
// the processor layout (get_cpu_info, read from lscpu), plus the two
// record-lock helpers used for the settings file's instance lock.
//
// Runs on the boot thread during start-up; cpu_info is written here only.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/setup.h"
#include "runtime/setup_file.h"
#include "base/xmsg.h"
#include "text/str_num.h"

static int32_t rlim_mb(rlim_t v) { return (int32_t)(int64_t)(v / 1048576); }

void ability_test() {
  struct Row {
    int res;
    const char *fmt;
    bool in_mb;
  };
  static const Row rows[] = {
      {RLIMIT_NOFILE, "\tFile number:     hard limit=%d,soft limit=%d\r\n", false},
      {RLIMIT_FSIZE, "\tFile size(M):    hard limit=%d,soft limit=%d\r\n", true},
      {RLIMIT_DATA, "\tData memory(M):  hard limit=%d,soft limit=%d\r\n", true},
      {RLIMIT_RSS, "\tResident(M):     hard limit=%d,soft limit=%d\r\n", true},
      {RLIMIT_AS, "\tProc's total memory(M): hard limit=%d,soft limit=%d\r\n", true},
  };
  xmsg_printf("Resource limit:\r\n");
  for (const Row &r : rows) {
    struct rlimit lim;
    if (getrlimit(r.res, &lim) != 0) continue;
    if (r.in_mb)
      xmsg_printf(r.fmt, rlim_mb(lim.rlim_max), rlim_mb(lim.rlim_cur));
    else
      xmsg_printf(r.fmt, (int32_t)lim.rlim_max, (int32_t)lim.rlim_cur);
    if (r.res == RLIMIT_FSIZE)
      g_max_file_size = lim.rlim_max == RLIM_INFINITY ? INT64_MAX : (int64_t)lim.rlim_max;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(r.res, &lim);
  }

  // Core files can hold keys, passwords and client data: they are written
  // only when the setting core_dump asks for them.
  struct rlimit core;
  if (core_dump) {
    core.rlim_cur = core.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_CORE, &core) != 0 && getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
    }
  } else {
    core.rlim_cur = core.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
}

// Reads two decimal numbers separated by blanks; false when either is
// missing.
static bool read_cpu_line(const char *p, long *cpu, long *node) {
  char *end;
  *cpu = zm_strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  *node = zm_strtol(p, &end, 10);
  return end != p;
}

void get_cpu_info_from(const char *text) {
  memset(&cpu_info, 0, sizeof cpu_info);
  const char *p = strchr(text, '\n');  // header line
  while (p && *p) {
    ++p;
    const char *eol = strchr(p, '\n');
    std::string line(p, eol ? (size_t)(eol - p) : strlen(p));
    p = eol;
    long cpu, node;
    if (!read_cpu_line(line.c_str(), &cpu, &node)) continue;
    // Only 16 nodes of 32 processors fit the layout; negative numbers
    // (unknown node) are not placed either.
    if (node < 0 || node > 15 || cpu < 0 || cpu >= 32) continue;
    int32_t &n = cpu_info.node_cpus[node];
    if (n >= 32) continue;
    cpu_info.node_cpu_ids[node][n++] = (int32_t)cpu;
    cpu_info.cpu_num++;
  }
  for (int node = 0; node < 16; node++) {
    if (cpu_info.node_cpus[node] == 0) continue;
    cpu_info.node_num++;
    xmsg_printf("\tNode %d:", node);
    for (int i = 0; i < cpu_info.node_cpus[node]; i++)
      xmsg_printf(" %d", cpu_info.node_cpu_ids[node][i]);
    xmsg_printf("\r\n");
  }
}

void get_cpu_info() {
  xmsg_printf("CPU info:\r\n");
  FILE *f = popen("lscpu -b -e=cpu,node", "r");
  if (!f) {
    xmsg_printf("\tUnable to  read CPU info\r\n");
    return;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  pclose(f);
  get_cpu_info_from(text.c_str());
}

int lock_region(int fd, int cmd, int type, int64_t start, int whence, int64_t len) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = (short)type;
  fl.l_whence = (short)whence;
  fl.l_start = (off_t)start;
  fl.l_len = (off_t)len;
  return fcntl(fd, cmd, &fl);
}

int lock_test(int fd, int type, int64_t start, int whence, int64_t len) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = (short)type;
  fl.l_whence = (short)whence;
  fl.l_start = (off_t)start;
  fl.l_len = (off_t)len;
  if (fcntl(fd, F_GETLK, &fl) == -1) return -1;
  if (fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}
