// Preloaded into a program under test (LD_PRELOAD) to choose how its platform
// calls behave and to record them. Chosen by the environment of the run:
//
//   INTERPOSE_<call>=fail         every call fails with the call's error:
//       pthread_mutex_init ENOMEM, pthread_mutex_timedlock EINVAL,
//       pthread_create EAGAIN, sigaction and raise -1 with errno EINVAL
//   INTERPOSE_<call>=fail@N       only the Nth call (from 1) fails; also
//       pthread_mutex_unlock, with EPERM, releasing nothing
//   INTERPOSE_pthread_mutex_timedlock=hang@N  the Nth call never returns,
//       as a handler deadlocked on its own thread's lock would not
//   INTERPOSE_pthread_mutex_timedlock=refuse_held  a held mutex is refused
//       at once with EDEADLK, as on an error-checking mutex
//   INTERPOSE_pthread_mutex_timedlock=grant_held   a held mutex is granted,
//       as on a recursive mutex; the matching unlock is absorbed
//   INTERPOSE_raise=lose          raise succeeds but sends nothing
//   INTERPOSE_clock_gettime=SECONDS.NANOSECONDS    CLOCK_REALTIME reads fixed,
//       and a timed lock's deadline counts on that clock: it is moved onto
//       the real one by as far as the real one is from the fixed reading
//   INTERPOSE_clock_gettime=SECONDS.NANOSECONDS+STEP  and CLOCK_MONOTONIC
//       starts there too and moves on by STEP (SECONDS.NANOSECONDS) at each
//       read, so that a measured wait is exactly STEP
//   INTERPOSE_TRACE=PATH          one line per call: thread, call, object, detail
//       (a timed lock's result by its error's name, whose number is the target's)
//
// "Held" is judged with a trylock, which is sound for the single-threaded
// program that uses those two modes. Each call is passed on to the symbol
// that this library's own definition has: with 64-bit time on a 32-bit
// glibc target the C library's headers name clock_gettime
// __clock_gettime64, and so on, and the program calls those.
//
// Parts of this run inside a signal handler, so after the constructor
// everything here is async-signal-safe: the real functions are resolved
// before main, lines are formatted by hand and written with one write(2)
// each, so concurrent lines never interleave.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum call_id : std::uint8_t {
  call_mutex_init,
  call_mutex_destroy,
  call_mutex_lock,
  call_mutex_unlock,
  call_mutex_timedlock,
  call_thread_create,
  call_thread_join,
  call_sigaction,
  call_raise,
  call_clock_gettime,
  call_puts,
  call_count,
};

enum class behaviour : std::uint8_t {
  real,
  fail_always,
  fail_once,
  hang_once,
  refuse_held,
  grant_held,
  lose,
  fixed,
  stepped
};

struct interposed_call {
  const char *name = nullptr; // as the choices and the trace name it
  bool can_fail = false;
  void *real = nullptr;
  behaviour chosen = behaviour::real;
  long chosen_call = 0; // for the choices of one call
  long calls = 0;       // shared between threads: see shared_add
};

constexpr std::size_t line_capacity = 512;
constexpr int hex_base = 16;
constexpr int decimal_base = 10;
constexpr long nanoseconds_digits = 9;
constexpr long nanoseconds_per_second = 1000000000;
constexpr mode_t trace_file_mode = 0644;
constexpr int lowest_trace_descriptor = STDERR_FILENO + 1;

interposed_call calls[call_count] = {
    {"pthread_mutex_init", true, nullptr, behaviour::real, 0, 0},
    {"pthread_mutex_destroy", false, nullptr, behaviour::real, 0, 0},
    {"pthread_mutex_lock", false, nullptr, behaviour::real, 0, 0},
    {"pthread_mutex_unlock", true, nullptr, behaviour::real, 0, 0},
    {"pthread_mutex_timedlock", true, nullptr, behaviour::real, 0, 0},
    {"pthread_create", true, nullptr, behaviour::real, 0, 0},
    {"pthread_join", false, nullptr, behaviour::real, 0, 0},
    {"sigaction", true, nullptr, behaviour::real, 0, 0},
    {"raise", true, nullptr, behaviour::real, 0, 0},
    {"clock_gettime", false, nullptr, behaviour::real, 0, 0},
    {"puts", false, nullptr, behaviour::real, 0, 0},
};

