#pragma once
// Store packaging: whether this process was installed from the Store, and the
// Store copy of the program on this machine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhawk::platform {

// The package family name of this process when it has package identity.
std::optional<std::string> package_family_name();

// Whether a package of `family` is installed for the current user.
bool store_package_installed(std::string_view family);

// The package manager that installed the running program file as part of `package` ("dpkg" on
// Debian), when one did. Such a copy is updated by that package manager and must never replace
// its own file.
std::optional<std::string> system_package_manager(std::string_view package);

// A copy that has just updated itself: where its installer registered it in the system's list of
// installed programs (Windows' Uninstall entry) for the folder of `program`, that entry now names
// `version`. False when there was no such entry to change (a copy without an installer, another
// copy's entry, or a system without such a list); the reason is not the caller's concern.
bool record_installed_version(const std::filesystem::path& program, std::string_view version);

// Starts the Store copy through the shell address `address`.
bool launch_store_copy(std::string_view address);

}  // namespace tallyhawk::platform
