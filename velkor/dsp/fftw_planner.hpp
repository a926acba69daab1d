#pragma once
// The FFTW planner (plan creation and destruction) is not thread-safe, while executing an
// existing plan is. Every FFTW plan of the process is created and destroyed under this one
// mutex; the test channel takes it too.
#include <mutex>

namespace velkor::dsp::detail {

std::mutex& fftw_planner_mutex();

}  // namespace velkor::dsp::detail
