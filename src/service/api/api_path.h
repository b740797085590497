#pragma once
// Paths of the service API that carry an id from an answer or an event. Such an id is the
// service's text, not ours: it goes into the path as one percent-encoded segment, so that a
// "/", "?" or "#" in it cannot reach another endpoint, add a query or cut the path short.
//
//   auto path = apiItemPath("/api/support/chat/messages", messageId, "/rating");
//   if (!path) throw ApiClientException("Invalid message id", 0);   // nothing is sent

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The id as one path segment; none for an id that cannot be one ("", "." and "..").
std::optional<std::string> apiPathSegment(std::string_view id);

// `base` + "/" + the id's segment + `tail`; none when the id cannot be a segment.
std::optional<std::string> apiItemPath(std::string_view base, std::string_view id, std::string_view tail = {});

}  // namespace qv
