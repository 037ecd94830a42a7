// Opening a web address with the desktop's handler for it (xdg-open), started directly without
// a shell. Only http and https addresses made of printable characters are opened.
#pragma once

#include <functional>
#include <string>

namespace plat {

// False when the address is refused or the handler cannot be started.
bool OpenWebAddress(const std::string& address);
// True for an http:// or https:// address of printable, non-blank ASCII characters.
bool IsWebAddress(const std::string& address);
// The running program's own executable file.
std::string OwnExecutablePath();
// Tests: every address goes to `opener` instead (null: back to the desktop's handler).
void UseWebAddressOpener(std::function<bool(const std::string&)> opener);

}  // namespace plat
