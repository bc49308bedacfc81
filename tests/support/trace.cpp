/*
 * Turns a trace file into events in line order, none if it cannot be opened.
 */
#include "trace.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

std::vector<trace_event> read_trace(const std::string &path) {
  std::ifstream file(path);
  std::vector<trace_event> trace;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    trace_event e;
    fields >> e.thread >> e.call;
    // Drops just one separator, so any further leading spaces stay in object.
    fields.get();
    std::getline(fields, e.object);
    trace.push_back(e);
  }
  return trace;
}
