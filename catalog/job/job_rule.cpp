// The repeat-rule grammar (job_rule.h): items read token by token, each
// value range-checked, the BY items checked against the frequency and
// against the items read before them.
#include "catalog/job/job_rule.h"

#include <atomic>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"

namespace {

// The lexer is plugged in through set_sched_lex_door. Until both pointers are set, parsing raises
// ERR_NO_SUPPORT.
std::atomic<void (*)(SchedLexer *, const char *)> lex_start_fn{nullptr};
std::atomic<void (*)(SchedLexer *, SchedToken *)> lex_next_fn{nullptr};

constexpr int E_RULE = 1088, E_INTERVAL = 1089, E_WEEKNO = 1090, E_YEARDAY = 1091, E_PERIODS = 1092,
              E_MONTH = 1093, E_DATE = 1094, E_MONTHDAY = 1095, E_DAYNAME = 1096, E_HOUR = 1097,
              E_MINUTE = 1098, E_SECOND = 1099, E_SETPOS = 1100, E_PERIOD = 1101, E_COMBINE = 1110,
              E_FREQ = 1111;

// Relies on zm_raise throwing at level ERROR; if it ever returned, the behaviour would be
// undefined.
[[noreturn]] void fail(int no) {
  zm_raise(ERROR, no);
  __builtin_unreachable();
}

bool word_is(const SchedToken &t, const char *w) {
  return (t.kind == JTOK_IDENT || t.kind == JTOK_KEYWORD) && t.word && astricmp(t.word, w) == 0;
}
bool is_char(const SchedToken &t, char c) { return t.kind == JTOK_CHAR && t.ival == c; }
// Gives an empty string, not null, for a token that is no word, so callers can compare it
// directly.
const char *word_of(const SchedToken &t) {
  return (t.kind == JTOK_IDENT || t.kind == JTOK_KEYWORD) && t.word ? t.word : "";
}

struct NameVal {
  const char *name;
  int value;
};

constexpr NameVal kFreqs[] = {{"YEARLY", JF_YEARLY},     {"MONTHLY", JF_MONTHLY},   {"WEEKLY", JF_WEEKLY},
                              {"DAILY", JF_DAILY},       {"HOURLY", JF_HOURLY},     {"MINUTELY", JF_MINUTELY},
                              {"SECONDLY", JF_SECONDLY}, {"ONCE", JF_ONCE}};
constexpr NameVal kMonths[] = {{"JANUARY", 1}, {"JAN", 1},   {"FEBRUARY", 2}, {"FEB", 2},   {"MARCH", 3},
                               {"MAR", 3},     {"APRIL", 4}, {"APR", 4},      {"MAY", 5},   {"JUNE", 6},
                               {"JUN", 6},     {"JULY", 7},  {"JUL", 7},      {"AUGUST", 8}, {"AUG", 8},
                               {"SEPTEMBER", 9}, {"SEP", 9}, {"OCTOBER", 10}, {"OCT", 10},  {"NOVEMBER", 11},
                               {"NOV", 11},    {"DECEMBER", 12}, {"DEC", 12}};
constexpr NameVal kDays[] = {{"MONDAY", 1},   {"MON", 1},    {"TUESDAY", 2}, {"TUES", 2},    {"TUE", 2},
                             {"WEDNESDAY", 3}, {"WED", 3},   {"THURSDAY", 4}, {"THURS", 4},  {"THU", 4},
                             {"FRIDAY", 5},   {"FRI", 5},    {"SATURDAY", 6}, {"SAT", 6},    {"SUNDAY", 0},
                             {"SUN", 0},      {"MO", 1},     {"TU", 2},      {"WE", 3},      {"TH", 4},
                             {"FR", 5},       {"SA", 6},     {"SU", 0}};

// Ignores case. A miss has to be negative because 0 is a real value: Sunday.
template <size_t N>
int find_name(const NameVal (&tab)[N], const char *w) {
  for (const NameVal &nv : tab)
    if (astricmp(nv.name, w) == 0) return nv.value;
  return -1;
}

// The BY items, in the order of the schedule's lists.
enum Item : int {
  // The order is binding: these values index kItemNames, kRules and kRanges, and read_list uses
  // them as offsets from the schedule's `bymonth`. A new item must be put in the same place in all
  // of them.
  I_MONTH,
  I_WEEKNO,
  I_YEARDAY,
  I_DATE,
  I_MONTHDAY,
  I_DAY,
  I_HOUR,
  I_MINUTE,
  I_SECOND,
  I_SETPOS,
  I_PERIOD,
  I_NUM,
  // From here on an item takes a single number instead of a list, and has no row in kRules or
  // kRanges.
  I_INTERVAL = I_NUM,
  I_PERIODS,
};
constexpr const char *kItemNames[] = {"BYMONTH",  "BYWEEKNO", "BYYEARDAY", "BYDATE",    "BYMONTHDAY", "BYDAY",
                                      "BYHOUR",   "BYMINUTE", "BYSECOND",  "BYSETPOS",  "BYPERIOD",   "INTERVAL",
                                      "PERIODS"};

constexpr unsigned bit(int i) { return 1u << i; }
constexpr unsigned F_Y = bit(JF_YEARLY), F_M = bit(JF_MONTHLY), F_W = bit(JF_WEEKLY), F_ANY = ~0u;

// `conflict` looks only backwards, so a pair may be legal in one order alone: BYWEEKNO then BYDAY
// passes, BYDAY then BYWEEKNO is refused. To forbid a pair in both orders, each row must name the
// other item.
struct ItemRule {
  unsigned freqs;     // frequencies that allow the item
  unsigned conflict;  // items that may not come before it
};
constexpr ItemRule kRules[I_NUM] = {
    {F_Y, bit(I_DATE) | bit(I_YEARDAY)},
    {F_Y | F_M, bit(I_YEARDAY) | bit(I_MONTHDAY) | bit(I_DAY)},
    {F_Y, bit(I_MONTH) | bit(I_DATE) | bit(I_DAY) | bit(I_MONTHDAY) | bit(I_WEEKNO)},
    {F_Y, bit(I_MONTH) | bit(I_YEARDAY) | bit(I_DAY) | bit(I_MONTHDAY) | bit(I_WEEKNO)},
    {F_Y | F_M, bit(I_YEARDAY) | bit(I_DATE) | bit(I_DAY) | bit(I_WEEKNO)},
    {F_Y | F_M | F_W, bit(I_YEARDAY) | bit(I_DATE) | bit(I_MONTHDAY)},
    {F_ANY, 0}, {F_ANY, 0}, {F_ANY, 0}, {F_ANY, 0}, {F_ANY, 0},
};

// The bounds apply to the number without its sign. The BYDAY row's bounds and error are not
// consulted, since read_day does its own checks.
struct Range {
  int lo, hi, err;
  bool sign;  // an optional "-" before the value
};
constexpr Range kRanges[I_NUM] = {
    {1, 12, E_MONTH, false},   {1, 53, E_WEEKNO, false},  {1, 366, E_YEARDAY, false}, {1, 366, E_DATE, false},
    {1, 31, E_MONTHDAY, true}, {0, 0, E_DAYNAME, true},   {0, 24, E_HOUR, false},     {0, 59, E_MINUTE, false},
    {0, 59, E_SECOND, false},  {0, 100, E_SETPOS, false}, {0, 59, E_PERIOD, false},
};

class RuleParser {
 public:
  RuleParser(MemCtx *mem, const char *text, JobSchedule *s) : mem_(mem), s_(s) {
    auto start = lex_start_fn.load(std::memory_order_acquire);
    next_ = lex_next_fn.load(std::memory_order_acquire);
    if (!start || !next_) zm_raise(ERROR, ERR_NO_SUPPORT);
    start(&lx_, text ? text : "");
  }

