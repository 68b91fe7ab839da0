// See cluster_harness.h.
#include "server/cluster_harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

// Runs a group of node processes on one machine, talks to them through pipes, and cuts and
// restores the network between them. The constructor prepares a home and configuration per node;
// start() forks the process and hands its output to a reader thread, and wait_for() and cmd()
// search the text that thread gathers under the node's mutex. Node numbers start at 1, so node k
// sits at index k - 1. A file lock on an address pair keeps clusters apart, names their
// namespaces, and tells leftovers from clusters still alive. A node must be reaped and its pipe
// closed before start() runs it again.
constexpr const char *ADDR_LOCK_DIR = "/tmp/zamo_clu_addr";
// Nodes can share this port because each has an address of its own.
constexpr int GATE_PORT = 7100;
constexpr const char *NS_DIR = "/run/netns";
constexpr const char *NS_PREFIX = "zamo_clu_";
constexpr const char *NS_CHECK_PREFIX = "zamo_nscheck_";

// The sweep and AddrBlock must build the same path for a pair, as the lock on it is how one sees
// that the other is alive. The pair 12 and 7 gives /tmp/zamo_clu_addr/12.7.
std::string addr_lock_path(int a, int b) {
  return std::string(ADDR_LOCK_DIR) + "/" + std::to_string(a) + "." + std::to_string(b);
}

