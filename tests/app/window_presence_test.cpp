// The one show/hide decision: the person's choice, the full-screen step-aside, and a show
// by the person overriding a step-aside until the full-screen state changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_presence.hpp"

namespace glimmerton {
namespace {

// One step: who acts ("hide"/"show" by the person, "fs"/"fs-end" from the watch) and
// whether the window is mapped afterwards.
struct Step {
  // One of the four words that apply knows.
  std::string action;
  bool mapped;
};

// The steps of a case build on one another, starting from a new, mapped window.
struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Maps the table's words to the two setters. FAIL() returns from apply alone, so the calling test
// goes on after an unknown word.
void apply(WindowPresence& presence, const std::string& action) {
  if (action == "hide") presence.set_user_hidden(true);
  else if (action == "show") presence.set_user_hidden(false);
  else if (action == "fs") presence.set_stepped_aside(true);
  else if (action == "fs-end") presence.set_stepped_aside(false);
  else FAIL() << "unknown action " << action;
}

TEST(WindowPresence, FollowsThePersonAndTheFullScreenWatch) {
  // In the override cases "fs" unmaps the window and "show" maps it again. Another "fs" then
  // changes nothing, because full screen never ended. Only "fs-end" clears the override, after
  // which the next "fs" unmaps the window as usual.
  const std::vector<Case> cases = {
      {"steps aside and comes back", {{"fs", false}, {"fs-end", true}}},
      {"hidden by the person stays hidden", {{"hide", false}, {"fs", false}, {"fs-end", false}}},
      {"hidden during full screen stays hidden after it", {{"fs", false}, {"hide", false}, {"fs-end", false}}},
      {"shown again by the person after hiding", {{"hide", false}, {"show", true}}},
      {"a show overrides the step-aside", {{"fs", false}, {"show", true}}},
      {"the override lasts while full screen holds", {{"fs", false}, {"show", true}, {"fs", true}}},
      {"the override ends when full screen ends", {{"fs", false}, {"show", true}, {"fs-end", true}, {"fs", false}}},
      {"hide after an override hides", {{"fs", false}, {"show", true}, {"hide", false}, {"fs-end", false}}},
      {"show when not stepped aside overrides nothing", {{"show", true}, {"fs", false}, {"fs-end", true}}},
      {"repeated reports change nothing", {{"fs", false}, {"fs", false}, {"fs-end", true}, {"fs-end", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowPresence presence;
    EXPECT_TRUE(presence.mapped());
    for (const auto& step : c.steps) {
      apply(presence, step.action);
      EXPECT_EQ(presence.mapped(), step.mapped) << "after " << step.action;
      // The window is mapped exactly when neither reason holds. During an override stepped_aside()
      // therefore has to read false, although the watch last reported full screen.
      EXPECT_EQ(presence.mapped(), !presence.user_hidden() && !presence.stepped_aside());
    }
  }
}

TEST(WindowPresence, ReportsEachReason) {
  WindowPresence presence;
  presence.set_stepped_aside(true);
  EXPECT_TRUE(presence.stepped_aside());
  EXPECT_FALSE(presence.user_hidden());
  // Hiding adds a second reason and leaves the first in place, so both read true together.
  presence.set_user_hidden(true);
  EXPECT_TRUE(presence.user_hidden());
  EXPECT_TRUE(presence.stepped_aside());
}

}  // namespace
}  // namespace glimmerton
