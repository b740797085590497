#pragma once
// Tests only: a stand-in resolvectl on a private test PATH. It records every call, one line
// each, and answers as told through files beside it: the refusals and failures the real one
// gives, an old version that lacks --no-ask-password, a hang past the time limit, and the
// report "status" prints.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace qv::testing_support {

class FakeResolvectl {
 public:
  FakeResolvectl() : dir_(files::makePrivateTempDir("qv-resolvectl-")) {
    files::writeFileAtomically(dir_ / "resolvectl", R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls.log"
if [ "$1" = "--no-ask-password" ]; then
  if [ -e "$dir/old" ]; then
    echo "resolvectl: unrecognized option '--no-ask-password'" >&2
    exit 1
  fi
  shift
fi
verb=$1
key=$verb
# Reading the link's servers is told apart from setting them.
if [ "$verb" = dns ] && [ $# -eq 2 ]; then key=dns-query; fi
if [ -e "$dir/hang-$key" ]; then exec sleep 30; fi
if [ -e "$dir/fail-$key" ]; then
  cat "$dir/fail-$key" >&2
  exit "$(cat "$dir/code-$key" 2>/dev/null || echo 1)"
fi
if [ "$verb" = dns ] && [ $# -eq 2 ]; then
  echo "Link 7 ($2): $(cat "$dir/servers" 2>/dev/null)"
fi
if [ "$verb" = dns ] && [ $# -eq 3 ]; then echo "$3" > "$dir/servers"; fi
if [ "$verb" = revert ]; then rm -f "$dir/servers"; fi
if [ "$verb" = status ] && [ -e "$dir/status" ]; then cat "$dir/status"; fi
exit 0
)SH");
    std::filesystem::permissions(dir_ / "resolvectl", std::filesystem::perms::owner_all);
    files::writeFileAtomically(dir_ / "resolv.conf", "nameserver 127.0.0.53\noptions edns0\n");
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
  }
  ~FakeResolvectl() {
    setenv("PATH", savedPath_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The verb's answer ("dns-query" for reading the link's servers): the error text on standard error and the exit code.
  void refuse(const std::string& verb, const std::string& message, int code = 1) {
    files::writeFileAtomically(dir_ / ("fail-" + verb), message + "\n");
    files::writeFileAtomically(dir_ / ("code-" + verb), std::to_string(code));
  }
  // What "status" prints.
  void setStatusReport(const std::string& text) { files::writeFileAtomically(dir_ / "status", text); }
  void hang(const std::string& verb) { files::writeFileAtomically(dir_ / ("hang-" + verb), ""); }
  void beOld() { files::writeFileAtomically(dir_ / "old", ""); }
  void setResolvConf(const std::string& text) { files::writeFileAtomically(dir_ / "resolv.conf", text); }
  void clearCalls() {
    std::error_code ec;
    std::filesystem::remove(dir_ / "calls.log", ec);
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    auto text = files::readFileIfExists(dir_ / "calls.log").value_or("");
    for (auto line : text::split(text, '\n'))
      if (!line.empty()) out.emplace_back(line);
    return out;
  }
  // The servers the link holds now.
  std::string linkServers() const {
    return std::string(text::trim(files::readFileIfExists(dir_ / "servers").value_or("")));
  }
  std::filesystem::path resolvConf() const { return dir_ / "resolv.conf"; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string savedPath_;
};

}  // namespace qv::testing_support
