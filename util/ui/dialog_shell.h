// The dialog shell: the front end's dialog on the calling thread, its work routine on a worker
// thread. Declared for callers in qelutil.h.
#pragma once

#include <string>

#include "platform/display.h"
#include "qelutil.h"

inline constexpr const char* kDialogTemplateName = "QELDialog";
inline constexpr const char* kDialogClassName = "QELClass";
inline constexpr const char* kDialogCreateFailed = "Couldn't create window.";

// The window boxes of the shell are owned by (the dialog, else the parent) and their caption.
plat::WindowId DialogShellOwner();
std::string DialogShellCaption();
// Forgets the settings and routines of the last dialog (tests).
void DialogShellReset();
