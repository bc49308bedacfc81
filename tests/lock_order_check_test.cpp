// The lock-ordering check, run as a runner runs it: its output and status,
// its setup failures, a trace of every lock it takes, independent oracles
// (each with a fixture it must flag) and a soak.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "build_facts.h"
#include "case_name.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "target.h"
#include "trace.h"

namespace {

constexpr const char *pass_line = "PASS: no deadlock\n";
constexpr int iterations_per_worker = 1000;
constexpr int oracle_exit_status = 66;

// ---------------------------------------------------------------- trace

std::vector<std::string> calls_of(const std::vector<trace_event> &trace,
                                  const std::string &thread) {
  std::vector<std::string> calls;
  for (const trace_event &e : trace) {
    if (e.thread == thread) {
      calls.push_back(e.call + " " + e.object);
    }
  }
  return calls;
}

std::size_t last_index_of(const std::vector<trace_event> &trace, const std::string &thread) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].thread == thread) {
      last = i;
    }
  }
  return last;
}

// No lock is traced as taken while the trace shows another thread holding it.
std::string exclusion_violation(const std::vector<trace_event> &trace) {
  std::map<std::string, std::string> holder;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const trace_event &e = trace[i];
    if (e.call == "pthread_mutex_lock") {
      if (holder.contains(e.object)) {
        return "line " + std::to_string(i + 1) + ": " + e.thread + " takes " + e.object +
               " held by " + holder[e.object];
      }
      holder[e.object] = e.thread;
    } else if (e.call == "pthread_mutex_unlock") {
      if (holder[e.object] != e.thread) {
        return "line " + std::to_string(i + 1) + ": " + e.thread + " releases " + e.object +
               " it does not hold";
      }
      holder.erase(e.object);
    }
  }
  return {};
}

// Main's own calls: initialise, create both, join both in order, destroy,
// print, and nothing else.
std::string main_order_violation(const std::vector<trace_event> &trace,
                                 const std::string &main_thread, const std::string &object,
                                 const std::vector<std::string> &workers) {
  const std::vector<std::string> expected = {
      "pthread_mutex_init " + object, "pthread_create " + workers[0],
      "pthread_create " + workers[1], "pthread_join " + workers[0],
      "pthread_join " + workers[1],   "pthread_mutex_destroy " + object,
      "puts PASS: no deadlock",
  };
  if (calls_of(trace, main_thread) != expected) {
    return "main does not initialise, create, join, destroy and print in that order";
  }
  return {};
}

// Each worker's calls: `iterations` times component lock, object lock,
// object unlock, component unlock, with one component lock for both.
std::string worker_order_violation(const std::vector<trace_event> &trace, const std::string &object,
                                   const std::vector<std::string> &workers, int iterations) {
  constexpr std::size_t calls_per_iteration = 4;
  const std::string lock = "pthread_mutex_lock ";
  std::string component;
  for (const std::string &worker : workers) {
    const std::vector<std::string> calls = calls_of(trace, worker);
    if (calls.size() != static_cast<std::size_t>(iterations) * calls_per_iteration) {
      return "worker " + worker + " made " + std::to_string(calls.size()) + " lock calls, not " +
             std::to_string(static_cast<std::size_t>(iterations) * calls_per_iteration);
    }
    if (component.empty() && !calls.empty() && calls.front().starts_with(lock)) {
      component = calls.front().substr(lock.size());
    }
    const std::vector<std::string> iteration = {lock + component, lock + object,
                                                "pthread_mutex_unlock " + object,
                                                "pthread_mutex_unlock " + component};
    for (std::size_t i = 0; i < calls.size(); i += calls_per_iteration) {
      if (component == object ||
          !std::equal(iteration.begin(), iteration.end(), calls.begin() + static_cast<long>(i))) {
        return "worker " + worker + " iteration " + std::to_string((i / calls_per_iteration) + 1) +
               " is not: component lock, object lock, object unlock, component unlock";
      }
    }
  }
  return {};
}

// Only main and its two workers call, and each worker is done before main
// joins it.
std::string lifecycle_violation(const std::vector<trace_event> &trace,
                                const std::string &main_thread,
                                const std::vector<std::string> &workers) {
  const auto stranger = std::find_if(trace.begin(), trace.end(), [&](const trace_event &e) {
    return e.thread != main_thread && e.thread != workers[0] && e.thread != workers[1];
  });
  if (stranger != trace.end()) {
    return "a thread that main did not create: " + stranger->thread;
  }
  for (const std::string &worker : workers) {
    const auto join =
        std::find(trace.begin(), trace.end(), trace_event{main_thread, "pthread_join", worker});
    if (last_index_of(trace, worker) > static_cast<std::size_t>(join - trace.begin())) {
      return "worker " + worker + " ran after it was joined";
    }
  }
  return {};
}

