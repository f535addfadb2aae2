#include "ui/update_reaction.h"

namespace tallyhawk::ui {

UpdateReaction react_to_update(const UpdateFacts& facts,
                               const std::function<bool(const std::string&)>& first_announcement) {
  UpdateReaction reaction;
  if (facts.packaged) {
    // A Store copy: the window opens only for an update the Store left for the player.
    reaction.open_window = facts.store_update_opens_window;
    reaction.page_state = facts.store_update_available;
    return reaction;
  }
  if (!facts.site_update) return reaction;  // withdrawn: the settings window drops its button
  reaction.badge = facts.site_update;
  reaction.page_state = true;
  reaction.open_window = first_announcement(*facts.site_update);
  return reaction;
}

}  // namespace tallyhawk::ui
