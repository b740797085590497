/*
 * Each error fixes its text at construction in two forms: what() puts the type name in front, and
 * message() gives the bare text.
 */
#pragma once
// Why a configuration could not be built. The connection controller maps these to its error
// codes; the message goes to the log.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

class CoreConfigError : public std::runtime_error {
 public:
  explicit CoreConfigError(std::string message) : CoreConfigError("CoreConfigError", std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 protected:
  // The base is built before message_, so what() gets its copy of the text before the move takes
  // it. A LocationPickError made with "no server" has the what() text "LocationPickError: no
  // server".
  CoreConfigError(std::string_view typeName, std::string message)
      : std::runtime_error(std::string(typeName) + ": " + message), message_(std::move(message)) {}

 private:
  std::string message_;
};

enum class UnusablePick { gone, panelNotice, addressUnresolved };
std::string_view toString(UnusablePick kind);

class LocationPickError : public CoreConfigError {
 public:
  explicit LocationPickError(std::string message, std::optional<UnusablePick> kind = std::nullopt)
      : CoreConfigError("LocationPickError", std::move(message)), kind_(kind) {}
  // Empty when the thrower named no kind, so check it before using the value.
  std::optional<UnusablePick> kind() const noexcept { return kind_; }

 private:
  std::optional<UnusablePick> kind_;
};

class UnsupportedServerError : public CoreConfigError {
 public:
  explicit UnsupportedServerError(std::string message) : CoreConfigError("UnsupportedServerError", std::move(message)) {}
};

}  // namespace qv
