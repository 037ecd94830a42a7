/*
 * Supplies the service-thread callbacks for a movie's read-ahead and sound clients and the
 * reader's locking hooks. Each priority function returns 0 to mean no service is wanted this pass,
 * and each service function records the pass it ran in so the same client is not asked for again
 * within that pass. The reader's locks are the read-ahead client's locks.
 */
#include "vorn/playback/movie_clients.h"

#include "platform/kernel.h"

uint32_t VornReadAheadPriority(VornServiceClient* client, uint32_t pass) {
  const VornReaderState* r = &VornMovieOf(client)->reader;
  // A suspended reader reads nothing, so asking for service would never end the pass.
  if (VornReaderFailed(r) || VornReaderSuspended(r)) return 0;
  // Fill percentage with both terms plus one, so a zero target cannot divide by zero. For example,
  // 14999 of 30000 gives 49.
  const uint64_t fill = (uint64_t(VornReaderFilled(r)) + 1) * 100 / (uint64_t(VornReaderFillTarget(r)) + 1);
  // Below half full, a lower fill gives a higher priority.
  if (fill < 50) return 0xFFFFFFFFu - uint32_t(fill);
  // At half full or above, the client is served at most once per pass. A client that was served
  // longer ago ranks higher, and always below any client that is under half full.
  return client->last_pass == pass ? 0 : 0x80000000u - client->last_pass;
}

void VornReadAheadService(VornServiceClient* client, uint32_t pass) {
  VornReaderState* r = &VornMovieOf(client)->reader;
  r->routines.FillAhead(r, pass);
  client->last_pass = pass;
}

uint32_t VornSoundPriority(VornServiceClient* client, uint32_t pass) {
  return client->last_pass == pass ? 0 : 0xFFFFFFFFu - client->last_pass;
}

void VornSoundService(VornServiceClient* client, uint32_t pass) {
  VornMovie* movie = VornMovieOf(client);
  if (movie->active_track_count) VornServiceSound(movie);
  client->last_pass = pass;
}

void VornReaderLock(VornReaderState* reader) { VornLockClient(&VornMovieOf(reader)->read_client); }
bool VornReaderTryLock(VornReaderState* reader) { return VornTryLockClient(&VornMovieOf(reader)->read_client); }
void VornReaderUnlock(VornReaderState* reader) { VornUnlockClient(&VornMovieOf(reader)->read_client); }
void VornReaderYield(VornReaderState*) { plat::Sleep(0); }

VornReaderHooks VornMovieReaderHooks() {
  return VornReaderHooks{VornReaderLock, VornReaderTryLock, VornReaderUnlock, VornReaderYield};
}
