#pragma once
// For the engine's display tests: a scratch bundle folder whose lib/libapp.so is the test
// application library, and the folder that library reports into (QV_TEST_APP_DIR).

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine_internal.h"
#include "support/gtk_test.h"

namespace qv::engine::testing {

class TestBundle {
 public:
  explicit TestBundle(bool withApp = true) {
    std::string tmpl = std::string(g_get_tmp_dir()) + "/qv-engine-XXXXXX";
    dir_ = g_mkdtemp(tmpl.data());
    appDir_ = dir_ + "/app";
    g_mkdir_with_parents((dir_ + "/lib").c_str(), 0700);
    g_mkdir_with_parents(appDir_.c_str(), 0700);
    if (withApp) qv::test::runProgram({"cp", QV_TEST_APP_LIBRARY, dir_ + "/lib/libapp.so"});
    g_setenv("QV_TEST_APP_DIR", appDir_.c_str(), TRUE);
  }
  ~TestBundle() {
    g_unsetenv("QV_TEST_APP_DIR");
    qv::test::runProgram({"rm", "-rf", dir_});
  }

  const std::string& dir() const { return dir_; }
  std::string appFile(const char* name) const { return appDir_ + "/" + name; }
  bool has(const char* name) const { return g_file_test(appFile(name).c_str(), G_FILE_TEST_EXISTS); }
  void put(const char* name, const std::string& text = "1\n") const { std::ofstream(appFile(name)) << text; }
  void remove(const char* name) const { g_unlink(appFile(name).c_str()); }
  std::string read(const char* name) const {
    std::ifstream in(appFile(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A view whose project loads this bundle's application with the given arguments.
  QvEngineView* newView(std::vector<std::string> args = {}) const {
    QvEngineProject* project = qv_engine_project_new();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    qv_engine_project_set_entry_point_arguments(project, argv.data());
    qv_engine_project_set_bundle_dir(project, dir_.c_str());
    QvEngineView* view = qv_engine_view_new(project);
    g_object_unref(project);
    return view;
  }

 private:
  std::string dir_;
  std::string appDir_;
};

// The application's side of a view's channels.
inline BinaryMessenger& appSide(QvEngineView* view) { return *appHostOf(qv_engine_view_get_engine(view)).messenger; }

// Calls a method from the application's side and waits for the answer.
inline MethodResponse callFromApp(QvEngineView* view, const char* channel, const std::string& method,
                                  ChannelValue args = {}) {
  std::optional<MethodResponse> got;
  MethodChannel(appSide(view), channel).invokeMethod(method, std::move(args), [&](const MethodResponse& r) {
    got = r;
  });
  if (!qv::test::pumpUntil([&] { return got.has_value(); })) return MethodResponse::error("test_timeout");
  return *got;
}

inline ChannelValue map(std::initializer_list<std::pair<const char*, ChannelValue>> entries) {
  ChannelMap m;
  for (const auto& [k, v] : entries) m[ChannelValue(k)] = v;
  return ChannelValue(std::move(m));
}

}  // namespace qv::engine::testing
