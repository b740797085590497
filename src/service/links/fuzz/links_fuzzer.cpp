// Coverage-guided fuzzing of the link readers (clang's libFuzzer). Built only when the tree is
// configured with -DQV_FUZZ=ON and clang; not part of the default build.
#include "service/links/fuzz/links_fuzz_entry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto outcome = qv::checkLinkText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "%s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
