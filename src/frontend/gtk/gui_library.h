#pragma once
// The desktop toolkit (GTK, GDK, the tray indicator and the libraries under them), loaded when a
// desktop front end starts instead of linked into the program: the headless program never maps
// the sixty-odd libraries, which cost it a third of its memory, and a system without them still
// runs it headless.
//
// The program calls the toolkit's functions by their own names as usual; each name is a jump
// through a slot that this fills. Calling one before it was loaded stops the program with a
// message naming the cause.

#include <expected>
#include <string>

namespace tallyhawk {

// Loads the toolkit once; later calls give the first outcome. Safe from any thread.
std::expected<void, std::string> load_gui_library();

}  // namespace tallyhawk
