// A deterministic TPC-H data set (made here: no dbgen on this system) and
// the 22 queries, shared by the TPC-H benchmark and the whole-plan tests.
// Gen(sf) makes the INSERTs at scale factor sf: 0.002 gives about 12,000
// lines, 0.01 about 60,000.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tpch {

// ---------------------------------------------------------------- data

// splitmix64: the same rows on every machine and library.
struct Rng {
  // The whole state is this one counter. The struct stays an aggregate so that Gen can seed it
  // with braces, and two Rng objects with the same seed give the same sequence.
  uint64_t s;
  // Steps the counter, then mixes a copy of it; the sums and products wrap modulo 2^64, which
  // unsigned arithmetic defines.
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: in(1, 7) takes next() % 7 and adds 1. It needs lo <= hi, as hi = lo -
  // 1 would divide by zero. One draw is used up even when lo equals hi.
  int64_t in(int64_t lo, int64_t hi) { return lo + (int64_t)(next() % (uint64_t)(hi - lo + 1)); }
  // N is deduced from the array itself, so a list can grow or shrink with no count to keep in
  // step; a plain pointer does not compile here. Any change of length does change which entry a
  // draw picks.
  template <size_t N>
  const char *pick(const char *const (&a)[N]) {
    return a[next() % N];
  }
};

// The words "Customer", "Complaints", "special" and "requests" are in the list too, so an ordinary
// comment can now and then match the LIKE patterns of Q13 and Q16.
const char *const kWords[] = {"furiously", "quickly",  "carefully", "slyly",    "bold",     "final",
                              "ironic",    "pending",  "regular",   "special",  "express",  "packages",
                              "requests",  "deposits", "accounts",  "Customer", "Complaints"};
// Part names are made of five of these. Q9 looks for "green" anywhere in the name and Q20 for
// "forest" at its start, so both must stay in the list.
const char *const kColors[] = {"almond", "antique", "aquamarine", "azure", "beige", "bisque", "black", "blanched",
                               "blue", "blush", "brown", "burlywood", "chartreuse", "chocolate", "coral",
                               "cornflower", "cream", "cyan", "dark", "forest", "green", "khaki", "lime", "linen",
                               "magenta", "maroon", "navy", "olive", "orange", "orchid", "pink", "plum", "powder",
                               "purple", "red", "rose", "royal", "salmon", "sandy", "sky", "slate", "spring",
                               "steel", "tan", "thistle", "tomato", "turquoise", "violet", "wheat", "white",
                               "yellow"};
// A part type is one word from each of the three lists. The longest, "STANDARD BURNISHED COPPER",
// has 25 characters and just fills p_type VARCHAR(25), so a longer word needs a wider column.
const char *const kType1[] = {"STANDARD", "SMALL", "MEDIUM", "LARGE", "ECONOMY", "PROMO"};
const char *const kType2[] = {"ANODIZED", "BURNISHED", "PLATED", "POLISHED", "BRUSHED"};
const char *const kType3[] = {"TIN", "NICKEL", "BRASS", "STEEL", "COPPER"};
// A container is one word from each list; "JUMBO CASE" takes all 10 characters of p_container. Q17
// and Q19 name these words in their conditions.
const char *const kCont1[] = {"SM", "LG", "MED", "JUMBO", "WRAP"};
const char *const kCont2[] = {"CASE", "BOX", "BAG", "JAR", "PKG", "PACK", "CAN", "DRUM"};
const char *const kSegments[] = {"AUTOMOBILE", "BUILDING", "FURNITURE", "MACHINERY", "HOUSEHOLD"};
const char *const kPriorities[] = {"1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"};
const char *const kInstructs[] = {"DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN"};
const char *const kModes[] = {"REG AIR", "AIR", "RAIL", "SHIP", "TRUCK", "MAIL", "FOB"};
// The position in the list is the region's key (r_regionkey), and kNations refers to it by number,
// so the order must not change alone.
const char *const kRegions[] = {"AFRICA", "AMERICA", "ASIA", "EUROPE", "MIDDLE EAST"};
struct Nation {
  const char *name;
  // Index into kRegions, written out as n_regionkey.
  int region;
};
// The position is the nation's key, 0 to 24. Suppliers, customers and the first two digits of
// phone numbers are built from it, so a nation moved in the list changes the data behind Q22's
// country codes.
const Nation kNations[] = {{"ALGERIA", 0},    {"ARGENTINA", 1},      {"BRAZIL", 1},        {"CANADA", 1},
                           {"EGYPT", 4},      {"ETHIOPIA", 0},       {"FRANCE", 3},        {"GERMANY", 3},
                           {"INDIA", 2},      {"INDONESIA", 2},      {"IRAN", 4},          {"IRAQ", 4},
                           {"JAPAN", 2},      {"JORDAN", 4},         {"KENYA", 0},         {"MOROCCO", 0},
                           {"MOZAMBIQUE", 0}, {"PERU", 1},           {"CHINA", 2},         {"ROMANIA", 3},
                           {"SAUDI ARABIA", 4}, {"VIETNAM", 2},      {"RUSSIA", 3},        {"UNITED KINGDOM", 3},
                           {"UNITED STATES", 1}};

