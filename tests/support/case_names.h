// Names for the cases of parameterised suites, so that `ctest -N` lists
// "Suite.Test/WhatTheCaseIs" and `ctest -R` can pick one case.
//
// Example:
//   struct ReplyCase { const char* name; const char* reply; int code; };
//   INSTANTIATE_TEST_SUITE_P(Table, ReplyCodeTest,
//                            ::testing::Values(ReplyCase{"Reply_500", "500 no\r\n", 500}), CaseName());
//   INSTANTIATE_TEST_SUITE_P(Steps, CloseTest, ::testing::Range(0, 2), StepName({"Greeting", "User"}));
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

// A named text, for suites whose parameter is one reply or line.
struct NamedText {
  const char* name;
  std::string text;
};

// The `name` member of the case's parameter.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// The `label` member, for parameters whose `name` member is data.
struct CaseLabel {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.label;
  }
};

// For suites over a range of step numbers: step N is named names[N]
// ("StepN" for a number past the list).
struct StepName {
  std::vector<std::string> names;
  StepName(std::initializer_list<const char*> list) : names(list.begin(), list.end()) {}
  std::string operator()(const ::testing::TestParamInfo<int>& info) const {
    if (info.param >= 0 && static_cast<std::size_t>(info.param) < names.size()) return names[info.param];
    return "Step" + std::to_string(info.param);
  }
};
