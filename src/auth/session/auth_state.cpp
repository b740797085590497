/*
 * Gives the sign-in state its derived views: a bare kind, a hash and a readable text. Each is
 * worked out from the variant the state currently holds, with nothing cached, and the hash builds
 * on the kind.
 */
#include "auth/session/auth_state.h"

#include <fmt/format.h>

#include <functional>

namespace qv {

const char* toString(AuthKind kind) {
  switch (kind) {
    case AuthKind::signedOut: return "signedOut";
    case AuthKind::failed: return "failed";
    case AuthKind::emailNotVerified: return "emailNotVerified";
    case AuthKind::signedIn: return "signedIn";
    case AuthKind::signingIn: return "signingIn";
    case AuthKind::guest: return "guest";
  }
  // Reached only by a value outside the enumerators.
  return "signedOut";
}

// The variant index can't simply be cast, since the two orders differ: a guest is index 1 in the
// variant but 5 in AuthKind. The visitor has no catch-all overload, so a new variant won't compile
// until it is mapped here.
AuthKind AuthState::kind() const {
  struct Kind {
    AuthKind operator()(const SignedOutAuthState&) const { return AuthKind::signedOut; }
    AuthKind operator()(const GuestAuthState&) const { return AuthKind::guest; }
    AuthKind operator()(const SignedInAuthState&) const { return AuthKind::signedIn; }
    AuthKind operator()(const EmailNotVerifiedAuthState&) const { return AuthKind::emailNotVerified; }
    AuthKind operator()(const FailedAuthState&) const { return AuthKind::failed; }
    AuthKind operator()(const InProgressAuthState&) const { return AuthKind::signingIn; }
  };
  return std::visit(Kind{}, value_);
}

namespace {

// The shifted seed makes the result depend on call order, so the fields must be mixed in one fixed
// order.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::size_t AuthState::hash() const {
  // Starting from the kind lets states without fields, such as signed out and in progress, hash
  // from different values.
  std::size_t seed = std::hash<int>{}(static_cast<int>(kind()));
  if (const auto* g = as<GuestAuthState>()) mix(seed, g->links.hash());
  if (const auto* in = as<SignedInAuthState>()) mix(seed, in->user.hash());
  if (const auto* v = as<EmailNotVerifiedAuthState>()) mix(seed, std::hash<std::string>{}(v->email));
  if (const auto* f = as<FailedAuthState>()) {
    mix(seed, std::hash<std::string>{}(f->message));
    // An absent kind or e-mail still mixes in a fixed value, a different one for each field. Equal
    // states therefore take the same steps and get equal hashes.
    mix(seed, f->kind ? std::hash<int>{}(static_cast<int>(*f->kind)) : 0x51u);
    mix(seed, f->email ? std::hash<std::string>{}(*f->email) : 0x52u);
  }
  return seed;
}

std::string AuthState::toString() const {
  if (const auto* g = as<GuestAuthState>()) return fmt::format("GuestAuthState(links: {})", g->links.toString());
  if (const auto* in = as<SignedInAuthState>()) return fmt::format("SignedInAuthState(user: {})", in->user.toString());
  if (const auto* v = as<EmailNotVerifiedAuthState>()) return fmt::format("EmailNotVerifiedAuthState(email: {})", v->email);
  if (const auto* f = as<FailedAuthState>()) {
    return fmt::format("FailedAuthState(message: {}, kind: {}, email: {})", f->message,
                       f->kind ? qv::toString(*f->kind) : std::string("null"), f->email.value_or("null"));
  }
  if (is<InProgressAuthState>()) return "InProgressAuthState()";
  return "SignedOutAuthState()";
}

}  // namespace qv
