/*
 * Hands out one libsoup table, made at the first call, unless a live override has put its own
 * pointer in the shared atomic; nested overrides must end in reverse order.
 */
#include "platform/soup/soup_library.h"

#include <atomic>

namespace qv::soup {

namespace {

std::atomic<SoupLibrary*> replacement{nullptr};

}  // namespace

SoupLibrary& clientSoup() {
  static SoupLibrary library(kSoupLibrary);
  SoupLibrary* other = replacement.load(std::memory_order_acquire);
  return other ? *other : library;
}

SoupLibraryOverride::SoupLibraryOverride(SoupLibrary& library)
    : previous_(replacement.exchange(&library, std::memory_order_acq_rel)) {}

SoupLibraryOverride::~SoupLibraryOverride() { replacement.store(previous_, std::memory_order_release); }

}  // namespace qv::soup
