// A headless display for one test's message boxes (answered from `host.message_box_answers`,
// their texts kept in `host.message_box_texts`), with the window services, the progress
// window, the dialog shell and the file faults reset before and after.
#pragma once

#include "platform/headless/headless_display.h"

namespace testing_support {

struct HeadlessBoxes {
  plat::HeadlessDisplayHost host;
  HeadlessBoxes();
  ~HeadlessBoxes();
  HeadlessBoxes(const HeadlessBoxes&) = delete;
  HeadlessBoxes& operator=(const HeadlessBoxes&) = delete;
};

}  // namespace testing_support
