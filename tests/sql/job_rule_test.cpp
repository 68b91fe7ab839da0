// Repeat rules of jobs over the real lexer: one table of rule, previous
// run, clock and the next run or the error the text raises.
#include <gtest/gtest.h>

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "common/types_init.h"
#include "catalog/job/job_rule.h"
#include "sql/parser/keywords.h"
#include "sql/parser/sched_lex.h"
#include "types/dt_core.h"

namespace {

// Gives a wall-clock moment in seconds on tm2date's day count, the scale on which the table writes
// last, now and want. The product is widened to 64 bits before the multiplication by 86400.
int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  tagDateTime tm{};
  tm.year = y;
  tm.month = mo;
  tm.day = d;
  return (int64_t)tm2date(&tm) * 86400 + h * 3600 + mi * 60 + s;
}

struct RuleCase {
  // Shown by SCOPED_TRACE when a row fails, so it should stay unique in the table.
  const char *id;
  std::string rule;
  // Seconds: the previous run, then the clock the search is given. Rows that expect an error leave
  // both 0, since nothing is computed for them.
  int64_t last, now;
  int64_t want;  // next run; ignored when err is set
  int err;       // error the parse raises, 0 none
};

class JobRuleTest : public ::testing::Test {
 protected:
  // The parser reads rules through the lexer, so the keyword table and the schedule lexer have to
  // be in place before the first parse.
  void SetUp() override {
    ensure_types();
    init_lexer_keyword();
    install_sched_lexer();
  }
  // As a member it is built before SetUp runs and destroyed after the test body, so curr_mem() has
  // a current thread throughout.
  ThdScope thd_;
};