// Runs `ip` with `args` (no shell: every word is ours); its standard error
// in *err. True when it ended with status 0.
bool run_ip(const std::vector<std::string> &args, std::string *err = nullptr) {
  std::vector<std::string> words = {"ip"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> av;
  // The pointers refer into words, which must not change from here until the spawn.
  for (auto &w : words) av.push_back(w.data());
  av.push_back(nullptr);
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that the dup2 action
  // makes as its standard error.
  int ep[2];
  if (pipe2(ep, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, ep[1], 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "ip", &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go before the read loop, or the loop would never see end of
  // file.
  close(ep[1]);
  std::string text;
  char buf[512];
  ssize_t r;
  while (rc == 0 && (r = read(ep[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)r);
  close(ep[0]);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) {
    if (err) *err = "cannot run ip: " + std::string(strerror(rc));
    return false;
  }
  int st = 0;
  // Standard error was read to its end first, so the child cannot hang on a full pipe while it is
  // waited for here.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (err) *err = text;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The list is complete before a caller deletes from the directory. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> netns_names() {
  std::vector<std::string> v;
  if (DIR *d = opendir(NS_DIR)) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

// Namespaces of clusters that ended without removing them: theirs is an
// address whose lock nobody holds, or a check of a process that is gone.
void sweep_stale_netns() {
  for (const std::string &name : netns_names()) {
    if (name.rfind(NS_CHECK_PREFIX, 0) == 0) {
      // The name zamo_nscheck_4321 gives 4321. A tail without digits gives 0, which the next line
      // must reject because kill() takes 0 as the caller's whole process group.
      pid_t pid = (pid_t)atol(name.c_str() + strlen(NS_CHECK_PREFIX));
      // Signal 0 only tests for existence. ESRCH alone means the process is gone; EPERM would mean
      // it lives under another user.
      if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) run_ip({"netns", "del", name});
      continue;
    }
    int a = 0, b = 0;
    // From zamo_clu_12_7_n1 this reads 12 and 7; names of any other shape are left alone.
    if (name.rfind(NS_PREFIX, 0) != 0 || sscanf(name.c_str() + strlen(NS_PREFIX), "%d_%d_", &a, &b) != 2) continue;
    // A lock file that no longer exists is created here, so its lock is free and the namespace
    // counts as stale. The separate open also makes the lock conflict with a cluster of this same
    // process.
    int fd = open(addr_lock_path(a, b).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // Held while deleting: no cluster can take the address meanwhile.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) run_ip({"netns", "del", name});
    close(fd);
  }
}

}  // namespace

// The reader thread appends to out and sets closed, both under mu, and signals cv after each
// change. The process fields belong to the thread that drives the cluster.
struct Cluster::Node {
  std::unique_ptr<TempDir> dir;
  pid_t pid = -1;
  int in_fd = -1;
  // The reader thread closes this descriptor when the output ends, so nothing else may close it.
  int out_fd = -1;
  std::thread reader;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::string out;
  // True before the first start, so that waiting on a node that never ran ends at once instead of
  // timing out.
  bool closed = true;
  // The wait status of the last process reaped by kill9() or wait_exit(), -1 before that.
  int status = -1;
  int ns_fd = -1;   // its network namespace, entered by the child
};

AddrBlock::AddrBlock() {
  // The result is ignored because the directory usually exists already; if it cannot be made, the
  // opens below fail and the constructor reports it.
  mkdir(ADDR_LOCK_DIR, 0777);
  // The pid in the seed gives processes started within the same second different sequences of
  // pairs.
  std::mt19937 rng((unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr));
  for (int tries = 0; tries < 500 && fd_ < 0; ++tries) {
    // Both numbers fall in 1 to 250: a draw of 499 leaves 249 and becomes 250.
    int a = 1 + (int)(rng() % 250), b = 1 + (int)(rng() % 250);
    // A flock lasts as long as any copy of its descriptor is open. Close-on-exec keeps the nodes
    // from holding the pair after the harness has ended.
    int fd = open(addr_lock_path(a, b).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    a_ = a;
    b_ = b;
    fd_ = fd;
  }
  // The pair stays 0 and 0 in this case, and the test goes on with the failure recorded.
  if (fd_ < 0) ADD_FAILURE() << "no loopback address block free in " << ADDR_LOCK_DIR;
}

AddrBlock::~AddrBlock() {
  // Closing releases the lock. The file stays behind and is locked again by a later user of the
  // pair.
  if (fd_ >= 0) close(fd_);
}

std::string AddrBlock::addr(int k) const {
  return "127." + std::to_string(a_) + "." + std::to_string(b_) + "." + std::to_string(k);
}

// The address block is a member built before this body runs, so ini() already has its addresses.
// ini() counts nodes by the options, since node_ is still being filled.
Cluster::Cluster(const ClusterOpts &o) : o_(o) {
  sweep_stale_netns();
  for (int k = 1; k <= o_.nodes; ++k) {
    auto n = std::make_unique<Node>();
    n->dir = std::make_unique<TempDir>(false);
    fs::create_directories(n->dir->path() + "/SETUP");
    fs::create_directories(n->dir->path() + "/bin");
    write_file(n->dir->path() + "/SETUP/cluster.ini", ini(k));
    if (o_.zamo) {
      // The program copied into <home>/bin, small storage settings and a
      // client port of its own in <home>/SETUP/zamo.ini; the test's delays.
      std::string zini = "node_dead_delay = " + std::to_string(o_.dead_delay) + ";\r\ndlock_check_delay = 500;\r\n";
      if (o_.max_hash_mem > 0) zini += "max_hash_mem = " + std::to_string(o_.max_hash_mem) + ";\r\n";
      write_file(n->dir->path() + "/SETUP/zamo.ini", zini);
      ServerProc setup(n->dir->path());
    }
    node_.push_back(std::move(n));
  }
  // This comes last because make_netns() stores a descriptor in each node, so all of them must
  // exist.
  if (o_.netns && !make_netns()) ADD_FAILURE() << "the nodes' network namespaces could not be made";
}

Cluster::~Cluster() {
  for (int k = 1; k <= nodes(); ++k) {
    Node &n = *node_[(size_t)k - 1];
    if (n.pid > 0) {
      // The process has to be dead before the join below: the reader ends only when the node's end
      // of the output pipe is closed.
      kill(n.pid, SIGKILL);
      waitpid(n.pid, nullptr, 0);
      n.pid = -1;
    }
    if (n.in_fd >= 0) close(n.in_fd);
    if (n.reader.joinable()) n.reader.join();
    // Read after the process has ended, when its reports are complete, and before the node's
    // temporary directory goes.
    std::string reports = sanitizer_reports_in(home(k) + "/bin");
    if (!reports.empty()) ADD_FAILURE() << "sanitizer reports of node " << k << ":\n" << reports;
  }
  // The address lock is a member and is released only after this body, so no other cluster can
  // take the pair while its namespaces are being deleted.
  if (o_.netns) drop_netns();
}

// With the pair 12 and 7, the tail hub gives zamo_clu_12_7_hub. An empty tail gives the common
// start of this cluster's names; its last underscore keeps it from matching a cluster on 12 and
// 70.
std::string Cluster::ns_name(const std::string &tail) const {
  return NS_PREFIX + std::to_string(blk_.a()) + "_" + std::to_string(blk_.b()) + "_" + tail;
}

// Stops at the first command that fails, as each needs the ones before it. What was made up to
// then is removed by drop_netns() in the destructor.
bool Cluster::make_netns() {
  drop_netns();   // a crashed run's, under the address this cluster now holds
  const std::string hub = ns_name("hub");
  std::string err;
  auto ip = [&](std::vector<std::string> args) {
    if (run_ip(args, &err)) return true;
    std::string line;
    for (auto &w : args) line += " " + w;
    ADD_FAILURE() << "ip" << line << ": " << err;
    return false;
  };
  if (!ip({"netns", "add", hub}) || !ip({"-n", hub, "link", "add", "br0", "type", "bridge"}) ||
      !ip({"-n", hub, "link", "set", "br0", "up"}))
    return false;
  for (int k = 1; k <= nodes(); ++k) {
    const std::string ns = ns_name("n" + std::to_string(k)), port = "v" + std::to_string(k);
    if (!ip({"netns", "add", ns}) ||
        !ip({"-n", hub, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
        !ip({"-n", hub, "link", "set", port, "master", "br0"}) || !ip({"-n", hub, "link", "set", port, "up"}) ||
        !ip({"-n", ns, "addr", "add", addr(k) + "/24", "dev", "eth0"}) ||
        !ip({"-n", ns, "link", "set", "eth0", "up"}) || !ip({"-n", ns, "link", "set", "lo", "up"}))
      return false;
    // setns() needs an open descriptor; start() and in_netns() both use this one.
    int fd = open((std::string(NS_DIR) + "/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "open " << ns << ": " << strerror(errno);
      return false;
    }
    node_[(size_t)k - 1]->ns_fd = fd;
  }
  return true;
}

void Cluster::drop_netns() {
  // An open descriptor keeps a namespace alive after its name is deleted, so these are closed
  // first.
  for (auto &n : node_)
    if (n->ns_fd >= 0) {
      close(n->ns_fd);
      n->ns_fd = -1;
    }
  // The node namespaces take their veth pairs with them, the hub its bridge.
  const std::string mine = ns_name("");
  for (const std::string &name : netns_names())
    if (name.rfind(mine, 0) == 0 && !run_ip({"netns", "del", name}))
      ADD_FAILURE() << "network namespace " << name << " left behind";
}

std::string Cluster::netns_unavailable() {
  static std::once_flag once;
  static std::string why;
  // The trial runs once per process and its answer is kept for later calls.
  std::call_once(once, [] {
    if (geteuid() != 0) {
      why = "network namespaces need root";
      return;
    }
    // The pid in the name lets a later sweep recognise this namespace if the process dies before
    // deleting it.
    std::string err, name = NS_CHECK_PREFIX + std::to_string(getpid());
    if (!run_ip({"netns", "add", name}, &err)) {
      why = "ip netns add failed: " + err;
      return;
    }
    if (!run_ip({"-n", name, "link", "add", "br0", "type", "bridge"}, &err) ||
        !run_ip({"-n", name, "link", "add", "v1", "type", "veth", "peer", "name", "eth0"}, &err))
      why = "no bridge or veth links in a namespace: " + err;
    run_ip({"netns", "del", name});
  });
  return why;
}

void Cluster::in_netns(int k, const std::function<void()> &fn) const {
  int fd = node_[(size_t)k - 1]->ns_fd;
  if (fd < 0) {
    fn();
    return;
  }
  // setns changes only the calling thread's namespace.
  std::thread t([&] {
    // When this fails, fn is not run at all, rather than run in the wrong namespace.
    if (setns(fd, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "setns into node " << k << ": " << strerror(errno);
      return;
    }
    fn();
  });
  // The thread works on references to this call's locals, so it must end before the call returns.
  t.join();
}

void Cluster::set_link(int k, bool up) {
  if (!o_.netns) return;
  std::string err;
  if (!run_ip({"-n", ns_name("hub"), "link", "set", "v" + std::to_string(k), up ? "up" : "down"}, &err))
    ADD_FAILURE() << "link of node " << k << ": " << err;
}

std::string Cluster::addr(int k) const {
  // Both modes take the locked pair into the address, so clusters running side by side differ in
  // either one.
  if (!o_.netns) return blk_.addr(k);
  return "10." + std::to_string(blk_.a()) + "." + std::to_string(blk_.b()) + "." + std::to_string(k);
}

int Cluster::gate_port() const { return GATE_PORT; }

std::string Cluster::ini(int k) const {
  std::string s = "MAX_NODES=" + std::to_string(o_.nodes) + " MASTER_GRPS=1 PROTOCOL='" + o_.protocol +
                  "' MSG_PORT_NUM=" + std::to_string(o_.gates) + " MAX_SEND_WIN=" + std::to_string(o_.window) +
                  "\r\n MSG_HAVE_CRC=" + (o_.crc ? "1" : "0") +
                  " MERGE_SMALL_MSG=0 MSG_SIZE=" + std::to_string(o_.msg_size) + " TIMEOUT=10000 RPC_WINDOW=8\r\n EJE_WINDOW=" + std::to_string(o_.eje_window) + " MAX_SHAKE_TIME=30 MY_NID=" +
                  std::to_string(k) + " CHECK_RACK=0\r\n";
  for (int i = 1; i <= o_.nodes; ++i) {
    // Nodes past the end of the list become W: with the three default roles, a fourth node gets W.
    // Weights work alike, so a list holding only 3 gives 3, 5, 5.
    std::string role = (size_t)i <= o_.roles.size() ? o_.roles[(size_t)i - 1] : "W";
    const int weight = (size_t)i <= o_.weights.size() ? o_.weights[(size_t)i - 1] : 5;
    s += " NID=" + std::to_string(i) + " RACK=1 PORTS='" + addr(i) + ":" +
         std::to_string(GATE_PORT) + "/" + std::to_string(o_.gates) + "' ROLE='" + role +
         "' LPU=4 STORE_WEIGHT=" + std::to_string(weight) + " STATE=DETECT;\r\n";
  }
  return s;
}

const std::string &Cluster::home(int k) const { return node_[(size_t)k - 1]->dir->path(); }

void Cluster::add_setting(int k, const std::string &line) {
  const std::string ini = home(k) + "/SETUP/zamo.ini";
  // The terminating semicolon is added here, so line must come without one.
  write_file(ini, read_file(ini) + line + ";\r\n");
}

void Cluster::start_all() {
  // Forked one after the other from this thread, which outlives them: the
  // children die with the thread that forked them (PR_SET_PDEATHSIG). They
  // start within milliseconds of each other and boot in parallel.
  for (int k = 1; k <= nodes(); ++k) start(k);
}

// The node must not be running, because its pid and pipe descriptors are overwritten here.
// Arguments in extra follow those of the options and apply to this start only.
void Cluster::start(int k, const std::vector<std::string> &extra) {
  Node &n = *node_[(size_t)k - 1];
  // Assigning to a thread object that is still joinable would terminate the program.
  if (n.reader.joinable()) n.reader.join();
  int in[2], out[2];
  // Without close-on-exec, nodes forked later would inherit these ends, and a dead node's output
  // would not reach end of file while they ran.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> args;
  if (o_.zamo) {
    args = {n.dir->path() + "/bin/zamo", "-child"};
  } else {
    // ZAMO_CLU_PROBE runs another build's probe (a sanitizer tree's).
    const char *probe = getenv("ZAMO_CLU_PROBE");
    // An empty variable counts as unset.
    args = {probe && *probe ? probe : CLU_PROBE_BIN, n.dir->path(), "-dead-delay", std::to_string(o_.dead_delay),
            "-dlock-delay", "500", "-nap",
            std::to_string(o_.nap_ms)};
  }
  for (auto &a : o_.args) args.push_back(a);
  for (auto &a : extra) args.push_back(a);
  // Everything the child needs is made before the fork: the child of a
  // process whose other threads (the earlier nodes' readers) may hold the
  // allocator's lock must not allocate before execv.
  const std::string bin = n.dir->path() + "/bin";
  const int ns_fd = n.ns_fd;
  // These pointers refer into args, which must stay unchanged until the fork.
  std::vector<char *> av;
  for (auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  // Sanitizer reports go to <home>/bin/sanitizer.<pid>, read when the
  // cluster ends: on standard error they would fail nothing.
  std::vector<std::string> env = sanitizer_env(bin + "/sanitizer");
  std::vector<char *> envp;
  for (auto &v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Done before execve so that the node opens its sockets inside its own namespace. Status 126
    // marks a failure here, 127 a failed chdir or execve; _exit skips the parent's exit handlers
    // and buffered output.
    if (ns_fd >= 0 && setns(ns_fd, CLONE_NEWNET) != 0) _exit(126);
    // The copies made by dup2 do not carry close-on-exec, so these three descriptors survive
    // execve.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(bin.c_str()) != 0) _exit(127);
    execve(av[0], av.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // While the parent held this end, its own reader would never see end of file.
  close(out[1]);
  {
    std::lock_guard<std::mutex> g(n.mu);
    n.pid = pid;
    n.in_fd = in[1];
    n.out_fd = out[0];
    n.closed = false;
    // Each start begins with empty output, so an offset taken from out_size() before a restart no
    // longer applies.
    n.out.clear();
  }
  // The reference to the node stays valid because nodes live on the heap behind unique_ptr and the
  // reader is joined before they are destroyed.
  n.reader = std::thread([&n, fd = out[0]] {
    char buf[4096];
    for (;;) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      // Locked only after read() returns, so others can search the output while the reader is
      // blocked.
      std::lock_guard<std::mutex> g(n.mu);
      n.out.append(buf, (size_t)r);
      n.cv.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> g(n.mu);
    n.closed = true;
    n.cv.notify_all();
  });
}

bool Cluster::wait_for(int k, const std::string &text, int timeout_ms, size_t from) {
  Node &n = *node_[(size_t)k - 1];
  std::unique_lock<std::mutex> g(n.mu);
  // A closed output also ends the wait, so a node that dies does not cost the whole timeout. The
  // second search then decides whether the text came; all output from the offset is searched, so
  // text split over two reads is found.
  return n.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
    return (from <= n.out.size() && n.out.find(text, from) != std::string::npos) || n.closed;
  }) && n.out.find(text, from) != std::string::npos;
}

std::string Cluster::cmd(int k, const std::string &line, const std::string &prefix, int timeout_ms) {
  Node &n = *node_[(size_t)k - 1];
  // Taken before the write, so that a quick answer is not missed and an older line with the same
  // prefix is not mistaken for it.
  size_t from = out_size(k);
  std::string l = line + "\n";
  if (write(n.in_fd, l.data(), l.size()) != (ssize_t)l.size()) return "";
  std::unique_lock<std::mutex> g(n.mu);
  std::string found;
  auto has = [&] {
    size_t p = from;
    while (p < n.out.size()) {
      size_t e = n.out.find('\n', p);
      // A line still without its newline is left for a later pass, so an answer is never returned
      // half read.
      if (e == std::string::npos) break;
      std::string ln = n.out.substr(p, e - p);
      size_t at = ln.find(prefix);
      if (at != std::string::npos) {
        // The prefix may stand anywhere in the line, and what precedes it is cut: for the prefix
        // SENT, a line "> SENT 2" gives "SENT 2".
        found = ln.substr(at);
        return true;
      }
      p = e + 1;
    }
    return n.closed;
  };
  n.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), has);
  return found;
}

void Cluster::post(int k, const std::string &line) {
  Node &n = *node_[(size_t)k - 1];
  std::string l = line + "\n";
  if (write(n.in_fd, l.data(), l.size()) != (ssize_t)l.size()) ADD_FAILURE() << "node " << k << " took no command";
}

void Cluster::kill9(int k) {
  Node &n = *node_[(size_t)k - 1];
  if (n.pid <= 0) return;
  kill(n.pid, SIGKILL);
  // Keeps the status for later calls of stop() and wait_exit(), which return it once no process is
  // left.
  waitpid(n.pid, &n.status, 0);
  n.pid = -1;
  close(n.in_fd);
  n.in_fd = -1;
  // After this join the output holds everything the node wrote before it died.
  if (n.reader.joinable()) n.reader.join();
}

void Cluster::send_signal(int k, int sig) {
  const Node &n = *node_[(size_t)k - 1];
  // The check matters because a pid of -1 would send the signal to every process the caller may
  // signal.
  if (n.pid > 0) kill(n.pid, sig);
}

int Cluster::wait_exit(int k, int timeout_ms) {
  Node &n = *node_[(size_t)k - 1];
  // Already reaped: the stored status is returned, which is -1 for a node that never ran.
  if (n.pid <= 0) return n.status;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    pid_t r = waitpid(n.pid, &st, WNOHANG);
    if (r == n.pid) {
      n.pid = -1;
      n.status = st;
      if (n.in_fd >= 0) close(n.in_fd);
      n.in_fd = -1;
      if (n.reader.joinable()) n.reader.join();
      // This is a raw wait status: exit code 3 comes back as 768 on Linux and has to be decoded
      // with WEXITSTATUS.
      return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On a timeout the node keeps running and keeps its pid, so the caller can wait again or kill
  // it.
  return -1;
}

int Cluster::stop(int k, int timeout_ms) {
  Node &n = *node_[(size_t)k - 1];
  if (n.pid <= 0) return n.status;
  if (o_.zamo) {
    kill(n.pid, SIGTERM);
  } else if (write(n.in_fd, "quit\n", 5) != 5) {
    kill(n.pid, SIGTERM);
  }
  int st = wait_exit(k, timeout_ms);
  // The caller still gets -1 and so learns of the timeout, while a later stop() returns the status
  // left by the kill.
  if (st == -1) kill9(k);
  return st;
}

void Cluster::restart(int k, const std::vector<std::string> &extra) {
  // Does nothing if the node has already been reaped. The home is kept, so the new process starts
  // on the files of the old one.
  kill9(k);
  start(k, extra);
}

// A node that ended by itself still counts as running until wait_exit(), stop() or kill9() reaps
// it.
bool Cluster::running(int k) const { return node_[(size_t)k - 1]->pid > 0; }

void Cluster::set_faults(int k, const std::string &text) {
  // Written whole under another name, then renamed: the transport never
  // reads half a file.
  std::string path = home(k) + "/SETUP/netfault";
  write_file(path + ".tmp", text);
  rename((path + ".tmp").c_str(), path.c_str());
}

void Cluster::set_faults(const std::string &text) {
  for (int k = 1; k <= nodes(); ++k) set_faults(k, text);
}

bool Cluster::apply_faults(const std::string &text, int timeout_ms) {
  std::vector<size_t> marks;
  // The log sizes are taken before the rules are written, so a NETFAULT line from earlier rules
  // does not count.
  for (int k = 1; k <= nodes(); ++k) marks.push_back(trace_log(k).size());
  set_faults(text);
  return wait_until(
      [&] {
        for (int k = 1; k <= nodes(); ++k)
          if (trace_log(k, marks[(size_t)k - 1]).find("NETFAULT") == std::string::npos) return false;
        return true;
      },
      timeout_ms);
}

void Cluster::partition(const std::vector<int> &a, const std::vector<int> &b) {
  if (o_.netns) {
    // One bridge joins every node: a port down cuts its node from all.
    const std::vector<int> &lone = a.size() == 1 ? a : b, &rest = a.size() == 1 ? b : a;
    if (lone.size() != 1 || (int)rest.size() + 1 != nodes()) {
      ADD_FAILURE() << "over namespaces a partition is one node against all the others";
      return;
    }
    set_link(lone[0], false);
    return;
  }
  auto list = [](const std::vector<int> &v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
  };
  // Both sides drop each other: {1} against {2, 3} gives node 1 "drop 2,3" and nodes 2 and 3 "drop
  // 1". This replaces the earlier rules of the listed nodes; others keep theirs.
  for (int k : a) set_faults(k, "drop " + list(b) + "\n");
  for (int k : b) set_faults(k, "drop " + list(a) + "\n");
}

void Cluster::heal() {
  for (int k = 1; k <= nodes() && o_.netns; ++k) set_link(k, true);
  // Done in both modes, because set_faults() can also be used over namespaces.
  set_faults("");
}

size_t Cluster::out_size(int k) const {
  Node &n = *node_[(size_t)k - 1];
  std::lock_guard<std::mutex> g(n.mu);
  return n.out.size();
}

std::string Cluster::out(int k, size_t from) const {
  Node &n = *node_[(size_t)k - 1];
  std::lock_guard<std::mutex> g(n.mu);
  return from < n.out.size() ? n.out.substr(from) : std::string();
}

std::string Cluster::event_log(int k, size_t from) const {
  std::string s = read_file(home(k) + "/ZMLOG/EVENT.LOG");
  // The offset counts bytes; one at or past the end gives an empty string, as for a log that has
  // not grown.
  return from < s.size() ? s.substr(from) : std::string();
}

std::string Cluster::trace_log(int k, size_t from) const {
  std::string s = read_file(home(k) + "/ZMLOG/TRACE.LOG");
  return from < s.size() ? s.substr(from) : std::string();
}

int Cluster::listen_port(int k) const { return listen_port_of(home(k)); }

std::string Cluster::outs(bool events) const {
  std::string s;
  for (int k = 1; k <= nodes(); ++k) {
    s += "--- node " + std::to_string(k) + ":\n" + out(k) + "\n";
    if (events) s += "--- events:\n" + event_log(k) + "\n";
  }
  return s;
}

bool cluster_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

bool cluster_serving(Cluster &c, int timeout_ms) {
  // Each wait has the full timeout to itself, so three nodes make 1 + 3 + 3 = 7 waits in the worst
  // case. Their order costs nothing, since output printed earlier is still searched.
  if (!c.wait_for(1, "Handshake ok," + std::to_string(c.nodes()) + " nodes detected", timeout_ms)) return false;
  for (int k = 1; k <= c.nodes(); ++k)
    if (!c.wait_for(k, "All service started.", timeout_ms)) return false;
  for (int k = 1; k <= c.nodes(); ++k)
    if (!c.wait_for(k, "Listening at port", timeout_ms)) return false;
  return true;
}

std::map<std::string, std::string> cluster_copies(ZmClient &cl) {
  std::map<std::string, std::string> m;
  ZmResult r = cl.exec("SELECT GSTO_NO, ROW_NUM, LSN, STORE_STA FROM SYS_STORES WHERE GSTO_NO > 0 AND DELAY_DROP = 0");
  if (!r.ok()) return m;
  // Only rows whose STORE_STA is 1 or 2 are kept. Store 1055 with 200 rows and LSN 87 becomes the
  // entry 1055 -> 200/87.
  for (size_t i = 0; i < r.rows.size(); ++i)
    if (r.text(i, 3) == "1" || r.text(i, 3) == "2") m[r.text(i, 0)] = r.text(i, 1) + "/" + r.text(i, 2);
  return m;
}

int64_t cluster_busy_workers(ZmClient &cl) {
  ZmResult r = cl.exec("SELECT COUNT(*) FROM SYS_THD_STATUS WHERE TYPE = 9 AND STATE = 1");
  if (!r.ok() || r.rows.size() != 1) return -1;
  return std::stoll(r.text(0, 0));
}

int64_t cluster_idle_workers(ZmClient &cl) {
  int64_t least = cluster_busy_workers(cl);
  // Five looks in all, spread over at least 400 ms. A failed query gives -1, which is the smallest
  // value and so is what the caller gets.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    least = std::min(least, cluster_busy_workers(cl));
  }
  return least;
}
