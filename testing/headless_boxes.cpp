/*
 * Points the platform at this object's headless host and clears the window, status and
 * dialog-shell state. On destruction it resets them again, detaches the host and clears the file
 * faults.
 */
#include "testing/headless_boxes.h"

#include "platform/file.h"
#include "platform/window/window_system.h"
#include "util/ui/dialog_shell.h"
#include "util/ui/status_window.h"

namespace testing_support {

HeadlessBoxes::HeadlessBoxes() {
  plat::UseDisplayHost(&host);
  plat::Windows().Reset();
  StatusReset();
  DialogShellReset();
}

HeadlessBoxes::~HeadlessBoxes() {
  StatusReset();
  DialogShellReset();
  plat::Windows().Reset();
  plat::UseDisplayHost(nullptr);
  plat::ResetFileFaults();
}

}  // namespace testing_support