int trace_fd = -1;
timespec fixed_clock{};
timespec monotonic_step{};
long monotonic_reads = 0;
// Holds granted on an already held mutex, each to be absorbed by an unlock.
pthread_mutex_t *granted_mutex = nullptr;
int granted_depth = 0;

// A musl build reads libstdc++'s headers as configured for glibc, and their
// <atomic> reaches declarations that only glibc has; so what threads share
// here goes through the compiler's atomic built-ins, which need no library.
template <typename value> value shared_load(const value &shared) {
  return __atomic_load_n(&shared, __ATOMIC_SEQ_CST);
}
template <typename value> void shared_store(value &shared, value new_value) {
  __atomic_store_n(&shared, new_value, __ATOMIC_SEQ_CST);
}
// Returns the new value.
template <typename value> value shared_add(value &shared, value amount) {
  return __atomic_add_fetch(&shared, amount, __ATOMIC_SEQ_CST);
}

template <typename function> function real_of(call_id call) {
  return reinterpret_cast<function>(calls[call].real);
}

// Counts the call and says whether the choice made for the call applies to
// this one: every call for `fail`, only the chosen one for the others.
bool is_chosen(call_id call) {
  interposed_call &entry = calls[call];
  const long number = shared_add(entry.calls, 1L);
  return entry.chosen == behaviour::fail_always ||
         ((entry.chosen == behaviour::fail_once || entry.chosen == behaviour::hang_once) &&
          number == entry.chosen_call);
}

// Only a signal that ends the process gets out of here.
[[noreturn]] void hang() {
  for (;;) {
    pause();
  }
}

struct line_buffer {
  char text[line_capacity];
  std::size_t length;
};

void append_text(line_buffer &line, const char *text) {
  while (*text != '\0' && line.length < line_capacity - 1) {
    line.text[line.length++] = *text++;
  }
}

void append_number(line_buffer &line, std::uintmax_t value, int base, long min_digits = 1) {
  char digits[std::numeric_limits<std::uintmax_t>::digits];
  long count = 0;
  do {
    const auto digit = static_cast<int>(value % static_cast<unsigned>(base));
    digits[count++] =
        static_cast<char>(digit < decimal_base ? '0' + digit : 'a' + digit - decimal_base);
    value /= static_cast<unsigned>(base);
  } while (value != 0 || count < min_digits);
  while (count > 0 && line.length < line_capacity - 1) {
    line.text[line.length++] = digits[--count];
  }
}

// An error by its name, which the suite, built for another processor than
// the program's, can compare: the numbers differ (ETIMEDOUT is 110 on x86
// and 145 on MIPS). One it does not know is its number.
const char *error_name(int error) {
  switch (error) {
  case EAGAIN:
    return "EAGAIN";
  case EBUSY:
    return "EBUSY";
  case EDEADLK:
    return "EDEADLK";
  case EINVAL:
    return "EINVAL";
  case ENOMEM:
    return "ENOMEM";
  case EOWNERDEAD:
    return "EOWNERDEAD";
  case EPERM:
    return "EPERM";
  case ETIMEDOUT:
    return "ETIMEDOUT";
  default:
    return nullptr;
  }
}

void append_error(line_buffer &line, int error) {
  if (const char *name = error_name(error); name != nullptr) {
    append_text(line, name);
  } else {
    append_number(line, static_cast<std::uintmax_t>(error), decimal_base);
  }
}

void append_pointer(line_buffer &line, const void *pointer) {
  append_number(line, reinterpret_cast<std::uintptr_t>(pointer), hex_base);
}

// Starts a trace line with the calling thread and the call's name.
line_buffer begin_line(call_id call) {
  line_buffer line{};
  append_number(line, static_cast<std::uintmax_t>(pthread_self()), hex_base);
  append_text(line, " ");
  append_text(line, calls[call].name);
  return line;
}

