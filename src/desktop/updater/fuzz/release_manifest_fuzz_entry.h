#pragma once
// One fuzz step over the release manifest, shared by the randomised unit test and the
// coverage-guided fuzzer: a body as the service could answer it, read as the update check
// reads it, and its notes made into what the update screens show.

#include <string>
#include <string_view>

namespace qv {

struct ManifestFuzzOutcome {
  std::string problem;  // empty when every check held
  bool read = false;    // the body was a manifest
};

// What must hold for any body: reading it either gives a release or fails with a JSON read
// error, nothing else; a release offers itself for the download page on this platform and
// prints and hashes; its notes as shown stay within their limits and are UTF-8 text.
ManifestFuzzOutcome checkReleaseManifest(std::string_view body);

}  // namespace qv
