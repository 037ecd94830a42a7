// AVI files in AVIFile's place: streams of a RIFF AVI file read by sample and as frames, and
// written with an index.
#pragma once

namespace avi {

// Sets up the service; calls after the first do nothing.
void AVIFileInit();

}  // namespace avi