void write_line(line_buffer &line) {
  if (trace_fd < 0) {
    return;
  }
  line.text[line.length++] = '\n';
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t written = write(trace_fd, line.text, line.length);
  errno = saved_errno;
}

void trace_object(call_id call, const void *object) {
  line_buffer line = begin_line(call);
  append_text(line, " ");
  append_pointer(line, object);
  write_line(line);
}

void trace_thread(call_id call, pthread_t thread) {
  line_buffer line = begin_line(call);
  append_text(line, " ");
  append_number(line, static_cast<std::uintmax_t>(thread), hex_base);
  write_line(line);
}

// A choice that cannot be honoured must not quietly turn a fault test into a
// normal run.
[[noreturn]] void give_up(const char *problem, const char *subject) {
  static_cast<void>(std::fprintf(stderr, "interposer: %s %s\n", problem, subject));
  std::_Exit(EXIT_FAILURE);
}

// Reads the whole of [first, last) as a decimal number.
template <typename number> bool parse_decimal(const char *first, const char *last, number &value) {
  const auto [end, error] = std::from_chars(first, last, value);
  return error == decltype(error){} && end == last;
}

// Reads SECONDS.NANOSECONDS, the whole of [first, last).
bool parse_reading(const char *first, const char *last, timespec &reading) {
  const char *dot = std::find(first, last, '.');
  std::time_t seconds = 0;
  long nanoseconds = 0;
  if (dot == last || !parse_decimal(first, dot, seconds) ||
      !parse_decimal(dot + 1, last, nanoseconds) || nanoseconds >= nanoseconds_per_second) {
    return false;
  }
  reading.tv_sec = seconds;
  reading.tv_nsec = nanoseconds;
  return true;
}

// READING or READING+STEP; sets the choice on success.
bool parse_clock_choice(const char *text, behaviour &chosen) {
  const char *end = text + std::strlen(text);
  const char *plus = std::find(text, end, '+');
  if (!parse_reading(text, plus, fixed_clock)) {
    return false;
  }
  if (plus == end) {
    chosen = behaviour::fixed;
    return true;
  }
  chosen = behaviour::stepped;
  return parse_reading(plus + 1, end, monotonic_step);
}

// Reads PREFIX followed by a call number from 1.
bool parse_numbered(const char *text, const char *prefix, long &number) {
  const std::size_t length = std::strlen(prefix);
  return std::strncmp(text, prefix, length) == 0 &&
         parse_decimal(text + length, text + std::strlen(text), number) && number > 0;
}

void choose_behaviour(interposed_call &entry, const char *choice) {
  const bool is_timedlock = &entry == &calls[call_mutex_timedlock];
  if (entry.can_fail && std::strcmp(choice, "fail") == 0) {
    entry.chosen = behaviour::fail_always;
  } else if (entry.can_fail && parse_numbered(choice, "fail@", entry.chosen_call)) {
    entry.chosen = behaviour::fail_once;
  } else if (is_timedlock && parse_numbered(choice, "hang@", entry.chosen_call)) {
    entry.chosen = behaviour::hang_once;
  } else if (is_timedlock && std::strcmp(choice, "refuse_held") == 0) {
    entry.chosen = behaviour::refuse_held;
  } else if (is_timedlock && std::strcmp(choice, "grant_held") == 0) {
    entry.chosen = behaviour::grant_held;
  } else if (&entry == &calls[call_raise] && std::strcmp(choice, "lose") == 0) {
    entry.chosen = behaviour::lose;
  } else if (&entry == &calls[call_clock_gettime] && parse_clock_choice(choice, entry.chosen)) {
    // Chosen by the parse: fixed, or stepped where a step follows the reading.
  } else {
    give_up("unknown choice for", entry.name);
  }
}

// The symbol that the C library's headers gave this library's definition
// of the call, which is the one the program calls too.
const char *symbol_of(const void *own_definition, const char *name) {
  Dl_info found{};
  if (dladdr(own_definition, &found) == 0 || found.dli_sname == nullptr) {
    give_up("cannot name this library's", name);
  }
  return found.dli_sname;
}

