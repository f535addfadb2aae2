/*
 * Checks, on literal file texts, how Steam's library list becomes a list of folders and how an app
 * manifest yields its install folder name.
 */
#include "steam/steam_library.h"

#include <gtest/gtest.h>

namespace tallyhawk {
namespace {

TEST(SteamFiles, LibraryFoldersKeepOrderAndDropDuplicates) {
  // Keys match in any letter case. Folders are compared ignoring case and trailing slashes, so
  // "D:\steamlibrary//" repeats "D:\SteamLibrary", while the spelling with forward slashes stays
  // as its own entry. Empty, unclosed and three-token lines are dropped.
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n"
      "\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\PROGRAM FILES (X86)\\\\STEAM\\\\\"\r\n\t}\r\n"
      "\t\"1\"\n\t{\n\t\t\"PATH\"\t\t\"D:\\\\SteamLibrary\"\n"
      "\t\t\"path\" \"D:\\\\steamlibrary//\"\n"
      "\t\t\"path\" \"\"\n"
      "\t\t\"path\" \"E:\\\\Broken\n"
      "\t\t\"path\" \"F:\\\\three\" \"tokens\"\n"
      "\t\t\"path\" \"C:/Program Files (x86)/Steam\"\n"
      "\t}\n}\n";
  const auto folders = steam::library_folders("C:\\Program Files (x86)\\Steam", vdf);
  EXPECT_EQ(folders, (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary",
                                               "C:/Program Files (x86)/Steam"}));
}

TEST(SteamFiles, InstallDirTakesOnlyTheFirstLineAndOnlyPlainNames) {
  struct Case {
    std::string manifest;
    std::optional<std::string> dir;
  };
  // A rejected first installdir line ends the search: after ".." the later "Good" is not used. The
  // explicit length 22 keeps the text behind the embedded NUL.
  const Case cases[] = {
      {"\"AppState\"\n{\n\t\"installdir\"\t\t\"Dawn of War Definitive Edition\"\n}\n",
       "Dawn of War Definitive Edition"},
      {"\"InstallDir\" \"..\"\n\"installdir\" \"Good\"\n", std::nullopt},
      {"\"installdir\" \"a\\\\b\"\n", std::nullopt},
      {"\"installdir\" \"C:x\"\n", std::nullopt},
      {"\"installdir\" \"\"\n", std::nullopt},
      {"\"name\" \"x\"\n", std::nullopt},
      {std::string("\"installdir\" \"Dawn\0x\"\n", 22), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(steam::manifest_install_dir(c.manifest), c.dir) << c.manifest;
}

}  // namespace
}  // namespace tallyhawk