  // FREQ must come first because the checks on later items depend on it. Every item, the last
  // included, must end in ";". "FREQ=WEEKLY;BYDAY=MO,FR;INTERVAL=2;" gives the weekly frequency, a
  // list of two days and interval 2.
  void run() {
    SchedToken t = tok();
    if (!word_is(t, "FREQ") || !is_char(tok(), '=')) fail(E_RULE);
    t = tok();
    int f = find_name(kFreqs, word_of(t));
    if (f < 0) fail(E_RULE);
    s_->freq = (uint32_t)f;
    if (!is_char(tok(), ';')) fail(E_RULE);
    for (;;) {
      t = tok();
      if (t.kind == JTOK_END) break;
      const char *w = word_of(t);
      if (!*w) continue;  // a stray ";" and the like
      int item = -1;
      for (int i = 0; i <= I_PERIODS; ++i)
        if (astricmp(kItemNames[i], w) == 0) item = i;
      if (item < 0) fail(E_RULE);
      if (item < I_NUM) check_item(item);
      if (!is_char(tok(), '=')) fail(E_RULE);
      if (item >= I_NUM)
        read_number(item);
      else
        read_list(item);
    }
    // A missing INTERVAL and INTERVAL=0 both become 1. The missing case needs the schedule to come
    // in zeroed.
    if (s_->interval == 0) s_->interval = 1;
    check_expansion();
  }

