#pragma once
// The real X clipboard of a test's own display, seeded and read by xclip as another program
// would. Use them on a PrivateDisplay: the clipboard belongs to the X server, so a test on
// the shared display would see (and change) what other tests copy.
//
//   test::PrivateDisplay display;
//   ASSERT_TRUE(test::seedXClipboard(display.name(), "Your code: 123456"));
//   ... the code under test reads it ...
//   EXPECT_EQ(test::readXClipboard(display.name()), "copied value");

#include <chrono>
#include <optional>
#include <string>

namespace qv::test {

// Makes xclip the owner of the CLIPBOARD selection with the text; it serves it in the
// background until another client takes the selection or the server goes.
bool seedXClipboard(const std::string& display, const std::string& text);

// Makes xclip the owner of the CLIPBOARD selection with the bytes of `file` as the target
// `type` ("image/jpeg"), as an image viewer's copy offers it.
bool seedXClipboardFile(const std::string& display, const std::string& type, const std::string& file);

// The CLIPBOARD text as xclip reads it, or none when it holds none. The main loop runs while
// xclip waits, so a selection this process owns answers.
std::optional<std::string> readXClipboard(const std::string& display,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                          const std::string& target = "");

}  // namespace qv::test
