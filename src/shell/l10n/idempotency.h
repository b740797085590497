#pragma once
// Idempotency keys for the calls that create purchases, payments, gifts, invites and claims:
// a retry of the same request sends the same key, a changed request gets a new one.

#include <optional>
#include <string>

namespace qv {

// 32 lowercase hexadecimal characters from 16 secure random bytes.
std::string newIdempotencyKey();

// One per screen or flow: the last key and the payload it was made for.
template <class Payload>
struct IdempotencyKeyHolder {
  std::optional<std::string> key;
  std::optional<Payload> payload;
  bool operator==(const IdempotencyKeyHolder&) const = default;
};

template <class Payload>
std::string idempotencyKeyFor(IdempotencyKeyHolder<Payload>& holder, const Payload& payload) {
  if (holder.key && holder.payload && *holder.payload == payload) return *holder.key;
  holder.payload = payload;
  holder.key = newIdempotencyKey();
  return *holder.key;
}

}  // namespace qv
