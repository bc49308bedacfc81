// The signal-safety check, run as a runner runs it, under every way its
// platform calls can behave. Each case names the exact bytes and status.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_facts.h"
#include "case_name.h"
#include "run_program.h"
#include "trace.h"

namespace {

constexpr const char *pass_1 =
    "PASS: signal raised while holding lock: handler timeout, no deadlock\n";
constexpr const char *pass_2 = "PASS: signal handler acquires lock when available\n";
constexpr const char *pass_3 = "PASS: no deadlock: timeout mechanism prevents hang\n";

// What the handler saw, as the FAIL lines write it.
std::string fail_1(const char *flags) {
  return std::string("FAIL: signal while holding lock \u2014 ") + flags + "\n";
}
std::string fail_2(const char *flags) {
  return std::string("FAIL: signal handler acquires lock \u2014 ") + flags + "\n";
}
std::string fail_3(const char *flags) {
  return std::string("FAIL: no deadlock with timeout \u2014 ") + flags + "\n";
}
std::string tally(int passed, int failed) {
  std::string text = "\n";
  text += std::to_string(passed) + " passed, ";
  text += std::to_string(failed) + " failed\n";
  return text;
}

struct scenario_case {
  const char *name;
  std::vector<std::string> choices; // interposer choices; none runs it bare
  std::string expected_out;
  int expected_status;
  std::vector<std::string> arguments = {};
};

std::ostream &operator<<(std::ostream &stream, const scenario_case &c) { return stream << c.name; }

class signal_lock_check : public testing::TestWithParam<scenario_case> {};

TEST_P(signal_lock_check, prints_exact_verdicts_and_status) {
  const scenario_case &c = GetParam();
  const auto environment = c.choices.empty() ? std::vector<std::string>{} : interposed(c.choices);
  std::vector<std::string> argv = {build_facts::signal_lock_check};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const program_run run = run_program(argv, environment);

  ASSERT_TRUE(run.exited) << describe_end(run) << "\nstdout:\n"
                          << run.out << "stderr:\n"
                          << run.err;
  EXPECT_EQ(run.out, c.expected_out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.expected_status);
}

const scenario_case cases[] = {
    {"normal_run", {}, std::string(pass_1) + pass_2 + pass_3 + tally(3, 0), 0},
    {"arguments_are_ignored",
     {},
     std::string(pass_1) + pass_2 + pass_3 + tally(3, 0),
     0,
     {"--help", "-x", ""}},
    // An owner's timed relock refused at once, as an error-checking mutex does.
    {"timed_relock_refused",
     {"INTERPOSE_pthread_mutex_timedlock=refuse_held"},
     fail_1("received=1 attempted=1 timeout=0") + pass_2 + fail_3("received=1 timeout=0") +
         tally(1, 2),
     1},
    // An owner's timed relock granted, as a recursive mutex does.
    {"timed_relock_granted",
     {"INTERPOSE_pthread_mutex_timedlock=grant_held"},
     fail_1("received=1 attempted=1 timeout=0") + pass_2 + fail_3("received=1 timeout=0") +
         tally(1, 2),
     1},
    // The handler never gets the lock: scenario 2 must not pass on it.
    {"timed_lock_fails_otherwise",
     {"INTERPOSE_pthread_mutex_timedlock=fail"},
     fail_1("received=1 attempted=1 timeout=0") + fail_2("received=1 attempted=1 timeout=0") +
         fail_3("received=1 timeout=0") + tally(0, 3),
     1},
    {"timed_lock_fails_for_scenario_2_only",
     {"INTERPOSE_pthread_mutex_timedlock=fail@2"},
     std::string(pass_1) + fail_2("received=1 attempted=1 timeout=0") + pass_3 + tally(2, 1),
     1},
    // Without a handler, raising would kill the program with no verdict.
    {"handler_not_installed",
     {"INTERPOSE_sigaction=fail"},
     fail_1("received=0 attempted=0 timeout=0") + fail_2("received=0 attempted=0 timeout=0") +
         fail_3("received=0 timeout=0") + tally(0, 3),
     1},
    // Scenario 1 left every flag set; scenario 2 must show its own zeros.
    {"handler_not_reinstalled_for_scenario_2",
     {"INTERPOSE_sigaction=fail@2"},
     std::string(pass_1) + fail_2("received=0 attempted=0 timeout=0") + pass_3 + tally(2, 1),
     1},
    {"signal_not_raised",
     {"INTERPOSE_raise=fail"},
     fail_1("received=0 attempted=0 timeout=0") + fail_2("received=0 attempted=0 timeout=0") +
         fail_3("received=0 timeout=0") + tally(0, 3),
     1},
    {"signal_not_raised_in_scenario_3",
     {"INTERPOSE_raise=fail@3"},
     std::string(pass_1) + pass_2 + fail_3("received=0 timeout=0") + tally(2, 1),
     1},
};

INSTANTIATE_TEST_SUITE_P(cases, signal_lock_check, testing::ValuesIn(cases),
                         case_name<scenario_case>);

// The handler's deadline is the clock reading plus one second, nanoseconds
// kept; a whole-second deadline would cut the wait short by up to a second.
TEST(signal_lock_check_deadline, is_one_second_after_the_reading_to_the_nanosecond) {
  const std::string trace = testing::TempDir() + "signal_lock_check_deadline.trace";
  const program_run run =
      run_program({build_facts::signal_lock_check},
                  interposed({"INTERPOSE_clock_gettime=12.500000000", "INTERPOSE_TRACE=" + trace}));
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.status, 0) << run.out;

  std::vector<std::string> timed_locks;
  for (const trace_event &e : read_trace(trace)) {
    if (e.call == "pthread_mutex_timedlock") {
      timed_locks.push_back(e.object.substr(e.object.find(' '))); // the mutex dropped
    }
  }
  const std::vector<std::string> expected = {
      " deadline=13.500000000 result=110", // held: ETIMEDOUT
      " deadline=13.500000000 result=0",   // free: granted
      " deadline=13.500000000 result=110",
  };
  EXPECT_EQ(timed_locks, expected);
}

} // namespace
