#pragma once
// The bug report row's and toasts' texts in English and Russian.

#include <string_view>

namespace Gtk {
class Widget;
}

namespace qv {

struct BugReportTexts {
  std::string_view title, subtitle;
  std::string_view collecting;
  std::string_view savedPrefix, savedSuffix;
  std::string_view failedPrefix;
};

const BugReportTexts& bugReportTextsEn();
const BugReportTexts& bugReportTextsRu();
const BugReportTexts& bugReportTexts(const Gtk::Widget& widget);

}  // namespace qv