// Returns the first way the trace breaks the lock order or the lifecycle
// around it, or "" when both held. The trace records a lock once taken and
// an unlock before release, so its order is the order the locks changed hands.
std::string lock_order_violation(const std::vector<trace_event> &trace, int iterations) {
  if (trace.empty() || trace.front().call != "pthread_mutex_init") {
    return "the trace does not start with the object mutex's initialisation";
  }
  const std::string main_thread = trace.front().thread;
  const std::string object = trace.front().object;
  std::vector<std::string> workers;
  for (const trace_event &e : trace) {
    if (e.thread == main_thread && e.call == "pthread_create") {
      workers.push_back(e.object);
    }
  }
  if (workers.size() != 2) {
    return "main created " + std::to_string(workers.size()) + " workers, not 2";
  }
  const std::string violations[] = {main_order_violation(trace, main_thread, object, workers),
                                    worker_order_violation(trace, object, workers, iterations),
                                    lifecycle_violation(trace, main_thread, workers),
                                    exclusion_violation(trace)};
  const auto *const first = std::find_if(std::begin(violations), std::end(violations),
                                         [](const std::string &v) { return !v.empty(); });
  return first != std::end(violations) ? *first : std::string();
}

// A trace the program could write: both workers interleaved by iteration,
// so that w1's first iteration is at these places and w2's follows it.
constexpr std::size_t w1_object_unlock = 5;
constexpr std::size_t w1_component_unlock = 6;
constexpr std::size_t w2_component_lock = 7;

std::vector<trace_event> well_ordered_trace(int iterations) {
  const std::string object = "7ffd10";
  const std::string component = "5610a0";
  std::vector<trace_event> trace = {{"m", "pthread_mutex_init", object},
                                    {"m", "pthread_create", "w1"},
                                    {"m", "pthread_create", "w2"}};
  for (int i = 0; i < iterations; ++i) {
    for (const char *worker : {"w1", "w2"}) {
      trace.push_back({worker, "pthread_mutex_lock", component});
      trace.push_back({worker, "pthread_mutex_lock", object});
      trace.push_back({worker, "pthread_mutex_unlock", object});
      trace.push_back({worker, "pthread_mutex_unlock", component});
    }
  }
  trace.push_back({"m", "pthread_join", "w1"});
  trace.push_back({"m", "pthread_join", "w2"});
  trace.push_back({"m", "pthread_mutex_destroy", object});
  trace.push_back({"m", "puts", "PASS: no deadlock"});
  return trace;
}

std::size_t index_of(const std::vector<trace_event> &trace, const trace_event &e) {
  return static_cast<std::size_t>(std::find(trace.begin(), trace.end(), e) - trace.begin());
}

struct trace_fault {
  const char *name = nullptr;
  std::function<void(std::vector<trace_event> &)> inject;
  const char *reason = nullptr; // part of the checker's answer, so it rejects for the right cause
};

std::ostream &operator<<(std::ostream &stream, const trace_fault &f) { return stream << f.name; }

