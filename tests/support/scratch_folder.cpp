/*
 * Makes a uniquely named folder and deletes it again only if making it worked.
 */
#include "scratch_folder.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include <gtest/gtest.h>

scratch_folder::scratch_folder() : path(testing::TempDir() + "lock-checks.XXXXXX") {
  // mkdtemp replaces the X's inside path itself, so path then holds the real name.
  made = mkdtemp(path.data()) != nullptr;
  if (!made) {
    ADD_FAILURE() << "mkdtemp " << path << ": " << std::generic_category().message(errno);
  }
}

scratch_folder::~scratch_folder() {
  if (made) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
}

std::string scratch_folder::file(const std::string &name) const { return path + "/" + name; }
