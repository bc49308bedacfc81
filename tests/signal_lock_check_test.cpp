// The signal-safety check, run as a runner runs it, under every way its
// platform calls can behave. Each case names the exact bytes and status.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <string.h>

#include <gtest/gtest.h>

#include "build_facts.h"
#include "case_name.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "target.h"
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

// Why a scenario failed, as standard error says it, by the FAIL label.
std::string why_1(const std::string &cause) {
  return "signal_lock_check: signal while holding lock: " + cause + "\n";
}
std::string why_2(const std::string &cause) {
  return "signal_lock_check: signal handler acquires lock: " + cause + "\n";
}
std::string why_3(const std::string &cause) {
  return "signal_lock_check: no deadlock with timeout: " + cause + "\n";
}

// The real-time clock stands still and the monotonic one moves 0.75 s at
// each read, so that every wait the handler measures is exactly 750 ms.
const std::string stepped_clock = "INTERPOSE_clock_gettime=12.500000000+0.750000000";

struct scenario_case {
  const char *name = nullptr;
  std::vector<std::string> choices; // interposer choices; none runs it bare
  std::string expected_out;
  int expected_status = 0;
  std::string expected_err = {};
  std::vector<std::string> arguments = {};
  stream_target error = {}; // where standard error goes; only a captured one is compared
};

std::ostream &operator<<(std::ostream &stream, const scenario_case &c) { return stream << c.name; }

class signal_lock_check : public testing::TestWithParam<scenario_case> {};

TEST_P(signal_lock_check, prints_exact_verdicts_and_status) {
  const scenario_case &c = GetParam();
  if (!c.choices.empty()) {
    skip_where_nothing_can_be_preloaded();
    if (testing::Test::IsSkipped()) {
      return;
    }
  }
  const auto environment = c.choices.empty() ? std::vector<std::string>{} : interposed(c.choices);
  const program_run run = run_program(target_command(target().signal_lock_check, c.arguments),
                                      environment, default_run_limit, {}, c.error);

  ASSERT_TRUE(run.exited) << describe_end(run) << "\nstdout:\n"
                          << run.out << "stderr:\n"
                          << run.err;
  EXPECT_EQ(run.out, c.expected_out);
  EXPECT_EQ(run.err, c.expected_err);
  EXPECT_EQ(run.status, c.expected_status);
}

const std::string refused_out = fail_1("received=1 attempted=1 timeout=0") + pass_2 +
                                fail_3("received=1 timeout=0") + tally(1, 2);
// "EDEADLK (Resource deadlock avoided)" where the C library names its
// errors (glibc), "error 35 (Resource deadlock would occur)" where it does
// not (musl).
std::string described(int error) {
  const std::string text = " (" + target_error_text(error) + ")";
  if (target().musl) {
    return "error " + std::to_string(error) + text;
  }
  return strerrorname_np(error) + text;
}

const std::string deadlock_avoided = described(EDEADLK);
const std::string invalid_argument = described(EINVAL);

