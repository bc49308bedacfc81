#include "run_program.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "build_facts.h"
#include "target.h"

namespace {

constexpr std::size_t read_chunk = 4096;
constexpr useconds_t exit_poll_us = 1000;
constexpr std::size_t error_text_capacity = 256;
constexpr mode_t output_file_mode = 0644;
constexpr std::size_t terminal_name_capacity = 64;
// Once the program is dead its pipes end at once, unless it left a child
// holding them.
constexpr std::chrono::seconds after_kill_read_limit{1};

// Entries meant for the driver or for an earlier interposition, not for the
// program: a test's own choices replace them.
bool is_interposition(std::string_view entry) {
  return entry.starts_with("LD_PRELOAD=") || entry.starts_with("INTERPOSE_") ||
         entry.starts_with("QEMU_SET_ENV=") || entry.starts_with("LOCK_CHECKS_");
}

std::string error_text(int error) {
  std::array<char, error_text_capacity> text{};
  return strerror_r(error, text.data(), text.size());
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The test's own environment, less any earlier interposition, with the
// test's entries replacing those of the same name.
std::vector<std::string> child_environment(const std::vector<std::string> &extra) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string &e) {
      return name_of(e) == name_of(*entry);
    });
    if (!replaced && !is_interposition(*entry)) {
      entries.emplace_back(*entry);
    }
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The strings stay where they are: the pointers are into them, and not to
// const, as posix_spawn takes them.
// cppcheck-suppress constParameterReference
std::vector<char *> pointers_to(std::vector<std::string> &strings) {
  std::vector<char *> pointers(strings.size() + 1, nullptr);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    pointers[i] = strings[i].data();
  }
  return pointers;
}

// Reads both pipes to their end, or until the deadline; false on the deadline.
bool drain(int out_fd, int err_fd, program_run &run,
           std::chrono::steady_clock::time_point deadline) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<char, read_chunk> buffer{};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t count = read(fds[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        (i == 0 ? run.out : run.err).append(buffer.data(), static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  return true;
}

// The terminal end of a pseudo-terminal whose other end is already closed,
// or -1 with errno set.
int hung_up_terminal() {
  const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) {
    return -1;
  }
  std::array<char, terminal_name_capacity> name{};
  int terminal = -1;
  if (grantpt(controller) == 0 && unlockpt(controller) == 0 &&
      ptsname_r(controller, name.data(), name.size()) == 0) {
    terminal = open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  const int saved_errno = errno;
  close(controller);
  errno = saved_errno;
  return terminal;
}

// Points `descriptor` of the child at `stream`: a captured one at the
// pipe's write end, a hung-up terminal at `terminal`.
void direct(posix_spawn_file_actions_t &actions, int descriptor, const stream_target &stream,
            int pipe_end, int terminal) {
  switch (stream.how) {
  case stream_target::kind::captured:
    posix_spawn_file_actions_adddup2(&actions, pipe_end, descriptor);
    break;
  case stream_target::kind::file:
    posix_spawn_file_actions_addopen(&actions, descriptor, stream.path,
                                     O_WRONLY | O_CREAT | O_TRUNC, output_file_mode);
    break;
  case stream_target::kind::closed:
    posix_spawn_file_actions_addclose(&actions, descriptor);
    break;
  case stream_target::kind::hung_up_terminal:
    posix_spawn_file_actions_adddup2(&actions, terminal, descriptor);
    break;
  }
}

} // namespace

std::string describe_end(const program_run &run) {
  if (run.timed_out) {
    return "timed out";
  }
  if (run.signalled) {
    return "killed by signal " + std::to_string(run.signal) + " (" + sigdescr_np(run.signal) + ")";
  }
  return "exited with " + std::to_string(run.status);
}

program_run run_program(const std::vector<std::string> &argv,
                        const std::vector<std::string> &environment,
                        std::chrono::milliseconds limit, const stream_target &output,
                        const stream_target &error) {
  program_run run;
  const bool wants_terminal = output.how == stream_target::kind::hung_up_terminal ||
                              error.how == stream_target::kind::hung_up_terminal;
  const int terminal = wants_terminal ? hung_up_terminal() : -1;
  if (wants_terminal && terminal < 0) {
    ADD_FAILURE() << "cannot make a hung-up terminal: " << error_text(errno);
    return run;
  }
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << error_text(errno);
    return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  direct(actions, STDOUT_FILENO, output, out_pipe[1], terminal);
  direct(actions, STDERR_FILENO, error, err_pipe[1], terminal);

  // The program must meet its signals as a runner would give them: none
  // blocked, none ignored, whatever the test process did to its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = argv;
  std::vector<std::string> entries = child_environment(environment);
  std::vector<char *> argument_pointers = pointers_to(arguments);
  std::vector<char *> entry_pointers = pointers_to(entries);

  // glibc defines pid_t in whichever of its headers comes first; the POSIX
  // one, <sys/types.h>, is included.
  pid_t child = 0; // NOLINT(misc-include-cleaner)
  const int spawned = posix_spawn(&child, argument_pointers[0], &actions, &attributes,
                                  argument_pointers.data(), entry_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (terminal >= 0) {
    close(terminal);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << error_text(spawned);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + (limit * build_facts::slowdown);
  run.timed_out = !drain(out_pipe[0], err_pipe[0], run, deadline);

  // A program may close its output and still hang, so the limit holds for
  // its end as well.
  int wait_status = 0;
  while (!run.timed_out && waitpid(child, &wait_status, WNOHANG) == 0) {
    run.timed_out = std::chrono::steady_clock::now() >= deadline;
    usleep(exit_poll_us);
  }
  if (run.timed_out) {
    kill(child, SIGKILL);
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // What the program wrote before it was killed is still in the pipes.
    static_cast<void>(drain(out_pipe[0], err_pipe[0], run,
                            std::chrono::steady_clock::now() + after_kill_read_limit));
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (run.timed_out) {
    return run;
  }
  if (WIFEXITED(wait_status)) {
    run.exited = true;
    run.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    run.signalled = true;
    run.signal = WTERMSIG(wait_status);
  }
  return run;
}

std::vector<std::string> interposed(std::vector<std::string> choices) {
  const target_facts &facts = target();
  const std::string preload = "LD_PRELOAD=" + facts.interposer;
  choices.push_back(facts.guest_environment.empty() ? preload
                                                    : facts.guest_environment + "=" + preload);
  if (build_facts::programs_use_address_sanitizer && facts.name.empty()) {
    const char *options = std::getenv("ASAN_OPTIONS");
    choices.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                      ":verify_asan_link_order=0");
  }
  return choices;
}

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
