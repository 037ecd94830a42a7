#include "platform/media/avi.h"

namespace avi {

void AVIFileInit() {}

}  // namespace avi
