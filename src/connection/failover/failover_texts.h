#pragma once
// The toast texts of the failover notices, in English and Russian.

#include <string>
#include <string_view>

#include "connection/failover/failover_notice.h"

namespace qv {

class AppL;

struct FailoverTexts {
  std::string_view mainBack;     // {main}
  std::string_view onBackup;     // {main}, {backup}
  std::string_view bothDown;     // {main}, {backup}
  std::string_view switched;     // {from}, {to}
  std::string_view twoDead;
  std::string_view switchBack;   // the action of a switched notice
};

const FailoverTexts& failoverTextsFor(const AppL& texts);
const FailoverTexts& failoverTextsEn();
const FailoverTexts& failoverTextsRu();

// The toast's sentence for the notice.
std::string failoverNoticeText(const FailoverNotice& notice, const FailoverTexts& texts);

}  // namespace qv
