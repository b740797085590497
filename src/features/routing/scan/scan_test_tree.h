#pragma once
// Tests only: a throwaway root in which the scan's tests lay out programs, scripts, links,
// FIFOs, desktop entries and icon themes.

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "support/child_io.h"
#include "support/gtk_test.h"

extern char** environ;

namespace qv::test {

class ScanTree {
 public:
  ScanTree() : dir_("qv-scan-tree-") {}
  // The root's path followed by the relative one.
  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }
  const std::filesystem::path& root() const { return dir_.path(); }

  // A file with the text (folders made as needed); its path.
  std::string file(const std::string& relative, const std::string& content, bool executable = false) const {
    const auto path = dir_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return path.string();
  }
  // An executable whose first four bytes are the ELF magic and nothing more.
  std::string elf(const std::string& relative) const { return file(relative, std::string("\x7F" "ELF", 4), true); }
  std::string script(const std::string& relative, const std::string& text) const { return file(relative, text, true); }
  // A symbolic link holding `target` as given (relative or absolute).
  std::string link(const std::string& relative, const std::string& target) const {
    const auto path = dir_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path.string();
  }
  std::string folder(const std::string& relative) const {
    std::filesystem::create_directories(dir_.path() / relative);
    return at(relative);
  }
  // A named pipe nobody writes to: opening it for reading the ordinary way would block.
  std::string fifo(const std::string& relative) const {
    const auto path = dir_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
    return path.string();
  }

 private:
  files::TempDir dir_;
};

// A copy of the system's sleep at `to` (folders made), for a running program of that name and path.
inline std::string copyOfSleep(const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file("/usr/bin/sleep", to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_exec);
  return to;
}

// A program started (with the argument 300) for the scan to find on /proc, stopped with the object.
class StartedProgram {
 public:
  explicit StartedProgram(const std::string& program) {
    std::vector<std::string> argv{program, "300"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    // Until its exec has happened, its exe link still names the test.
    if (pid_ > 0) {
      waitUntil([&] { return files::tryReadLink("/proc/" + std::to_string(pid_) + "/exe") == program; },
                std::chrono::seconds(10));
    }
  }
  ~StartedProgram() { stopChild(pid_); }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace qv::test