// Every FAIL line has one line on standard error that says why; a passing
// one has none.
const scenario_case cases[] = {
    {"normal_run", {}, all_passed, 0},
    {"arguments_are_ignored", {}, all_passed, 0, "", {"--help", "-x", ""}},
    // The measured waits come from a clock the test controls; the verdicts
    // and the deadline do not depend on it.
    {"normal_run_on_a_stepped_clock", {stepped_clock}, all_passed, 0},
    // An owner's timed relock refused at once, as an error-checking mutex does.
    {"timed_relock_refused",
     {"INTERPOSE_pthread_mutex_timedlock=refuse_held", stepped_clock},
     refused_out,
     1,
     why_1("the timed lock failed after 750 ms: " + deadlock_avoided) +
         why_3("the timed lock failed after 750 ms: " + deadlock_avoided)},
    // An owner's timed relock granted, as a recursive mutex does.
    {"timed_relock_granted",
     {"INTERPOSE_pthread_mutex_timedlock=grant_held", stepped_clock},
     fail_1("received=1 attempted=1 timeout=0") + pass_2 + fail_3("received=1 timeout=0") +
         tally(1, 2),
     1,
     why_1("the timed lock was granted after 750 ms while the mutex was held") +
         why_3("the timed lock was granted after 750 ms while the mutex was held")},
    // The handler never gets the lock: scenario 2 must not pass on it.
    {"timed_lock_fails_otherwise",
     {"INTERPOSE_pthread_mutex_timedlock=fail", stepped_clock},
     fail_1("received=1 attempted=1 timeout=0") + fail_2("received=1 attempted=1 timeout=0") +
         fail_3("received=1 timeout=0") + tally(0, 3),
     1,
     why_1("the timed lock failed after 750 ms: " + invalid_argument) +
         why_2("the timed lock failed after 750 ms: " + invalid_argument) +
         why_3("the timed lock failed after 750 ms: " + invalid_argument)},
    {"timed_lock_fails_for_scenario_2_only",
     {"INTERPOSE_pthread_mutex_timedlock=fail@2", stepped_clock},
     std::string(pass_1) + fail_2("received=1 attempted=1 timeout=0") + pass_3 + tally(2, 1),
     1,
     why_2("the timed lock failed after 750 ms: " + invalid_argument)},
    // Without a handler, raising would kill the program with no verdict.
    {"handler_not_installed",
     {"INTERPOSE_sigaction=fail"},
     fail_1("received=0 attempted=0 timeout=0") + fail_2("received=0 attempted=0 timeout=0") +
         fail_3("received=0 timeout=0") + tally(0, 3),
     1,
     why_1("sigaction failed: " + invalid_argument) +
         why_2("sigaction failed: " + invalid_argument) +
         why_3("sigaction failed: " + invalid_argument)},
    // Scenario 1 left every flag set; scenario 2 must show its own zeros.
    {"handler_not_reinstalled_for_scenario_2",
     {"INTERPOSE_sigaction=fail@2"},
     std::string(pass_1) + fail_2("received=0 attempted=0 timeout=0") + pass_3 + tally(2, 1),
     1,
     why_2("sigaction failed: " + invalid_argument)},
    {"signal_not_raised",
     {"INTERPOSE_raise=fail"},
     fail_1("received=0 attempted=0 timeout=0") + fail_2("received=0 attempted=0 timeout=0") +
         fail_3("received=0 timeout=0") + tally(0, 3),
     1,
     why_1("raise failed: " + invalid_argument) + why_2("raise failed: " + invalid_argument) +
         why_3("raise failed: " + invalid_argument)},
    {"signal_not_raised_in_scenario_3",
     {"INTERPOSE_raise=fail@3"},
     std::string(pass_1) + pass_2 + fail_3("received=0 timeout=0") + tally(2, 1),
     1,
     why_3("raise failed: " + invalid_argument)},
    {"signal_lost",
     {"INTERPOSE_raise=lose"},
     fail_1("received=0 attempted=0 timeout=0") + fail_2("received=0 attempted=0 timeout=0") +
         fail_3("received=0 timeout=0") + tally(0, 3),
     1,
     why_1("the signal was raised but the handler did not run") +
         why_2("the signal was raised but the handler did not run") +
         why_3("the signal was raised but the handler did not run")},
    // A runner that reads only standard output sees the same bytes and
    // status whether or not the reasons could be written.
    {"reasons_to_a_full_device",
     {"INTERPOSE_pthread_mutex_timedlock=refuse_held"},
     refused_out,
     1,
     "",
     {},
     {stream_target::kind::file, "/dev/full"}},
    {"reasons_to_a_closed_standard_error",
     {"INTERPOSE_pthread_mutex_timedlock=refuse_held"},
     refused_out,
     1,
     "",
     {},
     {stream_target::kind::closed}},
};

INSTANTIATE_TEST_SUITE_P(cases, signal_lock_check, testing::ValuesIn(cases),
                         case_name<scenario_case>);

// The handler's deadline is the clock reading plus one second, nanoseconds
// kept; a whole-second deadline would cut the wait short by up to a second.
struct deadline_case {
  const char *name = nullptr;
  const char *reading = nullptr;  // the real-time clock, SECONDS.NANOSECONDS
  const char *deadline = nullptr; // what the timed lock must be given
};

