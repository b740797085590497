#pragma once
// The bare subscription links of guest mode, as the device keeps them in the keyring entry
// settings::guestLinks: each link with its negative subscription id (-1, -2, … in order of
// addition), and the lowest id ever handed out, so a removed link's id is never reused.
//
// Pure values and functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

struct GuestLink {
  std::int64_t id = 0;  // always negative
  std::string link;
  std::int64_t createdAtMs = 0;
  std::optional<std::int64_t> expiryTimeMs;
  std::optional<std::string> title;

  // Each field replaced only when a value is given.
  GuestLink copyWith(std::optional<std::int64_t> expiryTimeMs, std::optional<std::string> title) const;

  bool operator==(const GuestLink&) const = default;
  std::size_t hash() const;
  // The link is a bearer secret: the text form shows only its host.
  std::string toString() const;

  nlohmann::ordered_json toJson() const;
  // None unless an object with a negative integer "id", a non-empty text "link" and an integer
  // "createdAtMs"; "expiryTimeMs" is kept when it is an integer, "title" when it is non-empty text.
  static std::optional<GuestLink> fromJson(const nlohmann::ordered_json& value);
};

struct GuestLinkStore {
  std::vector<GuestLink> sessions;       // in order of addition
  std::optional<std::int64_t> minIdUsed;  // the lowest id ever handed out

  // Equal when their lowest id in use is the same and they hold equal links in the same order.
  bool operator==(const GuestLinkStore& other) const;
  std::size_t hash() const;
  std::string toString() const;

  // {"sessions": [...], "minIdUsed": lowestGuestId}.
  nlohmann::ordered_json toJson() const;
  // The current form, or the older single-link form {"link", "createdAtMs", "expiryTimeMs"}
  // (read as link -1); none for anything without a valid link.
  static std::optional<GuestLinkStore> fromJson(const nlohmann::ordered_json& value);
};

// The smallest of minIdUsed (0 when none) and every link's id; 0 for an empty store.
std::int64_t lowestGuestId(const GuestLinkStore& store);
// The store with the link appended; minIdUsed the smaller of the link's id and the old lowest.
GuestLinkStore addGuestSession(const GuestLinkStore& store, GuestLink link);

}  // namespace qv

template <>
struct std::hash<qv::GuestLink> {
  std::size_t operator()(const qv::GuestLink& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<qv::GuestLinkStore> {
  std::size_t operator()(const qv::GuestLinkStore& v) const noexcept { return v.hash(); }
};
