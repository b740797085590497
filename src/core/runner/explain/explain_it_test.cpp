// Real failed starts of programs, classified as the runner will classify a failed core start.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/runner/explain/exec_failure.h"
#include "platform/process/process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qv-exec-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<CoreStartFailure> startFailure(const fs::path& program) {
  try {
    auto child = process::ChildProcess::spawn(program.string(), {});
    child->sendSignal(SIGKILL);
  } catch (const process::SpawnError& e) {
    return classifyExecFailure(e, program, [](const fs::path&) { return false; });
  }
  return std::nullopt;
}

CoreStartFailure failedStart(const fs::path& program) {
  auto failure = startFailure(program);
  if (!failure) {
    ADD_FAILURE() << program << " started";
    return {};
  }
  return *failure;
}

TEST(ExecFailureOfRealStarts, MissingNotExecutableAndNotAProgramDiffer) {
  TempDir dir;
  const auto missing = dir.path() / "xray";
  EXPECT_EQ(failedStart(missing).code, VpnErrorCode::coreMissing);

  // Without any execute bit even root may not run it.
  const auto noExec = dir.path() / "noexec";
  std::ofstream(noExec) << "#!/bin/sh\nexit 0\n";
  fs::permissions(noExec, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(failedStart(noExec).code, VpnErrorCode::coreExecRefused);

  // A program still open for writing (a package upgrade replacing it) is there, so it is not
  // "missing", whatever the start error says.
  const auto busy = dir.path() / "busy";
  std::ofstream(busy) << "#!/bin/sh\nexit 0\n";
  fs::permissions(busy, fs::perms::owner_all);
  const int writer = ::open(busy.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const auto whileWritten = startFailure(busy);
  ::close(writer);
  // Kernels that let a file open for writing be executed start it: nothing to judge then.
  if (whileWritten) {
    EXPECT_EQ(whileWritten->code, VpnErrorCode::connectFailed);
    EXPECT_TRUE(whileWritten->text.starts_with("Failed to start xray: ")) << whileWritten->text;
    EXPECT_EQ(whileWritten->text.find("xray.exe"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv
