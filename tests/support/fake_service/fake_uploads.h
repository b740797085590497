#pragma once
// The service's uploaded files on the fake service: "/uploads/…" paths that answer with the
// bytes a test gives them (attachments, their thumbnails, profile photos), an empty body, or
// a long body sent in chunks without a length, as a file past every cap arrives.
//
//   test::FakeUploads uploads(service);
//   const auto full = uploads.serve("support/7/full.png", pngBytes, "image/png");
//   const auto photo = uploads.serveSupportPhoto("0f8fad5b-d9cb-469f-a165-70867728950e", webp, 3600);
//   uploads.serveLarge("support/7/huge.bin", 60'000'000);
//   EXPECT_EQ(service.countOf(full), 1u);

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeUploads {
 public:
  static constexpr std::string_view kPrefix = "/uploads/";
  static constexpr std::string_view kSupportProfilesPrefix = "/uploads/support_profiles/";

  explicit FakeUploads(FakeService& service) : service_(service) {}

  // Serves the bytes at "/uploads/" + `relative`; with `maxAgeSeconds`, the answer may be kept
  // that long ("cache-control: max-age=…"). Gives the path.
  std::string serve(std::string_view relative, std::string bytes, std::string contentType,
                    std::optional<int> maxAgeSeconds = std::nullopt);
  // An answer of 200 without a body.
  std::string serveEmpty(std::string_view relative);
  // `size` bytes of zeros in 64 KB chunks, no content-length.
  std::string serveLarge(std::string_view relative, std::size_t size);
  // A support profile photo at "/uploads/support_profiles/<uuid>.webp".
  std::string serveSupportPhoto(std::string_view uuid, std::string webp, std::optional<int> maxAgeSeconds = std::nullopt);

 private:
  FakeService& service_;
};

}  // namespace qv::test
