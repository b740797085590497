#pragma once
// Turns a route's extra into JSON and back, so what a page receives is a value that survives
// being stored with the router's state (and not a pointer into some caller's objects).

#include <any>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace qv::router {

class RouteExtraCodec {
 public:
  virtual ~RouteExtraCodec() = default;
  // None when the codec does not know the extra's type.
  virtual std::optional<nlohmann::json> encode(const std::any& extra) const = 0;
  virtual std::any decode(const nlohmann::json& encoded) const = 0;
};

// Texts, booleans, integers, doubles, JSON values and "nothing"; an application codec adds its
// own types and hands the rest to this one.
class BasicExtraCodec : public RouteExtraCodec {
 public:
  std::optional<nlohmann::json> encode(const std::any& extra) const override;
  std::any decode(const nlohmann::json& encoded) const override;
};

}  // namespace qv::router