std::ostream &operator<<(std::ostream &stream, const deadline_case &c) { return stream << c.name; }

class signal_lock_check_deadline : public testing::TestWithParam<deadline_case> {};

TEST_P(signal_lock_check_deadline, is_one_second_after_the_reading_to_the_nanosecond) {
  const deadline_case &c = GetParam();
  skip_where_nothing_can_be_preloaded();
  if (testing::Test::IsSkipped()) {
    return;
  }
  const scratch_folder folder;
  const std::string trace = folder.file("trace");
  const program_run run =
      run_program(target_command(target().signal_lock_check),
                  interposed({std::string("INTERPOSE_clock_gettime=") + c.reading,
                              "INTERPOSE_TRACE=" + trace}));
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.status, 0) << run.out;

  std::vector<std::string> timed_locks;
  for (const trace_event &e : read_trace(trace)) {
    if (e.call == "pthread_mutex_timedlock") {
      timed_locks.push_back(e.object.substr(e.object.find(' '))); // the mutex dropped
    }
  }
  const std::string deadline = std::string(" deadline=") + c.deadline;
  const std::vector<std::string> expected = {
      // The interposer names the error: its number is the target's.
      deadline + " result=ETIMEDOUT", // held
      deadline + " result=0",         // free: granted
      deadline + " result=ETIMEDOUT",
  };
  EXPECT_EQ(timed_locks, expected);
}

const deadline_case deadline_cases[] = {
    {"half_a_second_in", "12.500000000", "13.500000000"},
    // The last second that a 32-bit time holds, 2038-01-19 03:14:07 UTC: a
    // deadline after it needs 64-bit time, or it wraps to 1901 and the
    // handler does not wait at all.
    {"at_the_end_of_32_bit_time", "2147483647.250000000", "2147483648.250000000"},
};

INSTANTIATE_TEST_SUITE_P(readings, signal_lock_check_deadline, testing::ValuesIn(deadline_cases),
                         case_name<deadline_case>);

// ---------------------------------------------------------------- the signal as inherited

// However the parent hands the signal over, the check judges only the one it
// raises itself.
struct inherited_case {
  const char *name = nullptr;
  std::vector<std::string> states; // as inherit_signal sets them, in order
};

std::ostream &operator<<(std::ostream &stream, const inherited_case &c) { return stream << c.name; }

class signal_lock_check_inherited : public testing::TestWithParam<inherited_case> {};

TEST_P(signal_lock_check_inherited, gives_the_verdicts_of_a_clean_start) {
  const inherited_case &c = GetParam();
  std::vector<std::string> argv = {build_facts::inherit_signal};
  argv.insert(argv.end(), c.states.begin(), c.states.end());
  argv.emplace_back("--");
  const std::vector<std::string> program = target_command(target().signal_lock_check);
  argv.insert(argv.end(), program.begin(), program.end());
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
  const char *name = nullptr;
  std::string choice;            // what makes the run hang
  std::string expected_out;      // the verdicts reached before it
  std::string expected_err = {}; // and why they failed
};

std::ostream &operator<<(std::ostream &stream, const hang_case &c) { return stream << c.name; }

class signal_lock_check_hang : public testing::TestWithParam<hang_case> {};

// The hang the check exists to catch must not take the verdicts already
// reached with it, though the output is a pipe and the runner kills it.
TEST_P(signal_lock_check_hang, leaves_the_verdicts_reached_before_it) {
  const hang_case &c = GetParam();
  skip_where_nothing_can_be_preloaded();
  if (testing::Test::IsSkipped()) {
    return;
  }
  const program_run run = run_program(target_command(target().signal_lock_check),
                                      interposed({c.choice, stepped_clock}), runner_limit);
  EXPECT_TRUE(run.timed_out) << describe_end(run);
  EXPECT_EQ(run.out, c.expected_out);
  EXPECT_EQ(run.err, c.expected_err);
}

