#pragma once
// A shared library the client opens the first time it is needed, not at start: the first
// screens do not use it, and loading it (its relocations, its pages) would delay the first frame
// and stay in memory for nothing. The functions a caller needs are looked up together, so a
// library without one of them fails as a whole, with an error that names what is missing.
//
//   OnDemandLibrary svg("librsvg-2.so.2", {"rsvg_handle_new_from_file", ...});
//   if (svg.open()) reinterpret_cast<NewFromFile>(svg.symbol(0))(path, &error);
//   else appLogWrite("kit", svg.error(), AppLogLevel::warning);

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class OnDemandLibrary {
 public:
  OnDemandLibrary(std::string soname, std::vector<std::string> symbols);
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;
  // Waits for the thread of openInBackground(), if one still runs.
  ~OnDemandLibrary();

  // Opens the library and looks up every symbol, the first time only (from any thread); later
  // calls answer what the first one found. The library stays loaded for the process's life.
  bool open();
  // Starts open() on a thread of its own, for a caller that will need the library soon and has
  // other work for this thread meanwhile: the loading then overlaps that work, and the next
  // open() waits for the thread's answer instead of loading. Later calls do nothing.
  void openInBackground();
  // Why open() failed: the library cannot be loaded, or it lacks a symbol. Empty after success.
  const std::string& error();
  // The address of the i-th symbol given to the constructor; only after open() succeeded.
  void* symbol(std::size_t index) const { return addresses_.at(index); }
  const std::string& soname() const { return soname_; }

 private:
  void load();

  std::string soname_;
  std::vector<std::string> names_;
  std::vector<void*> addresses_;
  std::string error_;
  bool opened_ = false;
  std::once_flag once_;
  std::once_flag openerStarted_;
  std::thread opener_;
};

}  // namespace qv
