/*
 * Makes idempotency keys by hex-encoding fresh random bytes, without keeping state.
 */
#include "shell/l10n/idempotency.h"

#include "platform/crypto/crypto.h"

namespace qv {

std::string newIdempotencyKey() { return crypto::hexEncode(crypto::randomBytes(16)); }

}  // namespace qv