[[gnu::constructor]] void set_up() {
  // In the order of call_id.
  const void *const own_definitions[call_count] = {
      reinterpret_cast<const void *>(&pthread_mutex_init),
      reinterpret_cast<const void *>(&pthread_mutex_destroy),
      reinterpret_cast<const void *>(&pthread_mutex_lock),
      reinterpret_cast<const void *>(&pthread_mutex_unlock),
      reinterpret_cast<const void *>(&pthread_mutex_timedlock),
      reinterpret_cast<const void *>(&pthread_create),
      reinterpret_cast<const void *>(&pthread_join),
      reinterpret_cast<const void *>(&sigaction),
      reinterpret_cast<const void *>(&raise),
      reinterpret_cast<const void *>(&clock_gettime),
      reinterpret_cast<const void *>(&puts),
  };
  char variable[line_capacity];
  for (std::size_t call = 0; call < call_count; ++call) {
    interposed_call &entry = calls[call];
    const char *symbol = symbol_of(own_definitions[call], entry.name);
    entry.real = dlsym(RTLD_NEXT, symbol);
    if (entry.real == nullptr) {
      give_up("cannot find", symbol);
    }
    static_cast<void>(std::snprintf(variable, sizeof variable, "INTERPOSE_%s", entry.name));
    if (const char *choice = std::getenv(variable); choice != nullptr) {
      choose_behaviour(entry, choice);
    }
  }
  if (const char *path = std::getenv("INTERPOSE_TRACE"); path != nullptr) {
    const int opened =
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, trace_file_mode);
    // Kept clear of the standard descriptors: in a program started with one
    // of them closed, the trace would otherwise take its place.
    trace_fd = opened < 0 ? -1 : fcntl(opened, F_DUPFD_CLOEXEC, lowest_trace_descriptor);
    if (trace_fd < 0) {
      give_up("cannot open the trace", path);
    }
    close(opened);
  }
}

int timedlock_as_chosen(pthread_mutex_t *mutex, const timespec *deadline) {
  const behaviour chosen = calls[call_mutex_timedlock].chosen;
  if (chosen == behaviour::refuse_held || chosen == behaviour::grant_held) {
    const int result = pthread_mutex_trylock(mutex);
    if (result != EBUSY) {
      return result;
    }
    if (chosen == behaviour::refuse_held) {
      return EDEADLK;
    }
    shared_store(granted_mutex, mutex);
    shared_add(granted_depth, 1);
    return 0;
  }
  const auto real_timedlock =
      real_of<int (*)(pthread_mutex_t *, const timespec *)>(call_mutex_timedlock);
  const behaviour clock = calls[call_clock_gettime].chosen;
  if (clock != behaviour::fixed && clock != behaviour::stepped) {
    return real_timedlock(mutex, deadline);
  }
  timespec now{};
  real_of<int (*)(clockid_t, timespec *)>(call_clock_gettime)(CLOCK_REALTIME, &now);
  long nanoseconds = now.tv_nsec + deadline->tv_nsec - fixed_clock.tv_nsec;
  std::time_t seconds = now.tv_sec + deadline->tv_sec - fixed_clock.tv_sec;
  if (nanoseconds < 0) {
    nanoseconds += nanoseconds_per_second;
    --seconds;
  } else if (nanoseconds >= nanoseconds_per_second) {
    nanoseconds -= nanoseconds_per_second;
    ++seconds;
  }
  timespec real_deadline{};
  real_deadline.tv_sec = seconds;
  real_deadline.tv_nsec = nanoseconds;
  return real_timedlock(mutex, &real_deadline);
}

} // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attributes) noexcept {
  if (is_chosen(call_mutex_init)) {
    return ENOMEM;
  }
  const int result = real_of<int (*)(pthread_mutex_t *, const pthread_mutexattr_t *)>(
      call_mutex_init)(mutex, attributes);
  trace_object(call_mutex_init, mutex);
  return result;
}

int pthread_mutex_destroy(pthread_mutex_t *mutex) noexcept {
  trace_object(call_mutex_destroy, mutex);
  return real_of<int (*)(pthread_mutex_t *)>(call_mutex_destroy)(mutex);
}

