// The signal-safety check, run as a runner runs it, under every way its
// platform calls can behave. Each case names the exact bytes and status.

#include <algorithm>
#include <chrono>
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
const std::string all_passed = std::string(pass_1) + pass_2 + pass_3 + tally(3, 0);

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
    {"normal_run", {}, all_passed, 0},
    {"arguments_are_ignored", {}, all_passed, 0, {"--help", "-x", ""}},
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

// ---------------------------------------------------------------- the signal as inherited

// However the parent hands the signal over, the check judges only the one it
// raises itself.
struct inherited_case {
  const char *name;
  std::vector<std::string> states; // as inherit_signal sets them, in order
};

std::ostream &operator<<(std::ostream &stream, const inherited_case &c) { return stream << c.name; }

class signal_lock_check_inherited : public testing::TestWithParam<inherited_case> {};

TEST_P(signal_lock_check_inherited, gives_the_verdicts_of_a_clean_start) {
  const inherited_case &c = GetParam();
  std::vector<std::string> argv = {build_facts::inherit_signal};
  argv.insert(argv.end(), c.states.begin(), c.states.end());
  argv.insert(argv.end(), {"--", build_facts::signal_lock_check});
  const program_run run = run_program(argv);

  ASSERT_TRUE(run.exited) << describe_end(run) << "\nstdout:\n"
                          << run.out << "stderr:\n"
                          << run.err;
  EXPECT_EQ(run.out, all_passed);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

const inherited_case inherited_cases[] = {
    {"blocked", {"blocked"}},
    {"ignored", {"ignored"}},
    {"blocked_and_ignored", {"blocked", "ignored"}},
    // Delivered at the first unblocking, it would kill the program or count
    // for scenario 1.
    {"blocked_and_pending", {"blocked", "pending"}},
    {"ignored_blocked_and_pending", {"ignored", "blocked", "pending"}},
};

INSTANTIATE_TEST_SUITE_P(states, signal_lock_check_inherited, testing::ValuesIn(inherited_cases),
                         case_name<inherited_case>);

// ---------------------------------------------------------------- output

// A runner's time limit: far beyond the 1.02 s before scenario 3 starts.
constexpr std::chrono::seconds runner_limit{5};

struct hang_case {
  const char *name;
  std::string choice;       // the handler's timed lock that never returns
  std::string expected_out; // the verdicts reached before it
};

std::ostream &operator<<(std::ostream &stream, const hang_case &c) { return stream << c.name; }

class signal_lock_check_hang : public testing::TestWithParam<hang_case> {};

// The hang the check exists to catch must not take the verdicts already
// reached with it, though the output is a pipe and the runner kills it.
TEST_P(signal_lock_check_hang, leaves_the_verdicts_reached_before_it) {
  const hang_case &c = GetParam();
  const program_run run =
      run_program({build_facts::signal_lock_check},
                  interposed({"INTERPOSE_pthread_mutex_timedlock=" + c.choice}), runner_limit);
  EXPECT_TRUE(run.timed_out) << describe_end(run);
  EXPECT_EQ(run.out, c.expected_out);
  EXPECT_EQ(run.err, "");
}

const hang_case hang_cases[] = {
    {"in_scenario_2", "hang@2", pass_1},
    {"in_scenario_3", "hang@3", std::string(pass_1) + pass_2},
};

INSTANTIATE_TEST_SUITE_P(cases, signal_lock_check_hang, testing::ValuesIn(hang_cases),
                         case_name<hang_case>);

TEST(signal_lock_check_output, to_a_file_is_exact) {
  const std::string path = testing::TempDir() + "signal_lock_check.out";
  const program_run run = run_program({build_facts::signal_lock_check}, {}, default_run_limit,
                                      {standard_output::kind::file, path.c_str()});
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(path), all_passed);
}

struct unwritable_case {
  const char *name;
  standard_output output;
  std::string expected_err;
};

std::ostream &operator<<(std::ostream &stream, const unwritable_case &c) {
  return stream << c.name;
}

class signal_lock_check_unwritable : public testing::TestWithParam<unwritable_case> {};

// Verdicts that nobody could read are no success, but the scenarios still
// all run.
TEST_P(signal_lock_check_unwritable, finishes_then_fails_naming_the_error) {
  const unwritable_case &c = GetParam();
  const std::string trace = testing::TempDir() + "signal_lock_check_" + c.name + ".trace";
  const program_run run =
      run_program({build_facts::signal_lock_check}, interposed({"INTERPOSE_TRACE=" + trace}),
                  default_run_limit, c.output);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.err, c.expected_err);
  EXPECT_EQ(run.status, 1);

  const std::vector<trace_event> events = read_trace(trace);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const trace_event &e) { return e.call == "pthread_mutex_timedlock"; }),
            3);
}

const unwritable_case unwritable_cases[] = {
    {"device_full",
     {standard_output::kind::file, "/dev/full"},
     "signal_lock_check: cannot write to standard output: No space left on device\n"},
    {"closed",
     {standard_output::kind::closed},
     "signal_lock_check: cannot write to standard output: Bad file descriptor\n"},
    // A terminal is line-buffered by default, where a failed write would not
    // show in the flush after it.
    {"terminal_hung_up",
     {standard_output::kind::hung_up_terminal},
     "signal_lock_check: cannot write to standard output: Input/output error\n"},
};

INSTANTIATE_TEST_SUITE_P(cases, signal_lock_check_unwritable, testing::ValuesIn(unwritable_cases),
                         case_name<unwritable_case>);

} // namespace
