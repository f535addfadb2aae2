// Whether dpkg installed the program: read from a database folder made by the test, laid out the
// way dpkg keeps /var/lib/dpkg/info.

#include "platform/linux/dpkg_database.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tallyhawk::platform {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(DpkgDatabase, OnlyTheProgramsOwnPackageListingTheExactFileCounts) {
  const std::string exe = "/usr/bin/tallyhawk-uploader";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lists;  // file name, content
    bool owned;
  };
  for (const Case& c : {
           Case{"installed", {{"tallyhawk-uploader.list", "/.\n/usr\n/usr/bin\n" + exe + "\n/usr/share\n"}}, true},
           Case{"installed for one of several architectures", {{"tallyhawk-uploader:amd64.list", exe + "\n"}}, true},
           Case{"no database entry", {}, false},
           Case{"another package owns the file", {{"tallyhawk-uploader-extras.list", exe + "\n"},
                                                  {"other.list", exe + "\n"}}, false},
           Case{"the package lists only a file of a longer name",
                {{"tallyhawk-uploader.list", exe + ".real\n/usr/bin\n"}}, false},
           Case{"the package is only remembered for its configuration",
                {{"tallyhawk-uploader.md5sums", "0  usr/bin/tallyhawk-uploader\n"}}, false},
       }) {
    TempDir info;
    for (const auto& [file, content] : c.lists) write_file(info / file, content);
    EXPECT_EQ(dpkg_package_owns(info.path(), "tallyhawk-uploader", exe), c.owned) << c.name;
  }
  EXPECT_FALSE(dpkg_package_owns("/nonexistent/dpkg/info", "tallyhawk-uploader", exe));
}

// An upgrade replaces the file while the old program runs on: it is still the installed copy.
TEST(DpkgDatabase, AProgramReplacedWhileRunningIsStillTheInstalledFile) {
  EXPECT_EQ(installed_program_path("/usr/bin/tallyhawk-uploader (deleted)"), "/usr/bin/tallyhawk-uploader");
  EXPECT_EQ(installed_program_path("/usr/bin/tallyhawk-uploader"), "/usr/bin/tallyhawk-uploader");
}

}  // namespace
}  // namespace tallyhawk::platform