// Traced once held, and before release, so the trace order is the lock order.
int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept {
  const int result = real_of<int (*)(pthread_mutex_t *)>(call_mutex_lock)(mutex);
  trace_object(call_mutex_lock, mutex);
  return result;
}

int pthread_mutex_unlock(pthread_mutex_t *mutex) noexcept {
  trace_object(call_mutex_unlock, mutex);
  if (is_chosen(call_mutex_unlock)) {
    return EPERM;
  }
  if (shared_load(granted_depth) > 0 && shared_load(granted_mutex) == mutex) {
    shared_add(granted_depth, -1);
    return 0;
  }
  return real_of<int (*)(pthread_mutex_t *)>(call_mutex_unlock)(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t *mutex, const timespec *deadline) noexcept {
  const bool chosen = is_chosen(call_mutex_timedlock);
  if (chosen && calls[call_mutex_timedlock].chosen == behaviour::hang_once) {
    hang();
  }
  const int result = chosen ? EINVAL : timedlock_as_chosen(mutex, deadline);
  line_buffer line = begin_line(call_mutex_timedlock);
  append_text(line, " ");
  append_pointer(line, mutex);
  append_text(line, " deadline=");
  // A 32-bit time wraps to a negative deadline: shown as it is.
  if (deadline->tv_sec < 0) {
    append_text(line, "-");
  }
  append_number(line,
                deadline->tv_sec < 0 ? -static_cast<std::uintmax_t>(deadline->tv_sec)
                                     : static_cast<std::uintmax_t>(deadline->tv_sec),
                decimal_base);
  append_text(line, ".");
  append_number(line, static_cast<std::uintmax_t>(deadline->tv_nsec), decimal_base,
                nanoseconds_digits);
  append_text(line, " result=");
  append_error(line, result);
  write_line(line);
  return result;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) noexcept {
  if (is_chosen(call_thread_create)) {
    return EAGAIN;
  }
  const int result =
      real_of<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>(
          call_thread_create)(thread, attributes, start, argument);
  if (result == 0) {
    trace_thread(call_thread_create, *thread);
  }
  return result;
}

int pthread_join(pthread_t thread, void **value) {
  const int result = real_of<int (*)(pthread_t, void **)>(call_thread_join)(thread, value);
  trace_thread(call_thread_join, thread);
  return result;
}

int sigaction(int signal_number, const struct sigaction *action,
              struct sigaction *previous) noexcept {
  if (is_chosen(call_sigaction)) {
    errno = EINVAL;
    return -1;
  }
  return real_of<int (*)(int, const struct sigaction *, struct sigaction *)>(call_sigaction)(
      signal_number, action, previous);
}

int raise(int signal_number) noexcept {
  if (is_chosen(call_raise)) {
    errno = EINVAL;
    return -1;
  }
  if (calls[call_raise].chosen == behaviour::lose) {
    return 0;
  }
  return real_of<int (*)(int)>(call_raise)(signal_number);
}

int clock_gettime(clockid_t clock, timespec *now) noexcept {
  const behaviour chosen = calls[call_clock_gettime].chosen;
  if (clock == CLOCK_REALTIME && (chosen == behaviour::fixed || chosen == behaviour::stepped)) {
    *now = fixed_clock;
    return 0;
  }
  if (clock == CLOCK_MONOTONIC && chosen == behaviour::stepped) {
    const long reads = shared_add(monotonic_reads, 1L);
    const long nanoseconds = fixed_clock.tv_nsec + (reads * monotonic_step.tv_nsec);
    now->tv_sec = fixed_clock.tv_sec + (reads * monotonic_step.tv_sec) +
                  (nanoseconds / nanoseconds_per_second);
    now->tv_nsec = nanoseconds % nanoseconds_per_second;
    return 0;
  }
  return real_of<int (*)(clockid_t, timespec *)>(call_clock_gettime)(clock, now);
}

int puts(const char *text) {
  line_buffer line = begin_line(call_puts);
  append_text(line, " ");
  append_text(line, text);
  write_line(line);
  return real_of<int (*)(const char *)>(call_puts)(text);
}

} // extern "C"
