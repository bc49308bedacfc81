#pragma once

// The interposer's trace, one event per line: thread, call, then the rest.

#include <string>
#include <vector>

struct trace_event {
  std::string thread;
  std::string call;
  std::string object; // mutex or thread and any detail; for puts, the text

  bool operator==(const trace_event &) const = default;
};

std::vector<trace_event> read_trace(const std::string &path);
