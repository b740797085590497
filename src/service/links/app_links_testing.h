#pragma once
// Test-only: the desktop's side of the incoming links, scripted: the launch link a test sets
// and the later links it opens.

#include <optional>
#include <string>

#include "service/links/incoming_links.h"

namespace qv::test {

class ScriptedAppLinks final : public AppLinksSource {
 public:
  std::optional<std::string> launch;
  async::StreamController<AppLink> later = async::StreamController<AppLink>::broadcast();

  async::Future<std::optional<std::string>> initialLink() override { return async::makeReady(launch); }
  async::Stream<AppLink> links() override { return later.stream(); }
  // A link that does not read as one is a mistake of the test.
  void open(const std::string& text) { later.add(parseAppLink(text).value()); }
};

}  // namespace qv::test
