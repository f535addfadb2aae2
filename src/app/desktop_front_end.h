#pragma once
// The desktop front end of this system (GTK on Linux, Win32 on Windows), linked in by the build.

#include <memory>

#include "app/front_end.h"
#include "autostart/autostart.h"
#include "common/clock.h"

namespace tallyhawk {

std::unique_ptr<FrontEnd> make_desktop_front_end(Autostart& autostart, Clock& clock);

}  // namespace tallyhawk
