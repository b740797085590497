// An application library for the launcher's tests. It reports through files in the folder
// named by QV_TEST_APP_DIR and is steered by files the test puts there:
//   entries          one line per call of the entry: the arguments separated by tabs
//   hold             while it exists, the root is not given to the view (no first frame)
//   painted          written when the root content is first painted
//   clipboard-method when present at entry, that method is called on the clipboard channel
//                    and the answer written to clipboard-answer (and the bytes to clipboard.png)
//   hide             when it appears, the window is hidden and hidden is written
//   launch-urls      when present at entry, each line is opened through the URL channel and
//                    the answers written, one a line, to launch-answers
//   throw-at-entry   when present, the entry throws after writing entries
//   take-links       when present at entry, the pending application links are taken and
//                    written, one a line, to links
//   hear-links       when present at entry, each link the host calls "onLink" with later is
//                    appended, one a line, to heard-links
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>

#include "engine/engine.h"

namespace {

using namespace qv::engine;

std::string dir() {
  const char* d = std::getenv("QV_TEST_APP_DIR");
  return d ? d : "";
}

std::string path(const char* name) { return dir() + "/" + name; }
bool exists(const char* name) { return g_file_test(path(name).c_str(), G_FILE_TEST_EXISTS); }

void writeFile(const char* name, const std::string& text, bool append = false) {
  // Written under a temporary name and moved, so the test never reads half a file.
  const std::string final = path(name);
  const std::string tmp = final + ".tmp";
  std::string old;
  if (append) {
    std::ifstream in(final);
    std::stringstream s;
    s << in.rdbuf();
    old = s.str();
  }
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << old << text;
  }
  std::rename(tmp.c_str(), final.c_str());
}

gboolean drawRoot(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_paint(cr);
  if (!exists("painted")) writeFile("painted", "1\n");
  return FALSE;
}

GtkWidget* makeRoot() {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  g_signal_connect(area, "draw", G_CALLBACK(drawRoot), nullptr);
  return area;
}

void askClipboard(AppHost* host) {
  std::ifstream in(path("clipboard-method"));
  std::string method;
  std::getline(in, method);
  MethodChannel(*host->messenger, kClipboardChannel)
      .invokeMethod(method, ChannelValue(), [](const MethodResponse& response) {
        std::string answer;
        switch (response.kind) {
          case MethodResponse::Kind::notImplemented: answer = "notImplemented"; break;
          case MethodResponse::Kind::error:
            answer = "error " + response.errorCode + " " + response.errorMessage.value_or("");
            break;
          case MethodResponse::Kind::success:
            if (const auto* bytes = response.result.getIf<ChannelBytes>()) {
              writeFile("clipboard.png", std::string(bytes->begin(), bytes->end()));
              answer = "success bytes " + std::to_string(bytes->size());
            } else {
              answer = "success " + response.result.toString();
            }
            break;
        }
        writeFile("clipboard-answer", answer + "\n");
      });
}

void openUrls(AppHost* host) {
  std::ifstream in(path("launch-urls"));
  auto urls = std::make_shared<std::vector<std::string>>();
  for (std::string line; std::getline(in, line);) urls->push_back(line);
  auto answers = std::make_shared<std::vector<std::string>>(urls->size());
  auto left = std::make_shared<std::size_t>(urls->size());
  for (std::size_t i = 0; i < urls->size(); ++i) {
    ChannelMap args{{ChannelValue("url"), ChannelValue((*urls)[i])}};
    MethodChannel(*host->messenger, kUrlLauncherChannel)
        .invokeMethod("launch", ChannelValue(args), [=](const MethodResponse& response) {
          (*answers)[i] = response.toString();
          if (--*left > 0) return;
          std::string text;
          for (const auto& a : *answers) text += a + "\n";
          writeFile("launch-answers", text);
        });
  }
}

void takeLinks(AppHost* host) {
  MethodChannel(*host->messenger, kAppLinksChannel)
      .invokeMethod("takePendingLinks", ChannelValue(), [](const MethodResponse& response) {
        std::string text;
        if (const auto* list = response.result.getIf<ChannelList>()) {
          for (const auto& link : *list) text += link.as<std::string>() + "\n";
        } else {
          text = response.toString() + "\n";
        }
        writeFile("links", text);
      });
}

void hearLinks(AppHost* host) {
  // Kept with the view, whose messenger it listens on.
  auto* channel = new MethodChannel(*host->messenger, kAppLinksChannel);
  channel->setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    const auto* link = call.arguments.getIf<std::string>();
    if (call.method != "onLink" || link == nullptr) return result.notImplemented();
    writeFile("heard-links", *link + "\n", true);
    result.success();
  });
  g_object_set_data_full(G_OBJECT(host->view), "qv-test-app-links", channel,
                         [](gpointer data) { delete static_cast<MethodChannel*>(data); });
}

gboolean poll(gpointer data) {
  auto* host = static_cast<AppHost*>(data);
  if (exists("hide")) {
    g_unlink(path("hide").c_str());
    gtk_widget_hide(gtk_widget_get_toplevel(host->view));
    writeFile("hidden", "1\n");
  }
  return G_SOURCE_CONTINUE;
}

struct Sources {
  guint poll;
  guint hold;
};

gboolean waitForRelease(gpointer data) {
  auto* host = static_cast<AppHost*>(data);
  if (exists("hold")) return G_SOURCE_CONTINUE;
  setRootWidget(*host, makeRoot());
  static_cast<Sources*>(g_object_get_data(G_OBJECT(host->view), "qv-test-app-sources"))->hold = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" void quorvane_app_main(AppHost* host) {
  if (dir().empty()) {
    setRootWidget(*host, makeRoot());
    return;
  }
  std::string line;
  for (std::size_t i = 0; i < host->arguments.size(); ++i) line += (i ? "\t" : "") + host->arguments[i];
  writeFile("entries", line + "\n", true);
  if (exists("throw-at-entry")) throw std::runtime_error("test entry gives up");
  if (exists("clipboard-method")) askClipboard(host);
  if (exists("launch-urls")) openUrls(host);
  if (exists("take-links")) takeLinks(host);
  if (exists("hear-links")) hearLinks(host);
  // The host lives as long as the view: its timers stop when the view is destroyed.
  auto* sources = new Sources{g_timeout_add(10, poll, host), 0};
  if (exists("hold")) sources->hold = g_timeout_add(10, waitForRelease, host);
  g_object_set_data(G_OBJECT(host->view), "qv-test-app-sources", sources);
  g_signal_connect(host->view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Sources*>(data);
                     if (s->poll) g_source_remove(s->poll);
                     if (s->hold) g_source_remove(s->hold);
                     delete s;
                   }),
                   sources);
  if (!sources->hold) setRootWidget(*host, makeRoot());
}
