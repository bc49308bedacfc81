#pragma once

// Names each case of a table-driven test after its `name` member, so that a
// failure names the case rather than its index.

#include <string>

#include <gtest/gtest.h>

template <typename test_case>
std::string case_name(const testing::TestParamInfo<test_case> &param_info) {
  return param_info.param.name;
}