// Faults that a deadlock detector cannot see or that never hang in a short
// run; the checker must reject each.
const trace_fault trace_faults[] = {
    {"order_reversed_consistently",
     [](std::vector<trace_event> &trace) {
       for (trace_event &e : trace) {
         if (e.thread != "m") {
           e.object = e.object == "7ffd10" ? "5610a0" : "7ffd10";
         }
       }
     },
     "is not: component lock"},
    {"object_lock_without_component_lock",
     [](std::vector<trace_event> &trace) {
       std::erase_if(trace,
                     [](const trace_event &e) { return e.thread == "w2" && e.object == "5610a0"; });
     },
     "lock calls, not"},
    {"release_not_in_reverse_order",
     [](std::vector<trace_event> &trace) {
       std::swap(trace[w1_object_unlock], trace[w1_component_unlock]);
     },
     "is not: component lock"},
    {"one_iteration_short",
     [](std::vector<trace_event> &trace) {
       const std::size_t last = last_index_of(trace, "w2");
       trace.erase(trace.begin() + static_cast<long>(last) - 3,
                   trace.begin() + static_cast<long>(last) + 1);
     },
     "lock calls, not"},
    {"both_hold_the_component_lock",
     [](std::vector<trace_event> &trace) {
       std::swap(trace[w1_component_unlock], trace[w2_component_lock]);
     },
     "held by"},
    {"destroyed_before_second_join",
     [](std::vector<trace_event> &trace) { std::iter_swap(trace.end() - 3, trace.end() - 2); },
     "main does not"},
    {"pass_line_before_joins",
     [](std::vector<trace_event> &trace) {
       const trace_event pass = trace.back();
       trace.pop_back();
       trace.insert(trace.begin() + static_cast<long>(index_of(trace, {"m", "pthread_join", "w1"})),
                    pass);
     },
     "main does not"},
    {"worker_runs_after_its_join",
     [](std::vector<trace_event> &trace) {
       const trace_event join{"m", "pthread_join", "w1"};
       std::erase(trace, join);
       trace.insert(trace.begin() + static_cast<long>(last_index_of(trace, "w1")) - 3, join);
     },
     "after it was joined"},
};

class trace_checker : public testing::TestWithParam<trace_fault> {};

TEST(trace_checker_baseline, accepts_a_well_ordered_trace) {
  EXPECT_EQ(lock_order_violation(well_ordered_trace(3), 3), "");
}

TEST_P(trace_checker, rejects_the_fault) {
  const trace_fault &fault = GetParam();
  std::vector<trace_event> trace = well_ordered_trace(3);
  fault.inject(trace);
  const std::string violation = lock_order_violation(trace, 3);
  EXPECT_NE(violation.find(fault.reason), std::string::npos) << violation;
}

INSTANTIATE_TEST_SUITE_P(faults, trace_checker, testing::ValuesIn(trace_faults),
                         case_name<trace_fault>);

TEST(lock_order_check_trace, every_worker_takes_the_component_lock_first_every_time) {
  skip_where_nothing_can_be_preloaded();
  if (testing::Test::IsSkipped()) {
    return;
  }
  const scratch_folder folder;
  const std::string path = folder.file("trace");
  const program_run run = run_program(target_command(target().lock_order_check),
                                      interposed({"INTERPOSE_TRACE=" + path}));
  ASSERT_TRUE(run.exited) << describe_end(run);
  ASSERT_EQ(run.out, pass_line);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(lock_order_violation(read_trace(path), iterations_per_worker), "");
}

// ---------------------------------------------------------------- runs

struct run_case {
  const char *name = nullptr;
  std::vector<std::string> arguments;
  std::vector<std::string> choices;
  std::string expected_out;
  std::string expected_err;
  int expected_status = 0;
  // What main did, in order, as the trace records it (workers by number).
  std::vector<std::string> expected_main_calls;
  stream_target output = {};
};

std::ostream &operator<<(std::ostream &stream, const run_case &c) { return stream << c.name; }

const std::vector<std::string> normal_main_calls = {"pthread_mutex_init",
                                                    "pthread_create 1",
                                                    "pthread_create 2",
                                                    "pthread_join 1",
                                                    "pthread_join 2",
                                                    "pthread_mutex_destroy",
                                                    "puts"};

const run_case run_cases[] = {
    {"normal_run", {}, {}, pass_line, "", 0, normal_main_calls},
    {"arguments_are_ignored", {"--help", "-v", ""}, {}, pass_line, "", 0, normal_main_calls},
    // Setup failures: the check never ran, so no PASS, and nothing is joined
    // or destroyed that was never created.
    {"object_mutex_not_initialised",
     {},
     {"INTERPOSE_pthread_mutex_init=fail"},
     "",
     "lock_order_check: pthread_mutex_init failed: " + target_error_text(ENOMEM) + "\n",
     1,
     {}},
    {"first_worker_not_created",
     {},
     {"INTERPOSE_pthread_create=fail@1"},
     "",
     "lock_order_check: pthread_create failed: " + target_error_text(EAGAIN) + "\n",
     1,
     {"pthread_mutex_init", "pthread_mutex_destroy"}},
    {"second_worker_not_created",
     {},
     {"INTERPOSE_pthread_create=fail@2"},
     "",
     "lock_order_check: pthread_create failed: " + target_error_text(EAGAIN) + "\n",
     1,
     {"pthread_mutex_init", "pthread_create 1", "pthread_join 1", "pthread_mutex_destroy"}},
    // A verdict nobody could read is no success, though the check ran in full.
    {"output_device_full",
     {},
     {},
     "",
     "lock_order_check: cannot write to standard output: " + target_error_text(ENOSPC) + "\n",
     1,
     normal_main_calls,
     {stream_target::kind::file, "/dev/full"}},
    {"output_closed",
     {},
     {},
     "",
     "lock_order_check: cannot write to standard output: " + target_error_text(EBADF) + "\n",
     1,
     normal_main_calls,
     {stream_target::kind::closed}},
    {"output_terminal_hung_up",
     {},
     {},
     "",
     "lock_order_check: cannot write to standard output: " + target_error_text(EIO) + "\n",
     1,
     normal_main_calls,
     {stream_target::kind::hung_up_terminal}},
};

// Main's calls with workers numbered by creation, mutexes and text dropped.
std::vector<std::string> main_calls(const std::vector<trace_event> &trace) {
  std::vector<std::string> calls;
  if (trace.empty()) {
    return calls;
  }
  std::vector<std::string> workers;
  for (const trace_event &e : trace) {
    if (e.thread != trace.front().thread) {
      continue;
    }
    if (e.call == "pthread_create") {
      workers.push_back(e.object);
    }
    if (e.call == "pthread_create" || e.call == "pthread_join") {
      const auto number = std::find(workers.begin(), workers.end(), e.object) - workers.begin() + 1;
      calls.push_back(e.call + " " + std::to_string(number));
    } else {
      calls.push_back(e.call);
    }
  }
  return calls;
}

class lock_order_check : public testing::TestWithParam<run_case> {};

TEST_P(lock_order_check, prints_exact_output_and_status) {
  const run_case &c = GetParam();
  skip_where_nothing_can_be_preloaded();
  if (testing::Test::IsSkipped()) {
    return;
  }
  const scratch_folder folder;
  const std::string path = folder.file("trace");
  std::vector<std::string> choices = c.choices;
  choices.push_back("INTERPOSE_TRACE=" + path);
  const program_run run = run_program(target_command(target().lock_order_check, c.arguments),
                                      interposed(choices), default_run_limit, c.output);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\nstderr:\n" << run.err;
  EXPECT_EQ(run.out, c.expected_out);
  EXPECT_EQ(run.err, c.expected_err);
  EXPECT_EQ(run.status, c.expected_status);
  EXPECT_EQ(main_calls(read_trace(path)), c.expected_main_calls);
}

TEST(lock_order_check_bare, prints_exact_output_without_the_interposer) {
  const program_run run = run_program(target_command(target().lock_order_check));
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.out, pass_line);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(cases, lock_order_check, testing::ValuesIn(run_cases),
                         case_name<run_case>);

// ---------------------------------------------------------------- oracles

struct oracle {
  const char *name = nullptr;
  bool runs_program_as_built = false; // rather than a build of its own
  std::vector<std::string> command;   // put before the program
  std::vector<std::string> environment;
  std::string program;           // the check, built as the oracle needs it
  std::string fixture;           // a fault the oracle must flag
  const char *report = nullptr;  // how its report of that fault begins
  const char *left_out = "";     // why this build has no such oracle, "" if it has
  const char *refusal = nullptr; // how it says it cannot run on this machine at all
};

std::ostream &operator<<(std::ostream &stream, const oracle &o) { return stream << o.name; }

const std::string tsan_options =
    "TSAN_OPTIONS=detect_deadlocks=1 second_deadlock_stack=1 halt_on_error=1 exitcode=" +
    std::to_string(oracle_exit_status);
const std::string valgrind_exit = "--error-exitcode=" + std::to_string(oracle_exit_status);

const oracle oracles[] = {
    {"thread_sanitizer",
     false,
     {},
     {tsan_options},
     build_facts::lock_order_check_tsan,
     build_facts::lock_inversion_tsan,
     "WARNING: ThreadSanitizer: lock-order-inversion",
     build_facts::thread_sanitizer_left_out,
     "ThreadSanitizer: unsupported VMA range"},
    {"helgrind",
     true,
     {build_facts::valgrind, "--tool=helgrind", "-q", valgrind_exit},
     {},
     build_facts::lock_order_check,
     build_facts::lock_inversion,
     "lock order",
     build_facts::valgrind_left_out},
    {"drd",
     true,
     {build_facts::valgrind, "--tool=drd", "-q", valgrind_exit},
     {},
     build_facts::lock_order_check,
     build_facts::unguarded_counter,
     "Conflicting",
     build_facts::valgrind_left_out},
};