inline std::string num(int64_t v) { return std::to_string(v); }

// Cents as a DECIMAL(15,2) literal.
inline std::string money(int64_t c) {
  // The sign is printed apart from the digits because the whole part loses it for small amounts:
  // -5 gives "-", 0 and 05, so "-0.05". The same format serves discounts and taxes, where 7 means
  // 0.07.
  char b[32];
  snprintf(b, sizeof b, "%s%lld.%02lld", c < 0 ? "-" : "", (long long)(std::llabs(c) / 100),
           (long long)(std::llabs(c) % 100));
  return b;
}

// Days since 1970-01-01 as a 'YYYY-MM-DD' literal (civil calendar).
inline std::string date(int64_t z) {
  // Moves day 0 to 0000-03-01. With years that begin in March the leap day comes last, so month
  // lengths follow one formula. Day 8035 becomes 727503 here.
  z += 719468;
  // A 400-year era has 146097 days. Division truncates toward zero, so a negative day is shifted
  // first to round down: day -1 falls in era -1. For 727503 the era is 4 and the day within it
  // 143115.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Year of the era: the leap days are taken out before the division by 365, and the last term
  // keeps the era's final day in year 399. 143115 gives 391.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the March-based year, from 0; in the running example 143115 - 142809 = 306.
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March = 0. The months from March on repeat a pattern of 153 days in five
  // months, which this and the next line invert: day 306 gives month 10 and day of month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Back to calendar numbers: 0 to 9 are March to December, 10 and 11 are January and February.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  char b[64];
  // January and February belong to the next calendar year, hence the added 1: 391 + 4 * 400 + 1
  // makes '1992-01-01'. The quotes are part of the result, so callers do not pass it through q.
  snprintf(b, sizeof b, "'%04lld-%02lld-%02lld'", (long long)(yoe + era * 400 + (m <= 2)), (long long)m,
           (long long)d);
  return b;
}

// Nothing is escaped, so the text must hold no apostrophe; the word lists and numbers used in this
// namespace have none.
inline std::string q(const std::string &s) { return "'" + s + "'"; }

// Joins lo to hi words, both ends included, and gives an empty string for a count of 0. The
// longest words have 10 letters, so the four words of a line's comment take at most 43 of the 44
// characters in l_comment; check the column width before raising a limit.
inline std::string comment(Rng &r, int lo, int hi) {
  std::string s;
  for (int64_t i = 0, n = r.in(lo, hi); i < n; ++i) s += (i ? " " : "") + std::string(r.pick(kWords));
  return s;
}

// The country code is the nation's key plus 10, so it has two digits for keys 0 to 24, which is
// what Q22 cuts out with SUBSTR. The number has 15 characters, the full width of the phone
// columns.
inline std::string phone(Rng &r, int nation) {
  return q(num(nation + 10) + "-" + num(r.in(100, 999)) + "-" + num(r.in(100, 999)) + "-" + num(r.in(1000, 9999)));
}

// Quoted already, as date is. Padding with zeros makes text order agree with key order: 42 gives
// 'Supplier#000000042'. "Clerk" with its number fills o_clerk VARCHAR(15) exactly.
inline std::string padded(const char *what, int64_t k) {
  char b[48];
  snprintf(b, sizeof b, "'%s#%09lld'", what, (long long)k);
  return b;
}

// One CREATE TABLE per element; a comma ends an element, while adjacent literals are joined. The
// INSERTs name no columns, so the column order here must match the value lists that Gen builds.
const char *const kSchema[] = {
    "CREATE TABLE region (r_regionkey INTEGER PRIMARY KEY, r_name VARCHAR(25), r_comment VARCHAR(152))",
    "CREATE TABLE nation (n_nationkey INTEGER PRIMARY KEY, n_name VARCHAR(25), n_regionkey INTEGER, n_comment "
    "VARCHAR(152))",
    "CREATE TABLE supplier (s_suppkey INTEGER PRIMARY KEY, s_name VARCHAR(25), s_address VARCHAR(40), s_nationkey "
    "INTEGER, s_phone VARCHAR(15), s_acctbal DECIMAL(15,2), s_comment VARCHAR(101))",
    "CREATE TABLE customer (c_custkey INTEGER PRIMARY KEY, c_name VARCHAR(25), c_address VARCHAR(40), c_nationkey "
    "INTEGER, c_phone VARCHAR(15), c_acctbal DECIMAL(15,2), c_mktsegment VARCHAR(10), c_comment VARCHAR(117))",
    "CREATE TABLE part (p_partkey INTEGER PRIMARY KEY, p_name VARCHAR(55), p_mfgr VARCHAR(25), p_brand VARCHAR(10), "
    "p_type VARCHAR(25), p_size INTEGER, p_container VARCHAR(10), p_retailprice DECIMAL(15,2), p_comment "
    "VARCHAR(23))",
    "CREATE TABLE partsupp (ps_partkey INTEGER, ps_suppkey INTEGER, ps_availqty INTEGER, ps_supplycost "
    "DECIMAL(15,2), ps_comment VARCHAR(199), PRIMARY KEY (ps_partkey, ps_suppkey))",
    "CREATE TABLE orders (o_orderkey INTEGER PRIMARY KEY, o_custkey INTEGER, o_orderstatus VARCHAR(1), "
    "o_totalprice DECIMAL(15,2), o_orderdate DATE, o_orderpriority VARCHAR(15), o_clerk VARCHAR(15), "
    "o_shippriority INTEGER, o_comment VARCHAR(79))",
    "CREATE TABLE lineitem (l_orderkey INTEGER, l_partkey INTEGER, l_suppkey INTEGER, l_linenumber INTEGER, "
    "l_quantity DECIMAL(15,2), l_extendedprice DECIMAL(15,2), l_discount DECIMAL(15,2), l_tax DECIMAL(15,2), "
    "l_returnflag VARCHAR(1), l_linestatus VARCHAR(1), l_shipdate DATE, l_commitdate DATE, l_receiptdate DATE, "
    "l_shipinstruct VARCHAR(25), l_shipmode VARCHAR(10), l_comment VARCHAR(44), PRIMARY KEY (l_orderkey, "
    "l_linenumber))",
};

