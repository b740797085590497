#pragma once
// ICU, opened the first time a locale service needs it rather than at start: the first screen
// needs only the language of the user's locale, which English, Russian and the POSIX names give
// without it (languageOf). Its C API, since the C++ one cannot be looked up by name; the
// functions carry ICU's version suffix, as its headers spell them.

#include <unicode/ubrk.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>
#include <unicode/upluralrules.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include "platform/dl/on_demand_functions.h"
#include "platform/intl/intl.h"

namespace qv::intl {

#define QV_ICU_STRING2(x) #x
#define QV_ICU_STRING(x) QV_ICU_STRING2(x)
// The sonames of the ICU the client was built with.
inline constexpr const char* kIcuCommonLibrary = "libicuuc.so." QV_ICU_STRING(U_ICU_VERSION_MAJOR_NUM);
inline constexpr const char* kIcuI18nLibrary = "libicui18n.so." QV_ICU_STRING(U_ICU_VERSION_MAJOR_NUM);

#define QV_ICU_COMMON_FUNCTIONS(X)                                                                            \
  X(u_errorName) X(u_strFromUTF8WithSub) X(u_strToUTF8WithSub) X(uloc_forLanguageTag) X(uloc_canonicalize)   \
  X(uloc_getLanguage) X(uloc_toLanguageTag) X(ubrk_open) X(ubrk_close) X(ubrk_first) X(ubrk_next)             \
  X(u_strToUpper) X(u_strToLower)

#define QV_ICU_I18N_FUNCTIONS(X)                                                                              \
  X(uplrules_openForType) X(uplrules_close) X(uplrules_select) X(udat_open) X(udat_close) X(udat_format)     \
  X(udatpg_open) X(udatpg_close) X(udatpg_getBestPattern)

struct IcuCommonFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_ICU_COMMON_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw IntlError(why); }
};
struct IcuI18nFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_ICU_I18N_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw IntlError(why); }
};

using IcuCommonLibrary = OnDemandFunctions<IcuCommonFunctions>;
using IcuI18nLibrary = OnDemandFunctions<IcuI18nFunctions>;

// The libraries the locale services use.
IcuCommonLibrary& icuCommon();
IcuI18nLibrary& icuI18n();

}  // namespace qv::intl
