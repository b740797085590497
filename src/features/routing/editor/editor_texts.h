#pragma once
// The texts of the category editor, its rule input and its location sheet, in the two
// interface languages. Texts built around a value are a prefix and a suffix around it.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct RuleInputTexts {
  std::string_view add, remove;
  std::string_view noDomains;
  std::string_view xrayPrefixBefore, xrayPrefixAfter;
  std::string_view badAddress;
  std::string_view unknownGeositeBefore, unknownGeoipBefore, unknownTagAfter;
  std::string_view useBefore, useAfter;
  std::string_view advanced, advancedExplanation, keywordChip;
  std::string_view showAllBefore, showAllAfter, collapse;
  std::string_view keywordTag;
  std::string_view pasteTitle, pasteHint, pasteCancel, pasteImport;
};

struct CategoryLocationTexts {
  std::string_view entryExplanation;
  std::string_view mainLocation;
  std::string_view forThisCategory, sameAsEverythingElse, sameAsEverythingElseBefore;
  std::string_view missingBefore, missingAfter;
  std::string_view fellBackBefore, fellBackAfter;
  std::string_view sheetTitle, sheetExplanation;
  std::string_view notLoaded;
  std::string_view pinned;
};

struct CategoryEditorTexts {
  std::string_view titleNew, title;
  std::string_view back;
  std::string_view nameHint;
  std::string_view defaultName;
  std::string_view fromASet;
  std::string_view actionCaption;
  std::string_view vpnChangesNothing;
  std::string_view locationCaption;
  std::string_view apps, addApps;
  std::string_view domains, domainsDescriptionBefore, domainsDescriptionMiddle, domainsDescriptionAfter;
  std::string_view deleteCategory;
  std::string_view deleteBefore, deleteAfter, deleteConfirm;
  std::string_view androidCantBlock;
};

extern const Bilingual<RuleInputTexts> ruleInputTexts;
extern const Bilingual<CategoryLocationTexts> categoryLocationTexts;
extern const Bilingual<CategoryEditorTexts> categoryEditorTexts;

// The example domain of the hints and explanations, and a subdomain of it.
inline constexpr std::string_view kExampleDomain = "example.com";
inline constexpr std::string_view kExampleSubdomain = "mail.example.com";

}  // namespace qv
