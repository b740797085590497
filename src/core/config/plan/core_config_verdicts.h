#pragma once
// The core's own verdict on a test document: its exit status and output read as loaded,
// refused (naming the outbound), crashed or inconclusive. Only the core can judge some
// location settings (the free-form XHTTP extra), so it is asked before they reach a session.
#include "locations/model/location_entry.h"
#include "platform/json/data_class.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

enum class VouchRunKind { loaded, refused, crashed, inconclusive };
std::string_view toString(VouchRunKind kind);

struct VouchTestResult {
  VouchRunKind kind = VouchRunKind::inconclusive;
  std::string tag;     // the refused outbound, for `refused`
  std::string reason;  // empty for `loaded` and `crashed`
  bool operator==(const VouchTestResult&) const = default;
  std::size_t hash() const { return hashFields<VouchTestResult>(static_cast<int>(kind), tag, reason); }
  std::string toString() const {
    return DataString("VouchTestResult").field("kind", qv::toString(kind)).field("tag", tag).field("reason", reason).str();
  }
};

// Quoted names that may stay in a shortened refusal; every other quoted text (hosts, ids)
// becomes "…".
const std::set<std::string>& keptQuotedKeys();

using VouchPair = std::pair<LocationEntry, std::string>;  // entry, outbound tag "vouch-<n>"
nlohmann::ordered_json buildVouchConfig(const std::vector<VouchPair>& pairs);
std::string vouchConfigJson(const std::vector<VouchPair>& pairs);

inline constexpr std::size_t kTestOutputLimit = 65536;
// Appends while the buffer holds fewer than 65,536 characters; later chunks are dropped.
void captureTestOutput(std::string& buffer, std::string_view chunk);

VouchTestResult readConfigTestResult(int exitCode, std::string_view output);
std::string summarizeCoreRefusal(std::string_view text);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::VouchTestResult);