 private:
  SchedToken tok() {
    SchedToken t{};
    next_(&lx_, &t);
    return t;
  }

  // An item does not conflict with itself, so a repeated one passes and its later list replaces
  // the earlier. BYMONTH after a week number above 5 is refused, as no month has that many weeks.
  void check_item(int item) {
    const ItemRule &r = kRules[item];
    if (!(r.freqs & bit((int)s_->freq))) fail(E_FREQ);
    if (item == I_MONTH && weekno_big_) fail(E_WEEKNO);
    if (seen_ & r.conflict) fail(E_COMBINE);
    seen_ |= bit(item);
  }

  void read_number(int item) {
    SchedToken t = tok();
    if (t.kind != JTOK_INT) fail(E_RULE);
    if (t.ival > 999) fail(item == I_INTERVAL ? E_INTERVAL : E_PERIODS);
    if (item == I_INTERVAL)
      s_->interval = (int32_t)t.ival;
    else
      s_->periods = (int32_t)t.ival;
    if (!is_char(tok(), ';')) fail(E_RULE);
  }

  // A "-" is taken only where the item's range allows a sign; elsewhere it fails as not being a
  // number. BYMONTHDAY=-1 is checked as 1 against 1..31 and stored as -1.
  int32_t read_value(int item, SchedToken t, SchedToken *after) {
    const Range &r = kRanges[item];
    bool neg = false;
    if (r.sign && is_char(t, '-')) {
      neg = true;
      t = tok();
    }
    if (item == I_DAY) return read_day(t, neg);
    if (item == I_MONTH && t.kind == JTOK_IDENT) {
      int m = month_of(t.word);
      if (m < 0) fail(E_MONTH);
      return m;
    }
    (void)after;
    if (t.kind != JTOK_INT) fail(E_RULE);
    if (t.ival < r.lo || t.ival > r.hi) fail(r.err);
    if (item == I_WEEKNO && s_->freq == JF_MONTHLY && t.ival > 5) fail(E_WEEKNO);
    if (item == I_WEEKNO && t.ival > 5) weekno_big_ = true;
    return neg ? -(int32_t)t.ival : (int32_t)t.ival;
  }

  // Takes a month name or one or two digits that arrived as a word: "07" gives 7, while "13" and
  // "007" give -1.
  static int month_of(const char *w) {
    if (!w || !*w) return -1;
    bool digits = true;
    for (const char *p = w; *p; ++p)
      if (*p < '0' || *p > '9') digits = false;
    if (digits) {
      if (strlen(w) > 2) return -1;
      int m = atoi(w);
      return m >= 1 && m <= 12 ? m : -1;
    }
    return find_name(kMonths, w);
  }

  // Reads an optional ordinal and a day name. In a monthly rule, 2TU becomes job_byday(2, 2) and
  // -1FR becomes job_byday(-1, 5); a bare MO counts as ordinal 1. Yearly and weekly rules accept
  // no ordinal number but 1.
  int32_t read_day(SchedToken t, bool neg) {
    int ord = 1;
    if (t.kind == JTOK_INT) {
      if (t.ival < 1) fail(E_FREQ);
      if ((s_->freq == JF_YEARLY || s_->freq == JF_WEEKLY) && t.ival != 1) fail(E_FREQ);
      if (s_->freq == JF_MONTHLY && t.ival > 53) fail(E_FREQ);
      ord = (int)t.ival;
      if (neg) ord = -ord;
      t = tok();
      if (t.kind != JTOK_IDENT && t.kind != JTOK_KEYWORD) fail(E_RULE);
    } else if (t.kind != JTOK_IDENT) {
      fail(E_RULE);
    }
    int wd = find_name(kDays, t.word ? t.word : "");
    if (wd < 0) fail(E_DAYNAME);
    return job_byday(ord, wd);
  }

