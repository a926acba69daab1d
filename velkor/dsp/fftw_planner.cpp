#include "velkor/dsp/fftw_planner.hpp"

namespace velkor::dsp::detail {

std::mutex& fftw_planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace velkor::dsp::detail
