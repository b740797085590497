/*
 * Builds a fixed 200 reply for a path under the uploads prefix, registers it on the service and
 * returns the full path for the test to request. No state is kept here beyond the service
 * reference.
 */
#include "support/fake_service/fake_uploads.h"

namespace qv::test {

std::string FakeUploads::serve(std::string_view relative, std::string bytes, std::string contentType,
                               std::optional<int> maxAgeSeconds) {
  const std::string path = std::string(kPrefix) + std::string(relative);
  Reply reply;
  reply.status = 200;
  reply.body = std::move(bytes);
  reply.contentType = std::move(contentType);
  // Without a value the header is left out altogether, while 0 still sends "max-age=0".
  if (maxAgeSeconds) reply.headers.emplace_back("cache-control", "max-age=" + std::to_string(*maxAgeSeconds));
  service_.on("GET", path, std::move(reply));
  return path;
}

std::string FakeUploads::serveEmpty(std::string_view relative) {
  const std::string path = std::string(kPrefix) + std::string(relative);
  Reply reply;
  reply.status = 200;
  service_.on("GET", path, std::move(reply));
  return path;
}

std::string FakeUploads::serveLarge(std::string_view relative, std::size_t size) {
  const std::string path = std::string(kPrefix) + std::string(relative);
  Reply reply;
  reply.status = 200;
  reply.body = std::string(size, '\0');
  reply.contentType = "application/octet-stream";
  // Pieces of 65,536 bytes: a size of 60,000,000 goes out as 916 chunks, the last one shorter. The
  // whole body is held in memory first.
  reply.chunkSize = 64 * 1024;
  service_.on("GET", path, std::move(reply));
  return path;
}

// The folder is given without "/uploads/" because serve puts that prefix in front.
std::string FakeUploads::serveSupportPhoto(std::string_view uuid, std::string webp, std::optional<int> maxAgeSeconds) {
  return serve("support_profiles/" + std::string(uuid) + ".webp", std::move(webp), "image/webp", maxAgeSeconds);
}

}  // namespace qv::test