// The INSERT statements of the whole data set, a few hundred rows each.
class Gen {
 public:
  // The row counts follow the scale factor down to a floor: 0.01 gives 100 suppliers, 2000 parts,
  // 1500 customers and 15000 orders, while 0.0001 stops at 10, 40, 30 and 300. The floor of ten
  // suppliers is what supp_of needs to give four different ones.
  explicit Gen(double sf) {
    supp_ = std::max<int64_t>(10, std::llround(10000 * sf));
    part_ = std::max<int64_t>(40, std::llround(200000 * sf));
    cust_ = std::max<int64_t>(30, std::llround(150000 * sf));
    orders_ = cust_ * 10;
  }
  // Counted while orders() runs, so it is 0 until statements() has been called.
  int64_t lines() const { return lines_; }
  // Call it once per object. The result is moved out, but r_ and lines_ carry on from where they
  // stopped, so a second call would make other rows under the same keys. The last flush covers a
  // batch left open.
  std::vector<std::string> statements() {
    region();
    nation();
    supplier();
    customer();
    part();
    orders();
    flush();
    return std::move(out_);
  }

 private:
  // Adds one row to the open INSERT; `values` is the list without its parentheses. A new table or
  // a full batch of 200 rows closes the open statement first, so rows keep the order in which they
  // were added.
  void row(const char *table, const std::string &values) {
    if (table_ != table || rows_ >= 200) flush();
    if (rows_ == 0) {
      table_ = table;
      cur_ = "INSERT INTO " + table_ + " VALUES ";
    }
    // The count before the increment decides the separator: the first row of a statement gets
    // none.
    cur_ += (rows_++ ? ", (" : "(") + values + ")";
  }
  // Does nothing when no row waits, so it can be called at any point. The clear is needed because
  // a moved-from string has no specified content.
  void flush() {
    if (rows_ > 0) out_.push_back(std::move(cur_));
    cur_.clear();
    rows_ = 0;
  }
  // The bound 5 is the length of kRegions, as 25 in nation() is that of kNations; a changed list
  // needs its loop changed too.
  void region() {
    for (int i = 0; i < 5; ++i) row("region", num(i) + ", " + q(kRegions[i]) + ", " + q(comment(r_, 3, 5)));
  }
  void nation() {
    for (int i = 0; i < 25; ++i)
      row("nation", num(i) + ", " + q(kNations[i].name) + ", " + num(kNations[i].region) + ", " + q(comment(r_, 3, 5)));
  }
  void supplier() {
    for (int64_t s = 1; s <= supp_; ++s) {
      // Suppliers go round the nations, so each has some from 25 on.
      const int n = (int)((s - 1) % 25);
      // About one in twenty carries the complaint Q16 looks for.
      std::string c = r_.in(0, 19) == 0 ? comment(r_, 1, 2) + " Customer " + comment(r_, 0, 2) + " Complaints"
                                        : comment(r_, 3, 6);
      // The nation's key also goes into the phone number, so the two agree: supplier 1 has nation
      // 0 and a phone starting with 10. Balances run from -999.99 to 9999.99.
      row("supplier", num(s) + ", " + padded("Supplier", s) + ", " + q(comment(r_, 2, 2)) + ", " + num(n) + ", " +
                          phone(r_, n) + ", " + money(r_.in(-99999, 999999)) + ", " + q(c));
    }
  }
  void customer() {
    for (int64_t c = 1; c <= cust_; ++c) {
      // Drawn at random, unlike a supplier's nation, so with few customers some nations may have
      // none. Kept in a variable because the key column and the phone prefix must match.
      const int n = (int)r_.in(0, 24);
      row("customer", num(c) + ", " + padded("Customer", c) + ", " + q(comment(r_, 2, 2)) + ", " + num(n) + ", " +
                          phone(r_, n) + ", " + money(r_.in(-99999, 999999)) + ", " + q(r_.pick(kSegments)) + ", " +
                          q(comment(r_, 4, 7)));
    }
  }
  // Retail price in cents, a pure function of the part key, so orders() can price a line without
  // looking the part up. Part 1 costs 90100, or 901.00; part 1234 costs 90000 + 123 + 23400 =
  // 113523, or 1135.23.
  int64_t price(int64_t p) const { return 90000 + (p / 10) % 20001 + 100 * (p % 1000); }
  // The i-th (0..3) supplier of part p: four different ones (at least ten
  // suppliers).
  int64_t supp_of(int64_t p, int64_t i) const { return (p + i * (supp_ / 4)) % supp_ + 1; }
  void part() {
    for (int64_t p = 1; p <= part_; ++p) {
      std::string name;
      // Colours may repeat within a name. Five of the longest, 10 letters each, with four spaces
      // make 54 characters, just inside p_name VARCHAR(55).
      for (int i = 0; i < 5; ++i) name += (i ? " " : "") + std::string(r_.pick(kColors));
      // Drawn once and used twice: a brand's first digit is its manufacturer, so manufacturer 2
      // makes Brand#21 to Brand#25.
      const int64_t m = r_.in(1, 5);
      row("part", num(p) + ", " + q(name) + ", " + q("Manufacturer#" + num(m)) + ", " +
                      q("Brand#" + num(m) + num(r_.in(1, 5))) + ", " +
                      q(std::string(r_.pick(kType1)) + " " + r_.pick(kType2) + " " + r_.pick(kType3)) + ", " +
                      num(r_.in(1, 50)) + ", " + q(std::string(r_.pick(kCont1)) + " " + r_.pick(kCont2)) + ", " +
                      money(price(p)) + ", " + q(comment(r_, 1, 2)));
    }
    // A loop of its own, since alternating between part and partsupp would make row() close the
    // statement at each change of table. The four suppliers of a part differ, which keeps the key
    // (ps_partkey, ps_suppkey) unique.
    for (int64_t p = 1; p <= part_; ++p)
      for (int64_t i = 0; i < 4; ++i)
        row("partsupp", num(p) + ", " + num(supp_of(p, i)) + ", " + num(r_.in(1, 9999)) + ", " +
                            money(r_.in(100, 100000)) + ", " + q(comment(r_, 4, 9)));
  }
  void orders() {
    // Dates are day numbers since 1970-01-01 up to the point where date() prints them, so they can
    // be added and compared as integers.
    const int64_t start = 8035;            // 1992-01-01
    // 151 is the 121 days a shipment may take plus the 30 days to its receipt, so the latest
    // receipt possible falls on day 10440 itself.
    const int64_t last = 10440 - 151;      // 1998-08-02, less the longest ship and receipt
    // The day the data is seen from: it decides which lines count as shipped and which as
    // received.
    const int64_t current = 9298;          // 1995-06-17
    std::vector<std::string> lines;
    for (int64_t i = 0; i < orders_; ++i) {
      // Uses the first 8 keys of each 32, so keys rise and stay unique but leave gaps: orders 0 to
      // 7 get 1 to 8, order 8 gets 33.
      const int64_t key = i / 8 * 32 + i % 8 + 1;
      int64_t cust;
      // Draws again for keys divisible by 3. There are at least 30 customers, so other keys exist
      // and the loop can end.
      do cust = r_.in(1, cust_);
      while (cust % 3 == 0);   // a third of the customers never order (Q13, Q22)
      const int64_t od = r_.in(start, last);
      // One to seven lines, four on average, which is where about 60,000 lines for 15,000 orders
      // come from.
      const int64_t n = r_.in(1, 7);
      int64_t total = 0, shipped = 0;
      lines.clear();
      for (int64_t l = 1; l <= n; ++l) {
        const int64_t p = r_.in(1, part_);
        // Taken from the part's own four suppliers, so each line has its partsupp row, which Q9
        // joins on. With 20 suppliers the step is 5, and part 7 has suppliers 8, 13, 18 and 3.
        const int64_t s = supp_of(p, r_.in(0, 3));
        const int64_t qty = r_.in(1, 50);
        // Still in cents, with no rounding: 3 of part 1 make 270300, or 2703.00.
        const int64_t ext = qty * price(p);
        const int64_t disc = r_.in(0, 10), tax = r_.in(0, 8);
        // Tax and discount are percentages, so the product is 10000 times too large, and adding
        // 5000 rounds to the nearest cent. 270300 with tax 8 and discount 5 gives 270300 * 108 *
        // 95 = 2773278000, hence 277328, or 2773.28. Each line is rounded before it is added.
        total += (ext * (100 + tax) * (100 - disc) + 5000) / 10000;
        // Receipt is at least a day after shipping, while the commit date depends on the order
        // date alone. A line can so arrive before or after it was promised, which Q4, Q12 and Q21
        // rely on.
        const int64_t ship = od + r_.in(1, 121), commit = od + r_.in(30, 90), receipt = ship + r_.in(1, 30);
        // A received line is returned (R) or accepted (A) by an even draw, made in that case only;
        // a line still under way on the current day gets N.
        const char *flag = receipt <= current ? (r_.in(0, 1) ? "R" : "A") : "N";
        // Shipped is not yet received: a line shipped on day 9290 and received on day 9300 has
        // flag N and status F. As receipt follows shipping, R and A go with F alone, which leaves
        // Q1 four possible groups.
        const bool done = ship <= current;
        shipped += done;
        // The values stand in the column order of lineitem. Quantity is a whole number, so it is
        // multiplied by 100 to pass through money(): 17 becomes 17.00.
        lines.push_back(num(key) + ", " + num(p) + ", " + num(s) + ", " + num(l) + ", " + money(qty * 100) + ", " +
                        money(ext) + ", " + money(disc) + ", " + money(tax) + ", " + q(flag) + ", " +
                        q(done ? "F" : "O") + ", " + date(ship) + ", " + date(commit) + ", " + date(receipt) + ", " +
                        q(r_.pick(kInstructs)) + ", " + q(r_.pick(kModes)) + ", " + q(comment(r_, 2, 4)));
      }
      // F when all lines have shipped, O when none has, P for a mix; with three lines, one or two
      // shipped give P. An order has at least one line, so the first two cases cannot both hold.
      const char *status = shipped == n ? "F" : shipped == 0 ? "O" : "P";
      // About one order in ten gets the two words, in this order, that Q13 filters out. The middle
      // part may be empty, and the pattern still matches the two spaces left.
      std::string c = r_.in(0, 9) == 0 ? comment(r_, 1, 2) + " special " + comment(r_, 0, 2) + " requests"
                                       : comment(r_, 3, 6);
      // The total is known only after the loop over the lines, so the order's row is written here
      // while its lines wait in pending_.
      row("orders", num(key) + ", " + num(cust) + ", " + q(status) + ", " + money(total) + ", " + date(od) + ", " +
                        q(r_.pick(kPriorities)) + ", " + padded("Clerk", r_.in(1, std::max<int64_t>(1, supp_))) +
                        ", 0, " + q(c));
      pending_.insert(pending_.end(), lines.begin(), lines.end());
      lines_ += n;
      // Checked after whole orders, so an order's lines stay together and a batch can hold up to
      // 1006 lines (999 + 7); row() then cuts it into statements of at most 200.
      if (pending_.size() >= 1000) flush_lines();
    }
    // Writes the lines of the last orders, which did not reach 1000.
    flush_lines();
  }
  // Lines go after their orders' batch, so each table's INSERTs stay long.
  void flush_lines() {
    // Closes the open orders statement first, so in the output an order comes before its lines.
    flush();
    for (auto &l : pending_) row("lineitem", l);
    flush();
    // Without this the next batch would insert the same lines again and break the primary key of
    // lineitem.
    pending_.clear();
  }

