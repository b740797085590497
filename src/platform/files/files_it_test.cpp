// Deletion in a folder other users can write to, with entries made by a second user.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include "support/prerequisites.h"

namespace qv::files {
namespace {

constexpr uid_t kNobody = 65534;

// Runs a command as uid/gid 65534 and answers whether it succeeded.
bool runAsNobody(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_OR_SKIP(::geteuid() == 0, "root, to act as a second user");
    ::chmod(shared.path().c_str(), 01777);  // like /tmp
  }
  TempDir shared{"qv-shared-"};
  const RemoveOptions mineOnly{.requireOwner = ::geteuid()};
};

TEST_F(SharedFolderTest, EntriesOfAnotherOwnerAreNotDeleted) {
  const auto foreignFile = shared.path() / "quorvane-diag-foreign.log";
  const auto foreignDir = shared.path() / "quorvane-support-foreign";
  ASSERT_TRUE(runAsNobody({"touch", foreignFile.string()}));
  ASSERT_TRUE(runAsNobody({"mkdir", foreignDir.string()}));
  ASSERT_TRUE(runAsNobody({"touch", (foreignDir / "inner").string()}));
  ASSERT_EQ(statEntry(foreignFile)->owner, kNobody);

  EXPECT_EQ(removeEntry(shared.path(), foreignFile.filename().string(), mineOnly), RemoveResult::notOwned);
  EXPECT_EQ(removeEntry(shared.path(), foreignDir.filename().string(), mineOnly), RemoveResult::notOwned);
  EXPECT_TRUE(existsNoThrow(foreignFile));
  EXPECT_TRUE(existsNoThrow(foreignDir / "inner"));

  // A link the other user planted under a name we would clean up is theirs as well.
  const auto mine = shared.path() / "mine";
  { std::ofstream(mine) << "mine"; }
  ASSERT_TRUE(runAsNobody({"ln", "-s", mine.string(), (shared.path() / "quorvane-diag-link").string()}));
  EXPECT_EQ(removeEntry(shared.path(), "quorvane-diag-link", mineOnly), RemoveResult::notOwned);
  EXPECT_EQ(readFile(mine), "mine");

  // Our own entry in the same folder goes.
  EXPECT_EQ(removeEntry(shared.path(), "mine", mineOnly), RemoveResult::removed);
}

TEST_F(SharedFolderTest, ForeignEntryInsideOurFolderSurvivesWithItsParents) {
  const auto ours = shared.path() / "quorvane-support-ours";
  fs::create_directories(ours / "sub");
  ::chmod((ours / "sub").c_str(), 0777);
  { std::ofstream(ours / "own.txt") << "x"; }
  ASSERT_TRUE(runAsNobody({"touch", (ours / "sub" / "theirs").string()}));

  EXPECT_EQ(removePath(ours, mineOnly), RemoveResult::notOwned);
  EXPECT_TRUE(existsNoThrow(ours / "sub" / "theirs"));
  EXPECT_FALSE(existsNoThrow(ours / "own.txt"));
}

}  // namespace
}  // namespace qv::files