class lock_order_oracle : public testing::TestWithParam<oracle> {};

// They judge this build's own programs, on this machine: valgrind runs only
// this machine's processor and hooks glibc's thread functions by name, and
// a ThreadSanitizer build needs that runtime for the target.
// Where Debian has no such oracle for this machine, the table says so and
// the build leaves it out.
void skip_where_left_out(const oracle &o) {
  if (!target().name.empty()) {
    GTEST_SKIP() << "valgrind and ThreadSanitizer judge this build's own programs (valgrind "
                    "runs only this processor and sees only glibc's locks); "
                 << target().name << "'s are judged by the trace and the runs";
  }
  if (*o.left_out != '\0') {
    GTEST_SKIP() << o.name << " is left out: " << o.left_out;
  }
}

// The runtime maps its shadow memory by the width of the address space,
// and refuses one it was not built for: under qemu-user, riscv64's has 40
// bits, where Debian's ThreadSanitizer takes 39 or 48. Then no program was
// judged, and the test is skipped with the oracle's own words, "" if none.
std::string refusal_of(const oracle &o, const program_run &run) {
  if (o.refusal == nullptr || run.err.find(o.refusal) == std::string::npos) {
    return {};
  }
  std::string words = run.err;
  std::replace(words.begin(), words.end(), '\n', ' ');
  return words;
}

TEST_P(lock_order_oracle, reports_nothing_on_the_check) {
  const oracle &o = GetParam();
  skip_where_left_out(o);
  if (testing::Test::IsSkipped()) {
    return;
  }
  if (build_facts::programs_use_address_sanitizer && o.runs_program_as_built) {
    GTEST_SKIP() << o.name << " cannot run a program built with AddressSanitizer";
  }
  std::vector<std::string> argv = o.command;
  argv.push_back(o.program);
  const program_run run = run_program(argv, o.environment, std::chrono::seconds(50));
  if (const std::string refusal = refusal_of(o, run); !refusal.empty()) {
    GTEST_SKIP() << o.name << " cannot run on this machine: " << refusal;
  }
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.out, pass_line);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_P(lock_order_oracle, flags_its_negative_control) {
  const oracle &o = GetParam();
  skip_where_left_out(o);
  if (testing::Test::IsSkipped()) {
    return;
  }
  std::vector<std::string> argv = o.command;
  argv.push_back(o.fixture);
  const program_run run = run_program(argv, o.environment, std::chrono::seconds(50));
  if (const std::string refusal = refusal_of(o, run); !refusal.empty()) {
    GTEST_SKIP() << o.name << " cannot run on this machine: " << refusal;
  }
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.status, oracle_exit_status) << run.err;
  EXPECT_NE(run.err.find(o.report), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(oracles, lock_order_oracle, testing::ValuesIn(oracles), case_name<oracle>);

// ---------------------------------------------------------------- soak

std::string first_allowed_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      return std::to_string(cpu);
    }
  }
  return "0";
}

// Many short runs give many interleavings; on one CPU the workers are
// preempted inside their critical sections instead of running side by side.
// A run takes some 5 ms natively and 0.2 s under ASan on one busy CPU: the
// limit ends one that hangs, and no sound one.
void soak(const std::vector<std::string> &argv) {
  for (int attempt = 0; attempt < build_facts::soak_runs; ++attempt) {
    const program_run run = run_program(argv, {}, std::chrono::seconds(10));
    ASSERT_TRUE(run.exited && run.status == 0 && run.out == pass_line && run.err.empty())
        << "run " << attempt + 1 << ": " << describe_end(run) << "\nstdout:\n"
        << run.out << "stderr:\n"
        << run.err;
  }
}

TEST(lock_order_check_soak, passes_every_run_unpinned) {
  soak(target_command(target().lock_order_check));
}

TEST(lock_order_check_soak, passes_every_run_pinned_to_one_cpu) {
  std::vector<std::string> argv = {build_facts::taskset, "-c", first_allowed_cpu()};
  const std::vector<std::string> program = target_command(target().lock_order_check);
  argv.insert(argv.end(), program.begin(), program.end());
  soak(argv);
}

} // namespace
