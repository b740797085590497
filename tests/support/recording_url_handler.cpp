/*
 * Builds a throwaway folder holding a shell script, a desktop entry and a mimeapps.list, then
 * points the XDG variables at it so that GIO resolves the given schemes to that script. The script
 * runs in another process, so the record file is the only channel back: each launch appends one
 * line, and the readers open the file afresh each time. The variables must be set before GLib
 * first reads its user folders.
 */
#include "support/recording_url_handler.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qv::test {

namespace {
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
}  // namespace

RecordingUrlHandler& RecordingUrlHandler::installAtStart(const std::vector<std::string>& schemes) {
  // The static local runs the constructor once and removes the folder when statics are destroyed
  // at exit.
  static std::unique_ptr<RecordingUrlHandler> handler(new RecordingUrlHandler(schemes));
  return *handler;
}

RecordingUrlHandler::RecordingUrlHandler(const std::vector<std::string>& schemes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-url-handler-XXXXXX").string();
  // mkdtemp rewrites the X characters in place, so pattern then holds the real folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("RecordingUrlHandler: no temporary folder");
  root_ = pattern;
  recordFile_ = root_ + "/received.txt";
  const std::filesystem::path data = root_ + "/data";
  const std::filesystem::path config = root_ + "/config";
  const std::string program = root_ + "/record-url";
  writeText(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + recordFile_ + "'\n");
  chmod(program.c_str(), 0755);
  std::string mimeTypes;
  std::string defaults = "[Default Applications]\n";
  for (const auto& scheme : schemes) {
    // A content type ("text/plain", "inode/directory") makes it the default for such files.
    const std::string type = scheme.find('/') != std::string::npos ? scheme : "x-scheme-handler/" + scheme;
    // For {"https", "text/plain"} the list becomes "x-scheme-handler/https;text/plain;".
    mimeTypes += type + ";";
    defaults += type + "=qv-recording-url-handler.desktop\n";
  }
  writeText(data / "applications/qv-recording-url-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Recording URL handler\nExec=" + program +
                " %u\nNoDisplay=true\nMimeType=" + mimeTypes + "\n");
  writeText(config / "mimeapps.list", defaults);
  writeText(recordFile_, "");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // GLib keeps the folders it first reads: read them now, before a fixture points
  // XDG_DATA_HOME elsewhere for its own files.
  g_get_user_data_dir();
  g_get_user_config_dir();
}

RecordingUrlHandler::~RecordingUrlHandler() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> RecordingUrlHandler::received() const {
  std::ifstream in(recordFile_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool RecordingUrlHandler::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before the deadline, so a count of 0 succeeds at once even with a zero
  // timeout.
  while (received().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void RecordingUrlHandler::clear() const { writeText(recordFile_, ""); }

}  // namespace qv::test
