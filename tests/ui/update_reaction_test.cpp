/*
 * Checks which badge, window and page state react_to_update derives from a set of facts, and for
 * which version it asks its callback. The first test walks a table with a callback that records
 * its arguments and gives a fixed answer per row. The second keeps a set of versions between
 * calls, so the callback's answer changes from one call to the next.
 */
#include "ui/update_reaction.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tallyhawk::ui {
namespace {

TEST(UpdateReaction, EachCopyAndStateGetsItsBadgeWindowAndPage) {
  struct Case {
    const char* name;
    UpdateFacts facts;
    bool announced_before;
    UpdateReaction expected;
  };
  const std::vector<Case> cases = {
      {"site copy, a version not yet announced", {false, false, false, "0.3.14"}, false, {"0.3.14", true, true}},
      {"site copy, announced at an earlier start", {false, false, false, "0.3.14"}, true, {"0.3.14", false, true}},
      {"site copy, the update withdrawn", {false, false, false, std::nullopt}, false, {std::nullopt, false, false}},
      // The Store copy never shows the site's badge, whatever the site publishes.
      {"Store copy, an update left for the player", {true, true, true, "0.3.14"}, false, {std::nullopt, true, true}},
      {"Store copy, an update being installed", {true, false, true, std::nullopt}, false, {std::nullopt, false, true}},
      {"Store copy, nothing", {true, false, false, std::nullopt}, false, {std::nullopt, false, false}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The callback answers whether the version is new, and true lets the window open. Keeping its
    // arguments also catches a second question or one about the wrong version.
    const auto reaction = react_to_update(c.facts, [&](const std::string& version) {
      asked.push_back(version);
      return !c.announced_before;
    });
    EXPECT_EQ(reaction.badge, c.expected.badge) << c.name;
    EXPECT_EQ(reaction.open_window, c.expected.open_window) << c.name;
    EXPECT_EQ(reaction.page_state, c.expected.page_state) << c.name;
    // Only a site update is recorded as announced, and only the one shown.
    const bool site = !c.facts.packaged && c.facts.site_update;
    // The packaged row that carries "0.3.14" makes `site` false, so a single question there fails
    // the test, as it does in the rows without a version.
    EXPECT_EQ(asked, site ? std::vector<std::string>{*c.facts.site_update} : std::vector<std::string>{}) << c.name;
  }
}

TEST(UpdateReaction, TheWindowOpensOncePerVersionAcrossReports) {
  std::set<std::string> announced;
  // insert().second is true only when the set did not hold the version: "0.4.0" gives true, then
  // false, and "0.4.1" true again.
  const auto first = [&](const std::string& version) { return announced.insert(version).second; };
  const UpdateFacts facts{false, false, false, "0.4.0"};
  EXPECT_TRUE(react_to_update(facts, first).open_window);
  EXPECT_FALSE(react_to_update(facts, first).open_window);
  EXPECT_TRUE(react_to_update({false, false, false, "0.4.1"}, first).open_window);
}

}  // namespace
}  // namespace tallyhawk::ui
