/*
 * Answers how to start the programs under test and what their C library says of an error, from one
 * shared set of facts. The first call of target() fills that set, from a facts file if the
 * environment names one and otherwise from the build's constants. The command, skip and error-text
 * helpers read it through target(), so changing the variable after that first call has no effect.
 */
#include "target.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include <string.h>

#include <gtest/gtest.h>

#include "build_facts.h"

namespace {

constexpr std::size_t error_text_capacity = 256;

target_facts this_build() {
  target_facts facts;
  facts.signal_lock_check = build_facts::signal_lock_check;
  facts.lock_order_check = build_facts::lock_order_check;
  facts.interposer = build_facts::interposer;
  return facts;
}

// One fact a line: its name, a space, its value; the emulator's words are
// separated by spaces.
target_facts read_facts(const char *path) {
  target_facts facts;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot read the target's facts " << path;
    return facts;
  }
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    std::string value;
    // Only the spaces before the value are dropped, so "interposer /a b/c.so" gives "/a b/c.so". A
    // key with nothing after it gives an empty value.
    std::getline(fields >> std::ws, value);
    if (key == "name") {
      facts.name = value;
    } else if (key == "signal_lock_check") {
      facts.signal_lock_check = value;
    } else if (key == "lock_order_check") {
      facts.lock_order_check = value;
    } else if (key == "interposer") {
      facts.interposer = value;
    } else if (key == "guest_environment") {
      facts.guest_environment = value;
    } else if (key == "libc") {
      facts.musl = value == "musl";
    } else if (key == "static") {
      facts.is_static = value == "ON";
    } else if (key == "emulator") {
      std::istringstream words(value);
      for (std::string word; words >> word;) {
        facts.emulator.push_back(word);
      }
    }
  }
  // Lines with other keys are passed over, so a misspelt key for one of these four shows up here
  // as an empty fact. The failure is recorded, yet the incomplete facts are still returned.
  if (facts.name.empty() || facts.signal_lock_check.empty() || facts.lock_order_check.empty() ||
      facts.interposer.empty()) {
    ADD_FAILURE() << "the target's facts " << path << " lack a name or a program";
  }
  return facts;
}

// musl's own texts, where they differ from glibc's, for the errors that the
// tests make the platform calls fail with; nullptr where they agree.
const char *musl_error_text(int error) {
  switch (error) {
  case EDEADLK:
    return "Resource deadlock would occur";
  case ENOMEM:
    return "Out of memory";
  case EIO:
    return "I/O error";
  default:
    return nullptr;
  }
}

} // namespace

const target_facts &target() {
  static const target_facts facts = [] {
    const char *path = std::getenv("LOCK_CHECKS_TARGET_FACTS");
    return path != nullptr ? read_facts(path) : this_build();
  }();
  return facts;
}

std::vector<std::string> target_command(const std::string &program,
                                        const std::vector<std::string> &arguments) {
  // A copy, so the shared facts stay as they were. Emulator words "emu" and "-x", program "p" and
  // argument "a" give emu -x p a.
  std::vector<std::string> command = target().emulator;
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

void skip_where_nothing_can_be_preloaded() {
  if (target().is_static) {
    GTEST_SKIP() << "needs the interposer, which only a loader preloads, and " << target().name
                 << "'s programs are static; the same sources built dynamically (musl, and each "
                    "architecture's glibc build) run this test";
  }
}

std::string target_error_text(int error) {
  if (const char *text = target().musl ? musl_error_text(error) : nullptr; text != nullptr) {
    return text;
  }
  // The drivers are built for this machine, with glibc, whose texts the
  // other targets' C libraries (glibc too) share.
  std::array<char, error_text_capacity> text{};
  // This strerror_r returns the text's address, which may be a fixed string and not the buffer, so
  // the result is what counts. It becomes a std::string before the buffer goes away.
  return strerror_r(error, text.data(), text.size());
}
