// vornpl64 and vornplay: the player program (vornplay with VORN_PLAYER_BUILD32, the 32-bit
// build's behaviours).
#include <string>
#include <vector>

#include "platform/shell.h"
#include "player/embedded_command_line.h"
#include "player/end_logo.h"
#include "player/player.h"
#include "vorn/playback/decode_workers.h"

// Collects the arguments after the program name, the program's own path (argv[0] when the platform
// returns none), the embedded command line, the 32-bit flag when VORN_PLAYER_BUILD32 is defined
// and the built-in end logo, runs the player, then stops the decode workers before returning the
// player's result.
int main(int argc, char** argv) {
  player::PlayerOptions options;
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  options.program_path = plat::OwnExecutablePath();
  if (options.program_path.empty() && argc > 0) options.program_path = argv[0];
  options.embedded = player::EmbeddedCommandLine();
#if defined(VORN_PLAYER_BUILD32)
  options.build32 = true;
#endif
  options.logo = kVornEndLogo;
  options.logo_bytes = kVornEndLogoBytes;
  int result = player::PlayerMain(options);
  VornStopDecodeWorkers();
  return result;
}
