#pragma once
// The gift code in what the user pasted: the code itself, a link of the account site
// ("…/gift/CODE", a query or fragment after it ignored), the application's own
// "quorvane://gift/CODE", or a bare path "/gift/CODE".
//
//   parseGiftCode("  AB12\n");                              // "AB12"
//   parseGiftCode("https://my.quorvane.com/gift/AB%2F12?x");  // "AB/12"
//   parseGiftCode("https://my.quorvane.com/gift/");           // none

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Each path segment is percent-decoded exactly once, so every code giftLinkFor writes reads
// back unchanged ("%" and "/" in it included); a broken escape gives none.
std::optional<std::string> parseGiftCode(std::string_view pasted);

}  // namespace qv
