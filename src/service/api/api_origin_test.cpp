#include "service/api/api_origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

TEST(ResolveUploadsUrl, UploadsPathsComeFromTheApiAndOtherHostsAreRefused) {
  const std::string base = "https://api.quorvane.test";
  struct Case {
    std::string text;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"", std::nullopt},
      // An uploads path is read from the API, whichever host the text names.
      {"/uploads/support/a.png", "https://api.quorvane.test/uploads/support/a.png"},
      {"/uploads/support/a.png?w=240", "https://api.quorvane.test/uploads/support/a.png?w=240"},
      {"/uploads/a.png#frag", "https://api.quorvane.test/uploads/a.png"},
      {"https://cdn.example.com/uploads/b.jpg?v=2", "https://api.quorvane.test/uploads/b.jpg?v=2"},
      {"http://user:pw@evil.example:8080/uploads/c.heic", "https://api.quorvane.test/uploads/c.heic"},
      // Other absolute URLs only on the API's own origin.
      {"https://api.quorvane.test/files/d.pdf", "https://api.quorvane.test/files/d.pdf"},
      {"https://API.quorvane.test:443/files/d.pdf", "https://API.quorvane.test:443/files/d.pdf"},
      {"https://api.quorvane.test:8443/files/d.pdf", std::nullopt},
      {"http://api.quorvane.test/files/d.pdf", std::nullopt},
      {"https://user@api.quorvane.test/files/d.pdf", std::nullopt},
      {"https://other.example/files/d.pdf", std::nullopt},
      {"ftp://api.quorvane.test/files/d.pdf", std::nullopt},
      // Relative paths are joined to the base.
      {"files/e.txt", "https://api.quorvane.test/files/e.txt"},
      {"/files/e.txt", "https://api.quorvane.test/files/e.txt"},
      {"uploads/f.png", "https://api.quorvane.test/uploads/f.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveUploadsUrl(c.text, base), c.resolved) << c.text;
  }
  // A base given with its trailing slash joins the same way.
  EXPECT_EQ(resolveUploadsUrl("/uploads/a.png", base + "/"), "https://api.quorvane.test/uploads/a.png");
}

TEST(ResolveUploadsUrl, HttpIsKeptOnlyForALocalDevelopmentApi) {
  EXPECT_EQ(resolveUploadsUrl("http://127.0.0.1:8080/files/a.txt", "http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/files/a.txt");
  EXPECT_EQ(resolveUploadsUrl("http://api.example:8080/files/a.txt", "http://api.example:8080"), std::nullopt);
}

}  // namespace
}  // namespace qv
