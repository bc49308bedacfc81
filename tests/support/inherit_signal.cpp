// Starts a program with SIGUSR1 in the state a careless parent may hand over:
//
//   inherit_signal STATE... -- PROGRAM [ARGUMENT...]
//
// STATE is `ignored` (disposition SIG_IGN), `blocked` (in the signal mask) or
// `pending` (sent to itself while blocked, so that the program starts with
// it pending; needs `blocked` first). The states are set in the order given,
// each one checked, and then PROGRAM replaces this process, which keeps the
// disposition, the mask and the pending signal. Any failure exits with
// status 125 and a line on standard error, so that a test cannot mistake it
// for the program's own verdict.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int inherited_signal = SIGUSR1;
constexpr int setup_failed = 125;

[[noreturn]] void give_up(const char *problem) {
  static_cast<void>(std::fprintf(stderr, "inherit_signal: %s\n", problem));
  std::_Exit(setup_failed);
}

sigset_t only_the_signal() {
  sigset_t signals{};
  sigemptyset(&signals);
  sigaddset(&signals, inherited_signal);
  return signals;
}

void ignore_signal() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  if (sigaction(inherited_signal, &action, nullptr) != 0) {
    give_up("cannot ignore the signal");
  }
}

void block_signal() {
  const sigset_t signals = only_the_signal();
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    give_up("cannot block the signal");
  }
}

void make_signal_pending() {
  if (raise(inherited_signal) != 0) {
    give_up("cannot raise the signal");
  }
  sigset_t pending{};
  if (sigpending(&pending) != 0 || sigismember(&pending, inherited_signal) != 1) {
    give_up("the raised signal is not pending");
  }
}

} // namespace

int main(int argc, char **argv) {
  int next = 1;
  for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
    if (std::strcmp(argv[next], "ignored") == 0) {
      ignore_signal();
    } else if (std::strcmp(argv[next], "blocked") == 0) {
      block_signal();
    } else if (std::strcmp(argv[next], "pending") == 0) {
      make_signal_pending();
    } else {
      give_up("unknown state");
    }
  }
  if (next + 1 >= argc) {
    give_up("usage: inherit_signal STATE... -- PROGRAM [ARGUMENT...]");
  }
  execv(argv[next + 1], &argv[next + 1]);
  give_up("cannot execute the program");
}