  // The seed is fixed and one generator serves all tables, so a draw added or removed in one
  // method changes the rows made after it, in later tables too.
  Rng r_{20261220};
  int64_t supp_ = 0, part_ = 0, cust_ = 0, orders_ = 0, lines_ = 0;
  // out_ holds finished statements; pending_ holds value lists of lineitem rows, without
  // parentheses, that wait for flush_lines.
  std::vector<std::string> out_, pending_;
  // The open statement and the table it is for; table_ has a meaning only while rows_ is above 0.
  std::string table_, cur_;
  // Rows in cur_, from 0 to 200; 0 tells row() to begin a new INSERT.
  int rows_ = 0;
};

// ---------------------------------------------------------------- queries

struct Query {
  const char *name;
  // One statement without a closing semicolon, like the entries of kSchema and the INSERTs of Gen.
  const char *sql;
};

// Written as tests/sql/logic/tpch.test writes them (dates as casts with
// their arithmetic worked out, Q15's view as a WITH), with the standard
// substitution values where they meet rows at the default scale, else
// wider ones (Q17's container, Q20's and Q21's nations); a key ends the
// ORDER BY of Q3, Q10 and Q18 so that their LIMIT keeps the same rows on
// both sides.
const Query kQueries[] = {
    {"Q1",
     "SELECT l_returnflag, l_linestatus, SUM(l_quantity) AS sum_qty, SUM(l_extendedprice) AS sum_base_price, "
     "SUM(l_extendedprice * (1 - l_discount)) AS sum_disc_price, SUM(l_extendedprice * (1 - l_discount) * (1 + "
     "l_tax)) AS sum_charge, AVG(l_quantity) AS avg_qty, AVG(l_extendedprice) AS avg_price, AVG(l_discount) AS "
     "avg_disc, COUNT(*) AS count_order FROM lineitem WHERE l_shipdate <= CAST('1998-09-02' AS DATE) GROUP BY "
     "l_returnflag, l_linestatus ORDER BY l_returnflag, l_linestatus"},
    {"Q2",
     "SELECT s_acctbal, s_name, n_name, p_partkey, p_mfgr, s_address, s_phone, s_comment FROM part, supplier, "
     "partsupp, nation, region WHERE p_partkey = ps_partkey AND s_suppkey = ps_suppkey AND p_size = 15 AND p_type "
     "LIKE '%BRASS' AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey AND r_name = 'EUROPE' AND "
     "ps_supplycost = (SELECT MIN(ps_supplycost) FROM partsupp, supplier, nation, region WHERE p_partkey = "
     "ps_partkey AND s_suppkey = ps_suppkey AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey AND r_name "
     "= 'EUROPE') ORDER BY s_acctbal DESC, n_name, s_name, p_partkey LIMIT 100"},
    {"Q3",
     "SELECT l_orderkey, SUM(l_extendedprice * (1 - l_discount)) AS revenue, o_orderdate, o_shippriority FROM "
     "customer, orders, lineitem WHERE c_mktsegment = 'BUILDING' AND c_custkey = o_custkey AND l_orderkey = "
     "o_orderkey AND o_orderdate < CAST('1995-03-15' AS DATE) AND l_shipdate > CAST('1995-03-15' AS DATE) GROUP BY "
     "l_orderkey, o_orderdate, o_shippriority ORDER BY revenue DESC, o_orderdate, l_orderkey LIMIT 10"},
    {"Q4",
     "SELECT o_orderpriority, COUNT(*) AS order_count FROM orders WHERE o_orderdate >= CAST('1993-07-01' AS DATE) "
     "AND o_orderdate < CAST('1993-10-01' AS DATE) AND EXISTS (SELECT * FROM lineitem WHERE l_orderkey = o_orderkey "
     "AND l_commitdate < l_receiptdate) GROUP BY o_orderpriority ORDER BY o_orderpriority"},
    {"Q5",
     "SELECT n_name, SUM(l_extendedprice * (1 - l_discount)) AS revenue FROM customer, orders, lineitem, supplier, "
     "nation, region WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey AND l_suppkey = s_suppkey AND "
     "c_nationkey = s_nationkey AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey AND r_name = 'ASIA' AND "
     "o_orderdate >= CAST('1994-01-01' AS DATE) AND o_orderdate < CAST('1995-01-01' AS DATE) GROUP BY n_name ORDER "
     "BY revenue DESC"},
    {"Q6",
     "SELECT SUM(l_extendedprice * l_discount) AS revenue FROM lineitem WHERE l_shipdate >= CAST('1994-01-01' AS "
     "DATE) AND l_shipdate < CAST('1995-01-01' AS DATE) AND l_discount BETWEEN 0.05 AND 0.07 AND l_quantity < 24"},
    {"Q7",
     "SELECT supp_nation, cust_nation, l_year, SUM(volume) AS revenue FROM (SELECT n1.n_name AS supp_nation, "
     "n2.n_name AS cust_nation, EXTRACT(YEAR FROM l_shipdate) AS l_year, l_extendedprice * (1 - l_discount) AS "
     "volume FROM supplier, lineitem, orders, customer, nation n1, nation n2 WHERE s_suppkey = l_suppkey AND "
     "o_orderkey = l_orderkey AND c_custkey = o_custkey AND s_nationkey = n1.n_nationkey AND c_nationkey = "
     "n2.n_nationkey AND ((n1.n_name = 'FRANCE' AND n2.n_name = 'GERMANY') OR (n1.n_name = 'GERMANY' AND n2.n_name "
     "= 'FRANCE')) AND l_shipdate BETWEEN CAST('1995-01-01' AS DATE) AND CAST('1996-12-31' AS DATE)) shipping "
     "GROUP BY supp_nation, cust_nation, l_year ORDER BY supp_nation, cust_nation, l_year"},
    {"Q8",
     "SELECT o_year, SUM(CASE WHEN nation = 'BRAZIL' THEN volume ELSE 0 END) / SUM(volume) AS mkt_share FROM "
     "(SELECT EXTRACT(YEAR FROM o_orderdate) AS o_year, l_extendedprice * (1 - l_discount) AS volume, n2.n_name AS "
     "nation FROM part, supplier, lineitem, orders, customer, nation n1, nation n2, region WHERE p_partkey = "
     "l_partkey AND s_suppkey = l_suppkey AND l_orderkey = o_orderkey AND o_custkey = c_custkey AND c_nationkey = "
     "n1.n_nationkey AND n1.n_regionkey = r_regionkey AND r_name = 'AMERICA' AND s_nationkey = n2.n_nationkey AND "
     "o_orderdate BETWEEN CAST('1995-01-01' AS DATE) AND CAST('1996-12-31' AS DATE) AND p_type LIKE 'ECONOMY%') "
     "all_nations GROUP BY o_year ORDER BY o_year"},
    {"Q9",
     "SELECT nation, o_year, SUM(amount) AS sum_profit FROM (SELECT n_name AS nation, EXTRACT(YEAR FROM "
     "o_orderdate) AS o_year, l_extendedprice * (1 - l_discount) - ps_supplycost * l_quantity AS amount FROM part, "
     "supplier, lineitem, partsupp, orders, nation WHERE s_suppkey = l_suppkey AND ps_suppkey = l_suppkey AND "
     "ps_partkey = l_partkey AND p_partkey = l_partkey AND o_orderkey = l_orderkey AND s_nationkey = n_nationkey "
     "AND p_name LIKE '%green%') profit GROUP BY nation, o_year ORDER BY nation, o_year DESC"},
    {"Q10",
     "SELECT c_custkey, c_name, SUM(l_extendedprice * (1 - l_discount)) AS revenue, c_acctbal, n_name, c_address, "
     "c_phone, c_comment FROM customer, orders, lineitem, nation WHERE c_custkey = o_custkey AND l_orderkey = "
     "o_orderkey AND o_orderdate >= CAST('1993-10-01' AS DATE) AND o_orderdate < CAST('1994-01-01' AS DATE) AND "
     "l_returnflag = 'R' AND c_nationkey = n_nationkey GROUP BY c_custkey, c_name, c_acctbal, c_phone, n_name, "
     "c_address, c_comment ORDER BY revenue DESC, c_custkey LIMIT 20"},
    {"Q11",
     "SELECT ps_partkey, SUM(ps_supplycost * ps_availqty) AS value FROM partsupp, supplier, nation WHERE ps_suppkey "
     "= s_suppkey AND s_nationkey = n_nationkey AND n_name = 'GERMANY' GROUP BY ps_partkey HAVING "
     "SUM(ps_supplycost * ps_availqty) > (SELECT SUM(ps_supplycost * ps_availqty) * 0.0001 FROM partsupp, "
     "supplier, nation WHERE ps_suppkey = s_suppkey AND s_nationkey = n_nationkey AND n_name = 'GERMANY') ORDER BY "
     "value DESC"},
    {"Q12",
     "SELECT l_shipmode, SUM(CASE WHEN o_orderpriority = '1-URGENT' OR o_orderpriority = '2-HIGH' THEN 1 ELSE 0 "
     "END) AS high_line_count, SUM(CASE WHEN o_orderpriority <> '1-URGENT' AND o_orderpriority <> '2-HIGH' THEN 1 "
     "ELSE 0 END) AS low_line_count FROM orders, lineitem WHERE o_orderkey = l_orderkey AND l_shipmode IN ('MAIL', "
     "'SHIP') AND l_commitdate < l_receiptdate AND l_shipdate < l_commitdate AND l_receiptdate >= "
     "CAST('1994-01-01' AS DATE) AND l_receiptdate < CAST('1995-01-01' AS DATE) GROUP BY l_shipmode ORDER BY "
     "l_shipmode"},
    {"Q13",
     "SELECT c_count, COUNT(*) AS custdist FROM (SELECT c_custkey, COUNT(o_orderkey) AS c_count FROM customer LEFT "
     "OUTER JOIN orders ON c_custkey = o_custkey AND o_comment NOT LIKE '%special%requests%' GROUP BY c_custkey) "
     "c_orders GROUP BY c_count ORDER BY custdist DESC, c_count DESC"},
    {"Q14",
     "SELECT 100.00 * SUM(CASE WHEN p_type LIKE 'PROMO%' THEN l_extendedprice * (1 - l_discount) ELSE 0 END) / "
     "SUM(l_extendedprice * (1 - l_discount)) AS promo_revenue FROM lineitem, part WHERE l_partkey = p_partkey AND "
     "l_shipdate >= CAST('1995-09-01' AS DATE) AND l_shipdate < CAST('1995-10-01' AS DATE)"},
    {"Q15",
     "WITH revenue0 (supplier_no, total_revenue) AS (SELECT l_suppkey, SUM(l_extendedprice * (1 - l_discount)) "
     "FROM lineitem WHERE l_shipdate >= CAST('1996-01-01' AS DATE) AND l_shipdate < CAST('1996-04-01' AS DATE) "
     "GROUP BY l_suppkey) SELECT s_suppkey, s_name, s_address, s_phone, total_revenue FROM supplier, revenue0 WHERE "
     "s_suppkey = supplier_no AND total_revenue = (SELECT MAX(total_revenue) FROM revenue0) ORDER BY s_suppkey"},
    {"Q16",
     "SELECT p_brand, p_type, p_size, COUNT(DISTINCT ps_suppkey) AS supplier_cnt FROM partsupp, part WHERE "
     "p_partkey = ps_partkey AND p_brand <> 'Brand#45' AND p_type NOT LIKE 'MEDIUM POLISHED%' AND p_size IN (49, "
     "14, 23, 45, 19, 3, 36, 9) AND ps_suppkey NOT IN (SELECT s_suppkey FROM supplier WHERE s_comment LIKE "
     "'%Customer%Complaints%') GROUP BY p_brand, p_type, p_size ORDER BY supplier_cnt DESC, p_brand, p_type, "
     "p_size"},
    {"Q17",
     "SELECT SUM(l_extendedprice) / 7.0 AS avg_yearly FROM lineitem, part WHERE p_partkey = l_partkey AND p_brand "
     "= 'Brand#23' AND p_container LIKE 'MED%' AND l_quantity < (SELECT 0.2 * AVG(l_quantity) FROM lineitem WHERE "
     "l_partkey = p_partkey)"},
    {"Q18",
     "SELECT c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice, SUM(l_quantity) FROM customer, orders, "
     "lineitem WHERE o_orderkey IN (SELECT l_orderkey FROM lineitem GROUP BY l_orderkey HAVING SUM(l_quantity) > "
     "250) AND c_custkey = o_custkey AND o_orderkey = l_orderkey GROUP BY c_name, c_custkey, o_orderkey, "
     "o_orderdate, o_totalprice ORDER BY o_totalprice DESC, o_orderdate, o_orderkey LIMIT 100"},
    {"Q19",
     "SELECT SUM(l_extendedprice * (1 - l_discount)) AS revenue FROM lineitem, part WHERE (p_partkey = l_partkey "
     "AND p_brand = 'Brand#12' AND p_container IN ('SM CASE', 'SM BOX', 'SM PACK', 'SM PKG') AND l_quantity >= 1 "
     "AND l_quantity <= 11 AND p_size BETWEEN 1 AND 5 AND l_shipmode IN ('AIR', 'REG AIR') AND l_shipinstruct = "
     "'DELIVER IN PERSON') OR (p_partkey = l_partkey AND p_brand = 'Brand#23' AND p_container IN ('MED BAG', 'MED "
     "BOX', 'MED PKG', 'MED PACK') AND l_quantity >= 10 AND l_quantity <= 20 AND p_size BETWEEN 1 AND 10 AND "
     "l_shipmode IN ('AIR', 'REG AIR') AND l_shipinstruct = 'DELIVER IN PERSON') OR (p_partkey = l_partkey AND "
     "p_brand = 'Brand#34' AND p_container IN ('LG CASE', 'LG BOX', 'LG PACK', 'LG PKG') AND l_quantity >= 20 AND "
     "l_quantity <= 30 AND p_size BETWEEN 1 AND 15 AND l_shipmode IN ('AIR', 'REG AIR') AND l_shipinstruct = "
     "'DELIVER IN PERSON')"},
    {"Q20",
     "SELECT s_name, s_address FROM supplier, nation WHERE s_suppkey IN (SELECT ps_suppkey FROM partsupp WHERE "
     "ps_partkey IN (SELECT p_partkey FROM part WHERE p_name LIKE 'forest%') AND ps_availqty > (SELECT 0.5 * "
     "SUM(l_quantity) FROM lineitem WHERE l_partkey = ps_partkey AND l_suppkey = ps_suppkey AND l_shipdate >= "
     "CAST('1994-01-01' AS DATE) AND l_shipdate < CAST('1995-01-01' AS DATE))) AND s_nationkey = n_nationkey AND "
     "n_name IN ('CANADA', 'KENYA', 'PERU', 'CHINA') ORDER BY s_name"},
    {"Q21",
     "SELECT s_name, COUNT(*) AS numwait FROM supplier, lineitem l1, orders, nation WHERE s_suppkey = l1.l_suppkey "
     "AND o_orderkey = l1.l_orderkey AND o_orderstatus = 'F' AND l1.l_receiptdate > l1.l_commitdate AND EXISTS "
     "(SELECT * FROM lineitem l2 WHERE l2.l_orderkey = l1.l_orderkey AND l2.l_suppkey <> l1.l_suppkey) AND NOT "
     "EXISTS (SELECT * FROM lineitem l3 WHERE l3.l_orderkey = l1.l_orderkey AND l3.l_suppkey <> l1.l_suppkey AND "
     "l3.l_receiptdate > l3.l_commitdate) AND s_nationkey = n_nationkey AND n_name IN ('SAUDI ARABIA', 'KENYA', "
     "'CHINA', 'PERU') GROUP BY s_name ORDER BY numwait DESC, s_name LIMIT 100"},
    {"Q22",
     "SELECT cntrycode, COUNT(*) AS numcust, SUM(c_acctbal) AS totacctbal FROM (SELECT SUBSTR(c_phone, 1, 2) AS "
     "cntrycode, c_acctbal FROM customer WHERE SUBSTR(c_phone, 1, 2) IN ('13', '31', '23', '29', '30', '18', '17') "
     "AND c_acctbal > (SELECT AVG(c_acctbal) FROM customer WHERE c_acctbal > 0.00 AND SUBSTR(c_phone, 1, 2) IN "
     "('13', '31', '23', '29', '30', '18', '17')) AND NOT EXISTS (SELECT * FROM orders WHERE o_custkey = "
     "c_custkey)) custsale GROUP BY cntrycode ORDER BY cntrycode"},
};

}  // namespace tpch
