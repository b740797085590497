#pragma once
// One fuzz step over the subscription parsers, shared by the randomised unit test and the
// coverage-guided fuzzer: parse a body and check what must hold for every body.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

struct FuzzOutcome {
  std::string problem;  // empty when every check held
  std::size_t rows = 0;
  std::size_t issues = 0;
};

// Parses the body (both formats, as a pull would) and checks that every row is dialable as
// written (usable host, port 1..65535, UTF-8 texts) and that the rows read back unchanged from
// the cache document. An exception escaping a parser is reported as a problem, not rethrown.
FuzzOutcome checkSubscriptionBody(std::string_view body);

}  // namespace qv
