#pragma once
// The sign-in state of the whole application: one of six immutable variants.
//
//   const AuthState& auth = container.read(sessionProvider).value();
//   if (const auto* in = auth.as<SignedInAuthState>()) show(in->user);
//   switch (auth.kind()) { ... }          // the kind alone, for redirects and checks

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "locations/guest/guest_link.h"
#include "service/errors/api_error.h"
#include "service/models/auth/user_info.h"

namespace qv {

enum class AuthKind { signedOut, failed, emailNotVerified, signedIn, signingIn, guest };

const char* toString(AuthKind kind);

struct SignedOutAuthState {
  bool operator==(const SignedOutAuthState&) const = default;
};

struct GuestAuthState {
  GuestLinkStore links;
  bool operator==(const GuestAuthState&) const = default;
};

struct SignedInAuthState {
  UserInfo user;
  bool operator==(const SignedInAuthState&) const = default;
};

// A sign-in or registration waiting for the code sent to this address.
struct EmailNotVerifiedAuthState {
  std::string email;
  bool operator==(const EmailNotVerifiedAuthState&) const = default;
};

// The last attempt failed, or the service refused the account (then without an e-mail).
struct FailedAuthState {
  std::string message;
  std::optional<ApiErrorKind> kind;
  std::optional<std::string> email;
  bool operator==(const FailedAuthState&) const = default;
};

struct InProgressAuthState {
  bool operator==(const InProgressAuthState&) const = default;
};

class AuthState {
 public:
  using Variant = std::variant<SignedOutAuthState, GuestAuthState, SignedInAuthState, EmailNotVerifiedAuthState,
                               FailedAuthState, InProgressAuthState>;

  AuthState() = default;
  AuthState(SignedOutAuthState s) : value_(s) {}
  AuthState(GuestAuthState s) : value_(std::move(s)) {}
  AuthState(SignedInAuthState s) : value_(std::move(s)) {}
  AuthState(EmailNotVerifiedAuthState s) : value_(std::move(s)) {}
  AuthState(FailedAuthState s) : value_(std::move(s)) {}
  AuthState(InProgressAuthState s) : value_(s) {}

  AuthKind kind() const;
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  const Variant& variant() const { return value_; }

  bool operator==(const AuthState&) const = default;
  std::size_t hash() const;
  std::string toString() const;

 private:
  Variant value_;
};

}  // namespace qv

template <>
struct std::hash<qv::AuthState> {
  std::size_t operator()(const qv::AuthState& s) const noexcept { return s.hash(); }
};
