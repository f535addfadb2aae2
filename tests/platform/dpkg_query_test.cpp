// Whether dpkg installed the program, read from what `dpkg-query --search` prints.

#include "platform/linux/dpkg_query.h"

#include <gtest/gtest.h>

namespace tallyhawk::platform {
namespace {

TEST(DpkgOwner, OnlyTheProgramsOwnPackageOwningTheExactFileCounts) {
  const std::string exe = "/usr/bin/tallyhawk-uploader";
  struct Case {
    const char* name;
    std::string output;
    bool owned;
  };
  for (const Case& c : {
           Case{"installed", "tallyhawk-uploader: " + exe + "\n", true},
           Case{"installed for one architecture of several", "tallyhawk-uploader:amd64: " + exe + "\n", true},
           Case{"shared with another package", "other, tallyhawk-uploader: " + exe + "\n", true},
           Case{"nothing found", "", false},
           Case{"another package owns it", "other: " + exe + "\n", false},
           Case{"a package whose name begins with the same letters",
                "tallyhawk-uploader-extras: " + exe + "\n", false},
           Case{"only a longer file name", "tallyhawk-uploader: " + exe + ".real\n", false},
           Case{"only a diversion", "diversion by tallyhawk-uploader from: " + exe + "\n", false},
       }) {
    EXPECT_EQ(dpkg_search_names_owner(c.output, "tallyhawk-uploader", exe), c.owned) << c.name;
  }
}

// An upgrade replaces the file while the old program runs on: it is still the installed copy.
TEST(DpkgOwner, AProgramReplacedWhileRunningIsStillTheInstalledFile) {
  EXPECT_EQ(installed_program_path("/usr/bin/tallyhawk-uploader (deleted)"), "/usr/bin/tallyhawk-uploader");
  EXPECT_EQ(installed_program_path("/usr/bin/tallyhawk-uploader"), "/usr/bin/tallyhawk-uploader");
}

}  // namespace
}  // namespace tallyhawk::platform
