#pragma once

// A folder that only this test owns, so that suites run side by side, or by
// another user before, never meet in each other's files.

#include <string>

struct scratch_folder {
  // Made with mkdtemp under the test framework's temporary folder; a
  // failure fails the test, and the path then names no folder.
  scratch_folder();
  // Removed with everything in it.
  ~scratch_folder();
  scratch_folder(const scratch_folder &) = delete;
  scratch_folder &operator=(const scratch_folder &) = delete;
  scratch_folder(scratch_folder &&) = delete;
  scratch_folder &operator=(scratch_folder &&) = delete;

  // The path of `name` inside the folder.
  [[nodiscard]] std::string file(const std::string &name) const;

  std::string path;
  bool made = false;
};
