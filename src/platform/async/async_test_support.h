#pragma once
// The fixture of this folder's tests: records uncaught errors and leaves the loop clean.

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/async/async.h"

namespace qv::async {

class AsyncTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = setUncaughtErrorHandler([this](std::exception_ptr e) { uncaught_.push_back(e); });
  }
  void TearDown() override {
    runPending();
    setUncaughtErrorHandler(previous_);
  }
  static std::string textOf(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    } catch (...) {
      return "?";
    }
  }
  std::vector<std::exception_ptr> uncaught_;
  UncaughtErrorHandler previous_;
};

}  // namespace qv::async