const hang_case hang_cases[] = {
    // The handler's timed lock never returns.
    {"in_scenario_2", "INTERPOSE_pthread_mutex_timedlock=hang@2", pass_1},
    {"in_scenario_3", "INTERPOSE_pthread_mutex_timedlock=hang@3", std::string(pass_1) + pass_2},
    // The handler got the free lock but could not give it back, so scenario
    // 3 blocks on it for good.
    {"after_the_handler_keeps_the_lock", "INTERPOSE_pthread_mutex_unlock=fail@2",
     std::string(pass_1) + fail_2("received=1 attempted=1 timeout=0"),
     why_2("the timed lock was granted after 750 ms, but the unlock failed: " + described(EPERM))},
};

INSTANTIATE_TEST_SUITE_P(cases, signal_lock_check_hang, testing::ValuesIn(hang_cases),
                         case_name<hang_case>);

TEST(signal_lock_check_output, to_a_file_is_exact) {
  const scratch_folder folder;
  const std::string path = folder.file("out");
  const program_run run = run_program(target_command(target().signal_lock_check), {},
                                      default_run_limit, {stream_target::kind::file, path.c_str()});
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(path), all_passed);
}

struct unwritable_case {
  const char *name = nullptr;
  stream_target output;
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
  skip_where_nothing_can_be_preloaded();
  if (testing::Test::IsSkipped()) {
    return;
  }
  const scratch_folder folder;
  const std::string trace = folder.file("trace");
  const program_run run =
      run_program(target_command(target().signal_lock_check),
                  interposed({"INTERPOSE_TRACE=" + trace}), default_run_limit, c.output);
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
     {stream_target::kind::file, "/dev/full"},
     "signal_lock_check: cannot write to standard output: " + target_error_text(ENOSPC) + "\n"},
    {"closed",
     {stream_target::kind::closed},
     "signal_lock_check: cannot write to standard output: " + target_error_text(EBADF) + "\n"},
    // A terminal is line-buffered by default, where a failed write would not
    // show in the flush after it.
    {"terminal_hung_up",
     {stream_target::kind::hung_up_terminal},
     "signal_lock_check: cannot write to standard output: " + target_error_text(EIO) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(cases, signal_lock_check_unwritable, testing::ValuesIn(unwritable_cases),
                         case_name<unwritable_case>);

// ---------------------------------------------------------------- under an emulator

// A user-mode emulator may enter the handler with the stack off the ABI's
// 16-byte alignment; the optimised handler must survive that. This runs
// this build's own programs under the emulator for this build's processor.
struct emulated_case {
  const char *name = nullptr;
  const char *program = nullptr;
  std::string expected_out;
};

std::ostream &operator<<(std::ostream &stream, const emulated_case &c) { return stream << c.name; }

class emulated : public testing::TestWithParam<emulated_case> {};

TEST_P(emulated, gives_the_verdicts_of_a_native_run) {
  const emulated_case &c = GetParam();
  if (!target().name.empty()) {
    GTEST_SKIP() << "runs this build's own programs under the emulator for this machine's "
                    "processor; "
                 << target().name << "'s run in every other test";
  }
  if (*build_facts::qemu_for_this_processor == '\0') {
    GTEST_SKIP() << "no qemu-user emulator for " << build_facts::processor
                 << " (on x86-64, Debian package qemu-user; elsewhere none is wanted: the "
                    "misaligned handler stack is qemu's x86 emulation's)";
  }
  if (build_facts::programs_use_address_sanitizer) {
    GTEST_SKIP() << "AddressSanitizer's runtime hangs under qemu-user";
  }
  const program_run run = run_program({build_facts::qemu_for_this_processor, c.program});
  ASSERT_TRUE(run.exited) << describe_end(run) << "\nstdout:\n"
                          << run.out << "stderr:\n"
                          << run.err;
  EXPECT_EQ(run.out, c.expected_out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

const emulated_case emulated_cases[] = {
    {"signal_lock_check", build_facts::signal_lock_check, all_passed},
    {"lock_order_check", build_facts::lock_order_check, "PASS: no deadlock\n"},
};

INSTANTIATE_TEST_SUITE_P(programs, emulated, testing::ValuesIn(emulated_cases),
                         case_name<emulated_case>);

} // namespace
