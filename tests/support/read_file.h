#pragma once
// Tests only: a file's whole content as the test finds it on disk.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::test {

// Every byte of the file; empty when it is missing or cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qv::test