  void read_list(int item) {
    // Values gather on the stack and memory is taken only once the list is complete, so an error
    // midway leaks nothing.
    int32_t buf[JOB_LIST_MAX];
    int n = 0;
    for (;;) {
      SchedToken t = tok();
      int32_t v = read_value(item, t, nullptr);
      if (n == JOB_LIST_MAX) fail(E_RULE);
      buf[n++] = v;
      t = tok();
      if (is_char(t, ';')) break;
      if (!is_char(t, ',')) fail(E_RULE);
    }
    // Counted even without a memory context. A null `mem_` makes the parse a pure check that
    // stores no lists, and check_expansion still needs the sizes.
    counts_[item] = n;
    if (!mem_) return;
    // Steps from `bymonth` to the item's list, which holds only while the schedule's lists lie
    // next to each other in the order of Item.
    JobSchedList *l = &s_->bymonth + item;
    if (l->values) mc_free(mc_owner(l->values), l->values);
    l->values = (int32_t *)mc_alloc(mem_, (uint32_t)(n * sizeof(int32_t)));
    memcpy(l->values, buf, (size_t)n * sizeof(int32_t));
    l->count = n;
  }

  // The days one period can expand to, so the candidate search's buffer
  // always holds them (repeated values can exceed it).
  void check_expansion() const {
    // Widened to 64 bits so that the products below cannot overflow.
    auto c = [this](int i) { return (int64_t)counts_[i]; };
    int64_t most = 0;
    // One month, in the first list that decides.
    int64_t month = c(I_MONTHDAY) ? c(I_MONTHDAY) : c(I_WEEKNO) ? 7 * c(I_WEEKNO) : c(I_DAY) ? c(I_DAY) : 1;
    // The first list that is present decides, as in the month count above. A yearly rule with 12
    // months and 31 month days counts 372 days, and a monthly one with 3 week numbers counts 21.
    // Frequencies without a case leave 0 and pass.
    switch (s_->freq) {
      case JF_YEARLY:
        most = c(I_DATE)      ? c(I_DATE)
               : c(I_YEARDAY) ? c(I_YEARDAY)
               : c(I_MONTH)   ? c(I_MONTH) * month
               : c(I_WEEKNO)  ? 7 * c(I_WEEKNO)
                              : (c(I_DAY) ? c(I_DAY) : 1);
        break;
      case JF_MONTHLY: most = month; break;
      case JF_WEEKLY: most = 7; break;
      default: break;
    }
    if (most > JOB_DAYS_MAX) fail(E_RULE);
  }

  MemCtx *mem_;
  JobSchedule *s_;
  SchedLexer lx_{};
  void (*next_)(SchedLexer *, SchedToken *) = nullptr;
  // One bit for each BY item already read, tested against the next item's `conflict`.
  unsigned seen_ = 0;
  // Set once a week number above 5 is read, for check_item to test when BYMONTH follows.
  bool weekno_big_ = false;
  int counts_[I_NUM] = {};
};

}  // namespace

// The two pointers are stored one after the other, not as a pair, so set them while no parse is
// starting. The release stores pair with the parser's acquire loads.
void set_sched_lex_door(const SchedLexDoor &door) {
  lex_start_fn.store(door.start, std::memory_order_release);
  lex_next_fn.store(door.next, std::memory_order_release);
}

// The result can be handed back to set_sched_lex_door to restore the present lexer.
SchedLexDoor sched_lex_door_now() {
  return {lex_start_fn.load(std::memory_order_acquire), lex_next_fn.load(std::memory_order_acquire)};
}

// The result is always 1; errors are raised. After a raise the schedule may already own some
// lists, so the caller must still pass it to free_job_sched, as the queue's callers do.
int parse_job_sched_str(MemCtx *mem, const char *text, JobSchedule *s) {
  RuleParser p(mem, text, s);
  p.run();
  return 1;
}

// Walks the lists as an array from `bymonth` to `byperiod`, so a list placed outside that span
// would not be freed. Each block is returned to its own context, and the pointers are cleared, so
// a second call does nothing.
void free_job_sched(JobSchedule *s) {
  for (JobSchedList *l = &s->bymonth; l <= &s->byperiod; ++l) {
    if (l->values) mc_free(mc_owner(l->values), l->values);
    l->values = nullptr;
    l->count = 0;
  }
}
