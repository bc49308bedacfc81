#pragma once

// Runs a built program as a black box, the way a runner starts it, and tells
// exactly what it wrote and how it ended.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct program_run {
  std::string out;
  std::string err;
  bool exited = false; // ended by returning or exit(); status is valid
  int status = -1;
  bool signalled = false; // ended by a signal; signal is valid
  int signal = 0;
  bool timed_out = false; // killed by the driver after the time limit
};

// "exited with 0", "killed by signal 10", "timed out": for failure messages.
std::string describe_end(const program_run &run);

constexpr std::chrono::seconds default_run_limit{30};

// Where the program's standard output or error goes. Only a captured one
// shows in program_run::out or err. A hung-up terminal is one whose other
// end has gone, as when a runner's session drops: every write to it fails.
struct stream_target {
  enum class kind : std::uint8_t { captured, file, closed, hung_up_terminal };
  kind how = kind::captured;
  const char *path = nullptr; // for a file: created or emptied, then written
};

// Starts argv[0] with argv, the test's own environment minus any earlier
// interposition, plus `environment` ("NAME=value" entries), no standard
// input, and kills it once `limit` has passed, stretched on a slow machine
// (build_facts::slowdown). What it wrote before then is still in the result.
program_run run_program(const std::vector<std::string> &argv,
                        const std::vector<std::string> &environment = {},
                        std::chrono::milliseconds limit = default_run_limit,
                        const stream_target &output = {}, const stream_target &error = {});

// Environment entries that preload the target's interposer into its program
// (through the emulator where there is one) with the given choices.
std::vector<std::string> interposed(std::vector<std::string> choices);

// The whole of a file that a program wrote, "" if there is none.
std::string read_file(const std::string &path);
