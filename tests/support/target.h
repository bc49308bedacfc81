#pragma once

// The programs under test and how to start them. By default they are this
// build's own, run as they are. A test registered for another target's
// build (a cross or musl build) finds that build's facts file named in
// LOCK_CHECKS_TARGET_FACTS: its programs and interposer, the emulator that
// runs them, and its C library, whose error texts the programs print.

#include <string>
#include <vector>

struct target_facts {
  std::string name; // "" for this build's own programs
  std::string signal_lock_check;
  std::string lock_order_check;
  std::string interposer;
  std::vector<std::string> emulator; // put before the program; empty where it runs as it is
  // The emulator's variable that hands NAME=VALUE entries to the program
  // alone ("" where the program's environment is the emulator's).
  std::string guest_environment;
  bool musl = false;
  bool is_static = false; // loads nothing, so nothing can be preloaded into it
};

// Read once; a facts file that cannot be read fails the test that asks.
const target_facts &target();

// The command that runs `program` of the target with `arguments`.
std::vector<std::string> target_command(const std::string &program,
                                        const std::vector<std::string> &arguments = {});

// Marks the running test skipped, saying why, where the target's programs
// are static: the interposer reaches a program only through its loader.
// The caller returns when testing::Test::IsSkipped().
void skip_where_nothing_can_be_preloaded();

// What the target's C library says of `error` (strerror).
std::string target_error_text(int error);
