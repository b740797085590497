#include "platform/soup/soup_library.h"

#include <atomic>

namespace qv::soup {

namespace {

std::atomic<SoupLibrary*> replacement{nullptr};

}  // namespace

SoupLibrary::SoupLibrary(const char* soname)
    : library_(soname, {
#define QV_SOUP_NAME(name) #name,
                           QV_SOUP_FUNCTIONS(QV_SOUP_NAME)
#undef QV_SOUP_NAME
                       }) {
}

bool SoupLibrary::open() { return library_.open(); }

const std::string& SoupLibrary::error() { return library_.error(); }

const SoupFunctions& SoupLibrary::functions() {
  if (!library_.open()) throw SoupUnavailable(library_.error());
  std::call_once(bound_, [this] {
    std::size_t index = 0;
#define QV_SOUP_BIND(name) functions_.name = reinterpret_cast<decltype(&::name)>(library_.symbol(index++));
    QV_SOUP_FUNCTIONS(QV_SOUP_BIND)
#undef QV_SOUP_BIND
  });
  return functions_;
}

SoupLibrary& clientSoup() {
  static SoupLibrary library(kSoupLibrary);
  SoupLibrary* other = replacement.load(std::memory_order_acquire);
  return other ? *other : library;
}

SoupLibraryOverride::SoupLibraryOverride(SoupLibrary& library)
    : previous_(replacement.exchange(&library, std::memory_order_acq_rel)) {}

SoupLibraryOverride::~SoupLibraryOverride() { replacement.store(previous_, std::memory_order_release); }

}  // namespace qv::soup
