#pragma once
// One fuzz step over the readers of the application's links, shared by the randomised unit test
// and the coverage-guided fuzzer: the text as a link arrives (a second start, the desktop),
// read as an app link, an add link and an invite code, and the add link's subscription link
// put through the guest link check.

#include <string>
#include <string_view>

namespace qv {

struct LinkFuzzOutcome {
  std::string problem;  // empty when every check held
  bool addLink = false;  // the text carried a subscription link
  bool accepted = false;  // ... which the guest link check let through
};

// What must hold for any text: no reader throws; a carried subscription link is trimmed and
// not empty; one the check accepts is UTF-8 text without a NUL or U+FFFD, uses https and has
// one of the service's hosts; an invite code is not empty.
LinkFuzzOutcome checkLinkText(std::string_view text);

}  // namespace qv
