// A cluster of 2-3 node processes on loopback for the multi-process tests
// and benchmarks. Every node has its own home (a temporary directory with
// SETUP/cluster.ini, identical for all but MY_NID), its gates on its own
// loopback address 127.a.b.k (a and b reserved for this process with a
// lock file, as pick_free_port reserves TCP ports; send ports are +20),
// its standard output read by a thread of its own, and its standard input
// a pipe for line commands. A cluster is all `clu_probe` programs (line
// commands, see tests/cluster/probe/clu_probe.cpp) or all `zamo -child`.
//
//   Cluster c({.nodes = 3});
//   c.start_all();                        // in parallel
//   c.wait_for(1, "Handshake ok,3 nodes detected");
//   c.cmd(1, "send 2 1000", "SENT");      // a probe's answer line
//   c.kill9(3); c.wait_for(1, "Node 3 deaded done.") ... c.restart(3);
//   c.partition({1}, {2, 3}); c.heal();   // SETUP/netfault of each node
//
// ZAMO_CLU_PROBE names another probe program (a sanitizer tree's) to run.
//
// Faults go through the transport's fault file (test builds only), so
// they need no privileges. With `netns` (root, `ip netns add` working:
// see netns_unavailable()) every node runs in a network namespace of its
// own, "zamo_clu_<a>_<b>_n<k>", its "eth0" (10.a.b.k/24) paired with port
// "v<k>" of bridge "br0" in the cluster's hub namespace "zamo_clu_<a>_<b>_hub";
// partition() then sets the lone node's port down and heal() sets it up.
// Deleting the namespaces removes the links and the bridge with them; the
// leftovers of a test that crashed (its address lock no longer held) are
// removed by the next cluster made on the machine.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A block of loopback addresses 127.a.b.1-250 held by this process (a
// lock file under /tmp/zamo_clu_addr) while the object lives: the gates of
// nodes in different test processes never share an address.
class AddrBlock {
 public:
  AddrBlock();
  ~AddrBlock();
  AddrBlock(const AddrBlock &) = delete;
  AddrBlock &operator=(const AddrBlock &) = delete;
  int a() const { return a_; }
  int b() const { return b_; }
  std::string addr(int k) const;   // "127.a.b.k"

 private:
  int a_ = 0, b_ = 0, fd_ = -1;
};

struct ClusterOpts {
  int nodes = 3;
  std::string protocol = "UDP";
  int gates = 1;
  int window = 128;
  bool crc = true;
  int msg_size = 8192;                // MSG_SIZE: a message's largest size, 512-65535
  int eje_window = 8;                 // EJE_WINDOW: credits of a stage's output pipe
  int max_hash_mem = 0;               // zamo nodes' max_hash_mem (MB); 0: the server's default
  std::vector<std::string> roles = {"MSW", "MW", "W"};   // masters pair in file order
  bool zamo = false;                  // all `zamo -child` instead of probes
  std::vector<std::string> args;      // extra arguments of every node
  int dead_delay = 3;                 // node_dead_delay of the probes
  int nap_ms = 200;                   // the probes' recovery sleeps
  bool netns = false;                 // a network namespace per node, on one bridge
  std::vector<int> weights;           // STORE_WEIGHT of each node in file order (5 past the end)
};

class Cluster {
 public:
  explicit Cluster(const ClusterOpts &o);
  // Kills what still runs and removes the homes.
  ~Cluster();

  void start_all();
  void start(int k, const std::vector<std::string> &extra = {});
  // Waits until node k's output holds `text` at or after `from`.
  bool wait_for(int k, const std::string &text, int timeout_ms = 120000, size_t from = 0);
  // Sends a command line to probe k and returns its answer: the first line
  // starting with `prefix` printed after the command ("" on time-out).
  std::string cmd(int k, const std::string &line, const std::string &prefix, int timeout_ms = 120000);
  // Sends a command line to probe k without waiting for an answer.
  void post(int k, const std::string &line);
  void kill9(int k);
  // Sends `sig` to node k (SIGSTOP and SIGCONT: a node stalled and resumed).
  void send_signal(int k, int sig);
  // Asks node k to end (probe "quit", else SIGTERM); the wait status.
  int stop(int k, int timeout_ms = 120000);
  // Waits for node k to end by itself; the wait status, -1 on time-out.
  int wait_exit(int k, int timeout_ms = 120000);
  void restart(int k, const std::vector<std::string> &extra = {});
  bool running(int k) const;

  // Faults: `text` (fault-file lines) for node k, or for every node.
  void set_faults(int k, const std::string &text);
  void set_faults(const std::string &text);
  // The same for every node, then waits until each has traced taking the
  // new rules (the file is read every 100 ms, later on a busy machine):
  // false when one did not within `timeout_ms`. The text must differ from
  // each node's current rules.
  bool apply_faults(const std::string &text, int timeout_ms = 30000);
  // Cuts every link between the two sides; heal() removes all faults.
  // Over namespaces one side must be a single node and the other all the
  // rest: its bridge port goes down.
  void partition(const std::vector<int> &a, const std::vector<int> &b);
  void heal();
  // Over namespaces: sets node k's bridge port down or up.
  void set_link(int k, bool up);

  // Why this machine cannot run the namespace mode ("" when it can).
  static std::string netns_unavailable();
  // Runs `fn` on a thread inside node k's network namespace (on this thread
  // without namespaces): sockets made there, a client's say, stay in it.
  void in_netns(int k, const std::function<void()> &fn) const;

  const std::string &home(int k) const;
  // Appends the setting `line` ("name = value") to node k's zamo.ini:
  // before the node starts, or before a restart.
  void add_setting(int k, const std::string &line);
  size_t out_size(int k) const;
  std::string out(int k, size_t from = 0) const;
  std::string event_log(int k, size_t from = 0) const;
  std::string trace_log(int k, size_t from = 0) const;
  // Every node's console output, with its event log when asked, for a
  // failure message.
  std::string outs(bool events = false) const;
  int nodes() const { return (int)node_.size(); }
  std::string addr(int k) const;   // "127.a.b.k", over namespaces "10.a.b.k"
  // The receive port of every node's first gate (the others follow it).
  int gate_port() const;
  // The client port of `zamo` node k (its zamo.ini).
  int listen_port(int k) const;

 private:
  struct Node;
  std::string ini(int k) const;
  bool make_netns();
  void drop_netns();
  std::string ns_name(const std::string &tail) const;
  ClusterOpts o_;
  AddrBlock blk_;
  std::vector<std::unique_ptr<Node>> node_;
};

// The wait status helper of server_proc.h.
bool exited_with(int status, int code);

class ZmClient;
// `cl` connected to `zamo` node k and logged in as SYSDBA with results as
// text, its replies waited for up to 120 s.
bool cluster_login(Cluster &c, int k, ZmClient &cl);
// Node 1 saw every node, and every node started its services and listens
// for clients.
bool cluster_serving(Cluster &c, int timeout_ms);
// The live copies the node of session `cl` holds: global store ->
// "rows/lsn". A store waiting for its delayed drop (the old copy of a
// piece a split moved into new stores) is no copy: it keeps its last
// change number until it goes. Empty when the query fails.
std::map<std::string, std::string> cluster_copies(ZmClient &cl);
// The task workers at work on the node of session `cl`, the session's own
// among them; -1 when the query fails.
int64_t cluster_busy_workers(ZmClient &cl);
// The fewest of a few looks at them: a background task may be passing.
int64_t cluster_idle_workers(ZmClient &cl);
