#pragma once
// Why the core program could not be started, as a code for the user and a text for the log.

#include <filesystem>
#include <functional>
#include <string>

#include "connection/errors/vpn_error_code.h"
#include "platform/json/data_class.h"
#include "platform/process/process.h"

namespace qv {

struct CoreStartFailure {
  VpnErrorCode code = VpnErrorCode::connectFailed;
  std::string text;  // for the log only
  bool operator==(const CoreStartFailure&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// Answers whether the core program is gated by the package's core group for this process.
using CoreGroupGate = std::function<bool(const std::filesystem::path& corePath)>;

// `errorNumber` and `message` are those of the failed start. The group gate is asked only for
// a permission refusal.
CoreStartFailure classifyExecFailure(int errorNumber, const std::string& message, const std::filesystem::path& corePath,
                                     const CoreGroupGate& isBlockedByCoreGroup);
CoreStartFailure classifyExecFailure(const process::SpawnError& error, const std::filesystem::path& corePath,
                                     const CoreGroupGate& isBlockedByCoreGroup);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::CoreStartFailure);
