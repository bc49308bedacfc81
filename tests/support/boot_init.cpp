// The first and only process of a test boot (scripts/boot): the kernel
// starts it from an initramfs that holds it, the programs under test and,
// for dynamic ones, their C library. It reads its plan from /plan, one step
// a line:
//
//   clock SECONDS                  set the real-time clock to SECONDS
//   run LABEL PROGRAM [NAME=VALUE]...
//                                  run PROGRAM with only that environment
//
// and writes to the console what the host judges, between lines of its own
// that begin "boot-init: ": that it started, each clock it set, and for each
// run its standard output, its standard error, its exit status and its wall
// time in milliseconds. Then it powers the machine off. A step it cannot
// take is said, and the rest still run; the host wants every run's end.

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr std::size_t line_capacity = 4096;
constexpr std::size_t max_words = 64;
constexpr std::size_t copy_capacity = 4096;
constexpr std::size_t number_capacity = 24;
constexpr int decimal_base = 10;
constexpr std::intmax_t milliseconds_per_second = 1000;
constexpr std::intmax_t nanoseconds_per_millisecond = 1000000;
constexpr int exec_failed = 127;
constexpr int console_fds = 3;
constexpr mode_t output_mode = 0600;
constexpr const char *output_path = "/tmp/out";
constexpr const char *error_path = "/tmp/err";

// One line of the init's own: "boot-init:" and the words, a space before each.
void say(std::initializer_list<const char *> words) {
  static_cast<void>(std::fputs("boot-init:", stdout));
  for (const char *word : words) {
    static_cast<void>(std::fputc(' ', stdout));
    static_cast<void>(std::fputs(word, stdout));
  }
  static_cast<void>(std::fputc('\n', stdout));
  static_cast<void>(std::fflush(stdout));
}

using number_text = std::array<char, number_capacity>;

number_text decimal(std::intmax_t value) {
  number_text text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "%" PRIdMAX, value));
  return text;
}

const char *error_text(int error) {
  return std::strerror(error); // NOLINT(concurrency-mt-unsafe): the init is single-threaded
}

// The kernel gives no standard streams where the initramfs has no
// /dev/console, so the console is opened on a /dev of the kernel's own.
void open_console() {
  mkdir("/dev", S_IRWXU);
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  mkdir("/tmp", S_IRWXU);
  const int console = open("/dev/console", O_RDWR);
  for (int fd = 0; fd < console_fds && console >= 0; ++fd) {
    if (fd != console) {
      dup2(console, fd);
    }
  }
  if (console >= console_fds) {
    close(console);
  }
}

std::intmax_t milliseconds_since(const timespec &start) {
  timespec now = {};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));
  return (static_cast<std::intmax_t>(now.tv_sec - start.tv_sec) * milliseconds_per_second) +
         (static_cast<std::intmax_t>(now.tv_nsec - start.tv_nsec) / nanoseconds_per_millisecond);
}

void copy_to_console(const char *path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    return;
  }
  char buffer[copy_capacity];
  for (auto got = read(fd, buffer, sizeof buffer); got > 0; got = read(fd, buffer, sizeof buffer)) {
    static_cast<void>(std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout));
  }
  static_cast<void>(std::fflush(stdout));
  close(fd);
}

void set_clock(const char *seconds) {
  timespec reading = {};
  reading.tv_sec = static_cast<time_t>(std::strtoll(seconds, nullptr, decimal_base));
  if (clock_settime(CLOCK_REALTIME, &reading) != 0) {
    say({"cannot set the clock to", seconds, "-", error_text(errno)});
    return;
  }
  static_cast<void>(clock_gettime(CLOCK_REALTIME, &reading));
  say({"clock", decimal(reading.tv_sec).data()});
}

int redirect(int fd, const char *path) {
  const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, output_mode);
  return file < 0 ? -1 : dup2(file, fd);
}

// words: LABEL PROGRAM [NAME=VALUE]..., ended by a null pointer.
void run(char **words) {
  const char *label = words[0];
  timespec start = {};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &start));
  const pid_t child = fork();
  if (child == 0) {
    if (redirect(STDOUT_FILENO, output_path) < 0 || redirect(STDERR_FILENO, error_path) < 0) {
      _exit(exec_failed);
    }
    // execve takes its words as char *const[], which a const pointee cannot give.
    char *argv[] = {words[1], nullptr}; // NOLINT(misc-const-correctness)
    execve(argv[0], argv, words + 2);
    static_cast<void>(
        std::fprintf(stderr, "boot-init: cannot run %s: %s\n", argv[0], error_text(errno)));
    _exit(exec_failed);
  }
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) {
    say({"cannot run", label, "-", error_text(errno)});
    return;
  }
  const std::intmax_t wall = milliseconds_since(start);
  say({"begin", label});
  copy_to_console(output_path);
  say({"stderr", label});
  copy_to_console(error_path);
  if (WIFEXITED(wait_status)) {
    say({"end", label, "status", decimal(WEXITSTATUS(wait_status)).data(), "wall",
         decimal(wall).data()});
  } else {
    say({"end", label, "signal", decimal(WTERMSIG(wait_status)).data(), "wall",
         decimal(wall).data()});
  }
}

void follow_plan() {
  std::FILE *plan = std::fopen("/plan", "r");
  if (plan == nullptr) {
    say({"no plan -", error_text(errno)});
    return;
  }
  char line[line_capacity];
  while (std::fgets(line, sizeof line, plan) != nullptr) {
    // The words stay writable: a run's become the words that execve takes.
    char *words[max_words + 1] = {}; // NOLINT(misc-const-correctness)
    std::size_t count = 0;
    char *position = nullptr; // NOLINT(misc-const-correctness): strtok_r writes through it
    for (char *word = strtok_r(line, " \n", &position); word != nullptr && count < max_words;
         word = strtok_r(nullptr, " \n", &position)) {
      words[count++] = word;
    }
    if (count == 2 && std::strcmp(words[0], "clock") == 0) {
      set_clock(words[1]);
    } else if (count >= 3 && std::strcmp(words[0], "run") == 0) {
      run(words + 1);
    } else if (count > 0) {
      say({"cannot read the plan's step", words[0]});
    }
  }
  static_cast<void>(std::fclose(plan));
}

} // namespace

int main() {
  open_console();
  // A firmware may leave its last line open (SeaBIOS clears the screen).
  static_cast<void>(std::fputc('\n', stdout));
  say({"started"});
  follow_plan();
  say({"finished"});
  // A write to the console returns once the terminal holds the bytes; the
  // serial line sends them later, and powering off first loses them.
  static_cast<void>(tcdrain(STDOUT_FILENO));
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
