// The production movie service: there is no QuickTime here, so the connection never starts.
// Everything past the start answers as failed, for a caller that calls on regardless.
#include "platform/media/quicktime.h"

#include <atomic>

namespace qt {
namespace {

class NotAvailableService final : public MovieService {
 public:
  int32_t Initialise() override { return kNotAvailable; }
  int32_t EnterMovieToolbox() override { return kNotAvailable; }
  void LeaveMovieToolbox() override {}
  int32_t Terminate() override { return kNoError; }
  void Pump() override {}
  int32_t OpenMovie(const char*, std::unique_ptr<Movie>* movie) override {
    movie->reset();
    return kNotAvailable;
  }
  std::unique_ptr<SoundExporter> OpenSoundExporter() override { return nullptr; }
};

NotAvailableService production;
std::atomic<MovieService*> installed{nullptr};

}  // namespace

MovieService& CurrentMovieService() {
  MovieService* service = installed.load(std::memory_order_acquire);
  return service ? *service : production;
}

MovieService* SetMovieServiceForTesting(MovieService* service) {
  return installed.exchange(service, std::memory_order_acq_rel);
}

}  // namespace qt
