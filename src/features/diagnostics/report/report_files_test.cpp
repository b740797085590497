// The report file's name, its owner-only folder and the copy into Downloads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "features/diagnostics/report/report_files.h"
#include "platform/files/files.h"

namespace qv {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Builds the instant from calendar fields read as UTC, since sys_days counts days from the Unix
// epoch with no time zone. The last argument is the whole fraction of the second in microseconds,
// so 589123 means 589 ms and 123 µs.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int micro) {
  const sys_days date = year{y} / month{m} / day{d};
  return system_clock::time_point(date) + hours(h) + minutes(min) + seconds(s) + microseconds(micro);
}

TEST(ReportFileTest, TheNameCarriesTheUtcTimeWithDashes) {
  struct Case {
    system_clock::time_point at;
    std::string name;
  };
  // The fraction is the varying part: 589000 has nothing below the millisecond and prints three
  // digits, 7 µs prints six as 000007, and a zero fraction still prints 000.
  for (const Case& c : std::vector<Case>{
           {utc(2025, 3, 14, 9, 26, 53, 589123), "quorvane-diag-2025-03-14T09-26-53-589123Z.log"},
           {utc(2025, 3, 14, 9, 26, 53, 589000), "quorvane-diag-2025-03-14T09-26-53-589Z.log"},
           {utc(2024, 12, 31, 23, 59, 59, 0), "quorvane-diag-2024-12-31T23-59-59-000Z.log"},
           {utc(2026, 1, 2, 3, 4, 5, 7), "quorvane-diag-2026-01-02T03-04-05-000007Z.log"},
       }) {
    EXPECT_EQ(diagnosticsFileName(c.at), c.name);
  }
}

TEST(ReportFileTest, TheFileLiesAloneInAnOwnerOnlyFolderThatGoesWithIt) {
  files::TempDir root("qv-bug-report-");
  const auto at = utc(2025, 3, 14, 9, 26, 53, 589123);
  const fs::path file = writeDiagnosticsFile("report text\n", root.path(), at);
  EXPECT_EQ(file.filename(), "quorvane-diag-2025-03-14T09-26-53-589123Z.log");
  EXPECT_TRUE(file.parent_path().filename().string().starts_with("quorvane-diag-"));
  EXPECT_EQ(file.parent_path().parent_path(), root.path());
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: full access for the
  // owner, none for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(files::readFile(file), "report text\n");
  EXPECT_EQ(files::tryListNames(file.parent_path())->size(), 1u);

  // Into Downloads under the same name; without a usable folder the file itself is the report.
  const fs::path downloads = root.path() / "Downloads";
  fs::create_directory(downloads);
  const fs::path copy = copyToDownloads(file, downloads);
  EXPECT_EQ(copy, downloads / file.filename());
  EXPECT_EQ(files::readFile(copy), "report text\n");
  EXPECT_EQ(copyToDownloads(file, std::nullopt), file);
  // This folder was not created, so the copy fails and the source path comes back instead of an
  // exception.
  EXPECT_EQ(copyToDownloads(file, root.path() / "missing"), file);

  // The copy has to exist before this call, because the source and its folder are gone afterwards.
  deleteDiagnosticsFile(file);
  EXPECT_FALSE(fs::exists(file.parent_path()));
  // A file outside a report folder goes alone.
  deleteDiagnosticsFile(copy);
  EXPECT_FALSE(fs::exists(copy));
  // Downloads is empty by now but does not carry the report folder's prefix, so it stays.
  EXPECT_TRUE(fs::exists(downloads));
  // Writing where no folder can be made fails.
  EXPECT_ANY_THROW(writeDiagnosticsFile("x", root.path() / "nowhere", at));
}

}  // namespace
}  // namespace qv
