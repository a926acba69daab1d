#include "velkor/dsp/frequency_offset.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "velkor/errors.hpp"
#include "velkor/dsp/tone_energy.hpp"

namespace velkor::dsp {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Plans of the real-to-complex transform, one per length, shared by every thread. The FFTW
// planner (creation and destruction of plans) is not thread-safe, so both happen under the
// cache's mutex; executing a plan on new arrays is, and runs without the lock. A plan is
// held by shared_ptr, so a length evicted from the (bounded) cache stays valid for a call
// still using it and is destroyed, under the mutex, by whoever drops it last.
class PlanCache {
 public:
  using Plan = std::shared_ptr<fftw_plan_s>;

  static PlanCache& instance() {
    static PlanCache cache;
    return cache;
  }

  // in and out: arrays of n doubles and n/2 + 1 complex values, 64-byte aligned, as every
  // array later passed to the plan must be.
  Plan acquire(std::size_t n, double* in, fftw_complex* out) {
    Plan evicted;  // destroyed after the lock is released: its deleter takes the lock
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = plans_.find(n);
    if (it != plans_.end()) return it->second;
    fftw_iodim64 dim{static_cast<std::ptrdiff_t>(n), 1, 1};
    fftw_plan raw = fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, in, out, FFTW_ESTIMATE);
    if (raw == nullptr) throw std::runtime_error("FFT plan for " + std::to_string(n) + " failed");
    Plan plan(raw, [this](fftw_plan p) {
      std::lock_guard<std::mutex> guard(mutex_);
      fftw_destroy_plan(p);
    });
    if (plans_.size() >= kMaxPlans) {
      evicted = std::move(plans_.begin()->second);
      plans_.erase(plans_.begin());
    }
    plans_.emplace(n, plan);
    return plan;
  }

 private:
  static constexpr std::size_t kMaxPlans = 32;
  PlanCache() = default;
  ~PlanCache() {
    std::map<std::size_t, Plan> plans;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      plans.swap(plans_);
    }
  }
  std::mutex mutex_;  // declared first: outlives the plans
  std::map<std::size_t, Plan> plans_;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <typename T>
std::unique_ptr<T, FreeDeleter> aligned_array(std::size_t n) {
  constexpr std::size_t kAlign = 64;
  std::size_t bytes = n * sizeof(T);
  bytes = (bytes + kAlign - 1) / kAlign * kAlign;
  void* p = std::aligned_alloc(kAlign, bytes == 0 ? kAlign : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<T, FreeDeleter>(static_cast<T*>(p));
}

}  // namespace

double estimate_coarse_frequency_offset(const float* samples, std::size_t count,
                                        const WaveformConfig& config, double range_hz) {
  if (count == 0) return 0.0;
  // An infinite or NaN range has no grid to walk.
  if (!std::isfinite(range_hz)) return 0.0;

  const std::size_t n = count;
  const std::size_t nbins = n / 2 + 1;
  const double bin = config.sample_rate / static_cast<double>(n);
  const double step = std::max(2.0, bin);
  long half = std::lround(10.0 / bin);
  if (half < 2) half = 1;
  const double end = range_hz + 0.5 * step;
  if (end < -range_hz) return 0.0;

  // Magnitude spectrum of the whole buffer.
  std::vector<double> mag(nbins);
  {
    auto in = aligned_array<double>(n);
    auto out = aligned_array<fftw_complex>(nbins);
    for (std::size_t i = 0; i < n; ++i) in.get()[i] = static_cast<double>(samples[i]);
    const PlanCache::Plan plan = PlanCache::instance().acquire(n, in.get(), out.get());
    fftw_execute_dft_r2c(plan.get(), in.get(), out.get());
    for (std::size_t k = 0; k < nbins; ++k) mag[k] = std::hypot(out.get()[k][0], out.get()[k][1]);
  }

  const long top = static_cast<long>(nbins);
  double best_score = -std::numeric_limits<double>::infinity();
  double best_offset = -range_hz;
  for (double o = -range_hz; o <= end; o += step) {
    double score = 0.0;
    for (double f : config.tones_hz) {
      const long c = std::lround((f + o) / bin);
      const long lo = std::max(0L, c - half);
      const long hi = std::min(c + half + 1, top);
      double band = 0.0;
      for (long k = lo; k < hi; ++k) band += mag[static_cast<std::size_t>(k)];
      score += std::log(band + 1e-12);
    }
    if (score > best_score) {
      best_score = score;
      best_offset = o;
    }
    if (o + step == o) break;  // the grid no longer advances at this magnitude
  }
  return best_offset;
}

double estimate_frequency_offset(const float* samples, std::size_t count,
                                 const WaveformConfig& config, const std::vector<int>& preamble,
                                 double span_hz, double step_hz, double centre_hz) {
  if (!(step_hz > 0.0 && step_hz < std::numeric_limits<double>::infinity())) {
    throw ConfigError("frequency resolution must be positive and finite");
  }
  const int sps_signed = config.samples_per_symbol();
  const auto sps = static_cast<std::size_t>(sps_signed > 0 ? sps_signed : 0);
  const std::size_t len = preamble.size();
  if (count < sps * len) return centre_hz;
  const double end = 0.5 * step_hz + (span_hz + centre_hz);
  const double start = centre_hz - span_hz;
  if (end < start) return centre_hz;

  // The tones the preamble uses (for on/off keying: tone 0, for its on symbols only).
  const bool ook = config.num_tones == 1;
  const std::size_t tones = config.tones_hz.size();
  std::vector<char> used(tones, 0);
  for (int s : preamble) {
    if (ook) {
      if (s != 0 && tones > 0) used[0] = 1;
      continue;
    }
    if (s < 0 || static_cast<std::size_t>(s) >= tones) {
      throw std::invalid_argument("preamble symbol " + std::to_string(s) + " outside 0 to " +
                                  std::to_string(static_cast<long>(tones) - 1));
    }
    used[static_cast<std::size_t>(s)] = 1;
  }

  // Per offset, one sine and one cosine table per used tone, shared by every preamble symbol
  // on that tone: the argument of sample j is (j / fs) * ((f + o) * 2 pi).
  const double fs = config.sample_rate;
  std::vector<double> sin_table(tones * sps);
  std::vector<double> cos_table(tones * sps);
  std::vector<double> x(sps * len);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(samples[k]);

  double best_score = -std::numeric_limits<double>::infinity();
  double best_offset = start;
  for (double o = start; o <= end; o += step_hz) {
    for (std::size_t t = 0; t < tones; ++t) {
      if (!used[t]) continue;
      const double w = (config.tones_hz[t] + o) * kTwoPi;
      double* s = sin_table.data() + t * sps;
      double* c = cos_table.data() + t * sps;
      for (std::size_t j = 0; j < sps; ++j) {
        const double arg = (static_cast<double>(j) / fs) * w;
        s[j] = std::sin(arg);
        c[j] = std::cos(arg);
      }
    }
    double score = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      std::size_t t;
      if (ook) {
        if (preamble[i] == 0) continue;
        t = 0;
      } else {
        t = static_cast<std::size_t>(preamble[i]);
      }
      score += detail::tone_energy(x.data() + i * sps, sin_table.data() + t * sps,
                                   cos_table.data() + t * sps, sps);
    }
    if (score > best_score) {
      best_score = score;
      best_offset = o;
    }
    if (o + step_hz == o) break;  // the grid no longer advances at this magnitude
  }
  return best_offset;
}

}  // namespace velkor::dsp
