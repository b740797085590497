#pragma once
// What the core's own words say about why it failed: the ordered phrase table and the
// patterns of the system error texts it may quote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/data_class.h"
#include "platform/regex/regex.h"

namespace qv {

enum class CoreFailureKind { portTaken, wintun, accessDenied, notPermitted, permissionDenied, bundledFileMissing, configRejected };

std::string_view toString(CoreFailureKind kind);

struct CoreFailurePhrase {
  std::vector<std::string> phrases;  // lower case
  CoreFailureKind kind = CoreFailureKind::portTaken;
  std::string explanation;
  std::optional<int> windowsCode;
  bool operator==(const CoreFailurePhrase&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The rows in the order they are tried.
const std::vector<CoreFailurePhrase>& coreFailurePhrases();

// Case-insensitive pattern for a system error number as the core may quote it: the known
// English and Russian texts (the system's own texts are looked up only where that system
// runs, which is not here), and "winapi error #<code>". Built once per code.
const regex::Regex& windowsErrorPattern(int code);

// The first row matched by any line, lines in order and rows in order for each line.
const CoreFailurePhrase* matchCoreFailurePhrase(const std::vector<std::string>& lines);
std::optional<CoreFailureKind> coreFailureKindOf(const std::vector<std::string>& lines);
std::optional<std::string> coreFailureExplanation(const std::vector<std::string>& lines);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::CoreFailurePhrase);
