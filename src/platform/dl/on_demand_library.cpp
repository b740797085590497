/*
 * Opens a shared library once and resolves a fixed list of names to addresses, all or none.
 * Callers and the background thread both go through open(), where once_ lets one thread run load()
 * while the others wait, so the results can be read afterwards without a lock.
 */
#include "platform/dl/on_demand_library.h"

#include <dlfcn.h>

#include <utility>

namespace qv {

OnDemandLibrary::OnDemandLibrary(std::string soname, std::vector<std::string> symbols)
    : soname_(std::move(soname)), names_(std::move(symbols)) {}

OnDemandLibrary::~OnDemandLibrary() {
  // The thread works on this object's members, and destroying a std::thread that is still joinable
  // would terminate the process.
  if (opener_.joinable()) opener_.join();
}

void OnDemandLibrary::openInBackground() {
  std::call_once(openerStarted_, [this] { opener_ = std::thread([this] { open(); }); });
}

bool OnDemandLibrary::open() {
  std::call_once(once_, [this] { load(); });
  return opened_;
}

const std::string& OnDemandLibrary::error() {
  open();
  return error_;
}

void OnDemandLibrary::load() {
  // Clears any older error, so the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error_ = "cannot open " + soname_ + ": " + (why ? why : "unknown error");
    return;
  }
  std::vector<void*> found;
  found.reserve(names_.size());
  for (const auto& name : names_) {
    dlerror();
    void* address = dlsym(handle, name.c_str());
    if (!address) {
      error_ = soname_ + " has no " + name;
      dlclose(handle);
      return;
    }
    found.push_back(address);
  }
  // Stored after the last name resolved, so a failure leaves no partial list behind.
  addresses_ = std::move(found);
  opened_ = true;
}

}  // namespace qv