// Builds a comma list with both ends included: values(1, 3) gives "1,2,3". The comma goes in front
// of each number but the first, so no stray separator reaches the parser.
std::string values(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

TEST_F(JobRuleTest, NextRun_RulesEdgesAndErrors) {
  const int64_t D = at(2026, 3, 10);  // a Tuesday
  // Twelve entries, all January. With the 31 month days of the last row they ask for 12 * 31 = 372
  // month-day pairs, which is the expansion that row expects to raise 1088.
  std::string months13 = "1,1,1,1,1,1,1,1,1,1,1,1";
  // Hours 1 to 24, so 24 is accepted as an hour while the hour-25 row raises 1097.
  std::string many = values(1, 24);
  std::string over;
  // The bound is inclusive, which makes JOB_LIST_MAX + 1 entries, one more than the limit. The
  // value 1 is a valid hour, so only the length can be refused.
  for (int i = 0; i <= JOB_LIST_MAX; ++i) over += (i ? "," : "") + std::string("1");
  // A run must lie after last but may equal now: last 1000 and now 1000 with a 10 second interval
  // give 1010, while day-list-of-24 returns now itself. Late clocks skip whole steps, so now 1047
  // gives 1050, not 1010. Time lists are tried in written order: BYHOUR=18,6 at 05:00 picks 18:00,
  // not 06:00. A month without the day asked for is passed over: the fifth Monday after 1 April
  // 2026 is 29 June. JOB_NEVER means that no further run was found.
  const RuleCase cases[] = {
      {"secondly", "FREQ=SECONDLY;INTERVAL=10;", 1000, 1003, 1010, 0},
      {"secondly-not-after-last", "FREQ=SECONDLY;INTERVAL=10;", 1000, 1000, 1010, 0},
      {"secondly-late", "FREQ=SECONDLY;INTERVAL=10;", 1000, 1047, 1050, 0},
      {"daily-midnight", "FREQ=DAILY;", D + 8 * 3600, D + 9 * 3600, D + 86400, 0},
      {"daily-0830-ahead", "FREQ=DAILY;BYHOUR=8;BYMINUTE=30;", D, D + 7 * 3600, D + 8 * 3600 + 1800, 0},
      {"daily-0830-passed", "FREQ=DAILY;BYHOUR=8;BYMINUTE=30;", D, D + 9 * 3600, D + 86400 + 8 * 3600 + 1800, 0},
      {"daily-18-6-morning", "FREQ=DAILY;BYHOUR=18,6;", D, D + 5 * 3600, D + 18 * 3600, 0},
      {"daily-18-6-evening", "FREQ=DAILY;BYHOUR=18,6;", D, D + 19 * 3600, D + 86400 + 18 * 3600, 0},
      {"daily-interval-2", "FREQ=DAILY;INTERVAL=2;", D, D + 86400 + 3600, D + 2 * 86400, 0},
      {"daily-interval-0", "FREQ=DAILY;INTERVAL=0;", D, D + 3600, D + 86400, 0},
      {"hourly", "FREQ=HOURLY;", D + 10 * 3600 + 23 * 60 + 45, D + 10 * 3600 + 23 * 60 + 45, D + 11 * 3600, 0},
      {"minutely-seconds", "FREQ=MINUTELY;BYSECOND=30,10;", D, D + 20, D + 30, 0},
      {"monthday-31", "FREQ=MONTHLY;BYMONTHDAY=31;", at(2026, 4, 1), at(2026, 4, 2), at(2026, 5, 31), 0},
      {"monthday-last-leap", "FREQ=MONTHLY;BYMONTHDAY=-1;", at(2024, 2, 1), at(2024, 2, 10), at(2024, 2, 29), 0},
      {"monthday-last-common", "FREQ=MONTHLY;BYMONTHDAY=-1;", at(2023, 2, 1), at(2023, 2, 10), at(2023, 2, 28), 0},
      {"first-monday", "FREQ=MONTHLY;BYDAY=MO;", at(2026, 2, 20), at(2026, 2, 20), at(2026, 3, 2), 0},
      {"last-friday", "FREQ=MONTHLY;BYDAY=-1FR;", at(2026, 3, 1), at(2026, 3, 1), at(2026, 3, 27), 0},
      {"fifth-monday-skips", "FREQ=MONTHLY;BYDAY=5MO;", at(2026, 4, 1), at(2026, 4, 1), at(2026, 6, 29), 0},
      {"yearly-last-monday", "FREQ=YEARLY;BYDAY=-1MO;", at(2017, 1, 5), at(2017, 6, 1), at(2017, 12, 25), 0},
      {"yearday-366-leap", "FREQ=YEARLY;BYYEARDAY=366;", at(2023, 3, 1), at(2023, 3, 1), at(2024, 12, 31), 0},
      {"yearday-366-after", "FREQ=YEARLY;BYYEARDAY=366;", at(2024, 12, 31), at(2024, 12, 31), JOB_NEVER, 0},
      {"bydate-as-yearday", "FREQ=YEARLY;BYDATE=32;", at(2026, 1, 10), at(2026, 1, 10), at(2026, 2, 1), 0},
      {"yearly-jan-1", "FREQ=YEARLY;", at(2026, 3, 1), at(2026, 3, 1), at(2027, 1, 1), 0},
      {"weekly-sun-sat", "FREQ=WEEKLY;BYDAY=SU,SA;", at(2026, 3, 11), at(2026, 3, 11, 1), at(2026, 3, 14), 0},
      {"weekly-sunday", "FREQ=WEEKLY;", at(2026, 3, 11), at(2026, 3, 11, 1), at(2026, 3, 15), 0},
      {"weekno-then-day", "FREQ=YEARLY;BYWEEKNO=2;BYDAY=MO;", at(2026, 1, 1), at(2026, 1, 1), at(2026, 1, 5), 0},
      {"once", "FREQ=ONCE;", D, D, JOB_NEVER, 0},
      {"lower-case", "freq=daily;interval=3;", D, D + 3600, D + 3 * 86400, 0},
      {"stray-semicolon", "FREQ=DAILY;;INTERVAL=2;", D, D + 3600, D + 2 * 86400, 0},
      {"month-names", "FREQ=YEARLY;BYMONTH=Feb,\"12\";BYMONTHDAY=1;", at(2026, 3, 1), at(2026, 3, 1),
       at(2026, 12, 1), 0},
      {"day-list-of-24", "FREQ=DAILY;BYHOUR=" + many + ";", D, D + 3600, D + 3600, 0},
      {"yearly-ordinal", "FREQ=YEARLY;BYDAY=2MO;", 0, 0, 0, 1111},
      {"weekly-bymonth", "FREQ=WEEKLY;BYMONTH=1;", 0, 0, 0, 1111},
      {"month-yearday", "FREQ=YEARLY;BYMONTH=1;BYYEARDAY=5;", 0, 0, 0, 1110},
      {"weekno-big-month", "FREQ=YEARLY;BYWEEKNO=6;BYMONTH=2;", 0, 0, 0, 1090},
      {"monthly-weekno-6", "FREQ=MONTHLY;BYWEEKNO=6;", 0, 0, 0, 1090},
      {"day-then-weekno", "FREQ=YEARLY;BYDAY=MO;BYWEEKNO=2;", 0, 0, 0, 1110},
      {"interval-1000", "FREQ=DAILY;INTERVAL=1000;", 0, 0, 0, 1089},
      {"periods-1000", "FREQ=DAILY;PERIODS=1000;", 0, 0, 0, 1092},
      {"no-final-semicolon", "FREQ=DAILY", 0, 0, 0, 1088},
      {"no-freq", "INTERVAL=2;", 0, 0, 0, 1088},
      {"unknown-item", "FREQ=DAILY;FOO=1;", 0, 0, 0, 1088},
      {"bad-separator", "FREQ=DAILY;BYHOUR=1 2;", 0, 0, 0, 1088},
      {"hour-25", "FREQ=DAILY;BYHOUR=25;", 0, 0, 0, 1097},
      {"monthday-32", "FREQ=MONTHLY;BYMONTHDAY=-32;", 0, 0, 0, 1095},
      {"bad-month", "FREQ=YEARLY;BYMONTH=Smarch;", 0, 0, 0, 1093},
      {"bad-day", "FREQ=WEEKLY;BYDAY=XX;", 0, 0, 0, 1096},
      {"monthly-ordinal-0", "FREQ=MONTHLY;BYDAY=0MO;", 0, 0, 0, 1111},
      {"yearday-367", "FREQ=YEARLY;BYYEARDAY=367;", 0, 0, 0, 1091},
      {"list-over-buffer", "FREQ=DAILY;BYHOUR=" + over + ";", 0, 0, 0, 1088},
      {"expansion-over-buffer", "FREQ=YEARLY;BYMONTH=" + months13 + ";BYMONTHDAY=" + values(1, 31) + ";", 0, 0,
       0, 1088},
  };
  for (const RuleCase &c : cases) {
    SCOPED_TRACE(c.id);
    // Zeroed for each row, so no field or list of the rule before can leak into this one.
    JobSchedule s{};
    int err = 0;
    try {
      // Only the parse sits inside the try; an exception from compute_next_runtime would escape
      // and fail the test instead of passing for a parse error.
      parse_job_sched_str(curr_mem(), c.rule.c_str(), &s);
    } catch (ZMEx &e) {
      err = e.no;
      // The raise also leaves its error on the thread; it is cleared so that the next row starts
      // without it.
      clear_error();
    }
    EXPECT_EQ(err, c.err);
    // Runs only when neither side has an error. If a bad rule is wrongly accepted, the check above
    // reports it and the placeholder want of 0 is not compared.
    if (!err && !c.err) {
      EXPECT_EQ(compute_next_runtime(c.last, &s, c.now), c.want);
    }
    // Reached after a failed parse too, so free_job_sched has to cope with a schedule that was
    // only partly filled.
    free_job_sched(&s);
  }
}

// Validation alone stores no list, yet checks the same rules.
TEST_F(JobRuleTest, Parse_WithoutContextStoresNoList) {
  JobSchedule s{};
  // The interval of 0 is stored as 1, as in the daily-interval-0 row. The two month days are read
  // but leave count 0 and values null, so this schedule needs no free.
  parse_job_sched_str(nullptr, "FREQ=MONTHLY;INTERVAL=0;BYMONTHDAY=1,-1;BYHOUR=3;", &s);
  EXPECT_EQ(s.freq, JF_MONTHLY);
  EXPECT_EQ(s.interval, 1);
  EXPECT_EQ(s.bymonthday.count, 0);
  EXPECT_EQ(s.bymonthday.values, nullptr);
  JobSchedule k{};
  parse_job_sched_str(curr_mem(), "FREQ=MONTHLY;BYDAY=-2FR,MO;BYDAY=3TU;", &k);
  ASSERT_EQ(k.byday.count, 1);  // the second BYDAY replaced the first
  EXPECT_EQ(job_byday_ord(k.byday.values[0]), 3);
  // Weekdays are numbers here, and TU reads back as 2.
  EXPECT_EQ(job_byday_wday(k.byday.values[0]), 2);
  free_job_sched(&k);
  // BYDATE counts as a day of the year, so it clashes with BYMONTH just as BYYEARDAY does. The
  // clash is raised even without a memory context.
  EXPECT_THROW(parse_job_sched_str(nullptr, "FREQ=YEARLY;BYMONTH=1;BYDATE=5;", &s), ZMEx);
  clear_error();
}

// Times here are microseconds, so from is second 1000. No clock is passed in, hence the exact
// result is not checked: steps of 10 seconds from 1000 stay multiples of 10000000 however many are
// skipped. JOB_NEVER comes back as it is, and a parse error reaches the caller.
TEST_F(JobRuleTest, NextSchdTime_InDatetime) {
  int64_t from = 1000LL * 1000000;
  int64_t got = get_next_schd_time("FREQ=SECONDLY;INTERVAL=10;", from);
  EXPECT_GT(got, from);
  EXPECT_EQ(got % 10000000, 0);
  EXPECT_EQ(get_next_schd_time("FREQ=ONCE;", from), JOB_NEVER);
  EXPECT_THROW(get_next_schd_time("FREQ=DAILY", from), ZMEx);
  clear_error();
}

}  // namespace
