// The once-per-process set-up of the AVI and image services.
#include <mutex>

#include "platform/media/avi.h"
#include "platform/media/image.h"
#include "qelutil.h"

extern "C" void QELAVIInit(void) {
  static std::once_flag once;
  std::call_once(once, [] { avi::AVIFileInit(); });
}

// Only the call that runs ImageKitInit returns its result; every later or concurrent caller gets 1
// without rerunning it.
extern "C" int32_t QELVICInit(void) {
  static std::once_flag once;
  static int32_t first = 0;
  bool ran = false;
  std::call_once(once, [&] {
    first = kit::ImageKitInit();
    ran = true;
  });
  return ran ? first : 1;
}
