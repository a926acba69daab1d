#include "velkor/dsp/four_step_fft.hpp"

#include <cmath>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "velkor/dsp/fftw_planner.hpp"

namespace velkor::dsp::detail {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Lengths whose plans are kept. A streaming receiver's window takes a few lengths in turn;
// each entry holds some sqrt(m) values, a few kilobytes to a few hundred.
constexpr std::size_t kCachedPlans = 8;

fftw_plan plan_batch(std::size_t length, std::size_t step, std::size_t count, std::size_t distance,
                     fftw_complex* data) {
  const fftw_iodim64 dim{static_cast<std::ptrdiff_t>(length), static_cast<std::ptrdiff_t>(step),
                         static_cast<std::ptrdiff_t>(step)};
  const fftw_iodim64 batch{static_cast<std::ptrdiff_t>(count),
                           static_cast<std::ptrdiff_t>(distance),
                           static_cast<std::ptrdiff_t>(distance)};
  fftw_plan p = fftw_plan_guru64_dft(1, &dim, 1, &batch, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  if (p == nullptr) {
    throw std::runtime_error("FFT plan of " + std::to_string(count) + " transforms of length " +
                             std::to_string(length) + " failed");
  }
  return p;
}

// The plans of the most recently used lengths, most recent first. Entries are shared_ptrs:
// an entry dropped from the list stays valid for a call still using it, and is destroyed
// (taking the planner mutex) by whoever drops it last, never while the mutex is held.
class PlanCache {
 public:
  using Plan = std::shared_ptr<const FourStepFft>;

  static PlanCache& instance() {
    static PlanCache cache;
    return cache;
  }

  template <typename Make>
  Plan find_or_make(std::size_t m, Make make) {
    Plan evicted;  // released after the lock
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    for (auto it = plans_.begin(); it != plans_.end(); ++it) {
      if (it->first == m) {
        plans_.splice(plans_.begin(), plans_, it);
        return plans_.front().second;
      }
    }
    Plan plan = make();
    if (plans_.size() >= kCachedPlans) {
      evicted = std::move(plans_.back().second);
      plans_.pop_back();
    }
    plans_.emplace_front(m, plan);
    return plan;
  }

 private:
  // The planner mutex is created first, so that it outlives the cache at exit.
  PlanCache() { fftw_planner_mutex(); }
  ~PlanCache() {
    std::list<std::pair<std::size_t, Plan>> plans;
    {
      std::lock_guard<std::mutex> lock(fftw_planner_mutex());
      plans.swap(plans_);
    }
  }
  std::list<std::pair<std::size_t, Plan>> plans_;
};

}  // namespace

UnitRoots::Root UnitRoots::root(std::size_t e, std::size_t n) {
  const double angle = -kTwoPi * static_cast<double>(e) / static_cast<double>(n);
  return {std::cos(angle), std::sin(angle)};
}

UnitRoots::UnitRoots(std::size_t length) {
  const std::size_t n = length == 0 ? 1 : length;
  span_ = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  fine_.resize(span_);
  coarse_.resize(n / span_ + 1);
  for (std::size_t b = 0; b < fine_.size(); ++b) fine_[b] = root(b, n);
  for (std::size_t a = 0; a < coarse_.size(); ++a) coarse_[a] = root((a * span_) % n, n);
}

FourStepLayout FourStepLayout::for_length(std::size_t m) {
  FourStepLayout layout;
  auto d = static_cast<std::size_t>(std::sqrt(static_cast<double>(m)));
  while (d * d > m) --d;
  while ((d + 1) * (d + 1) <= m) ++d;
  while (d > 1 && m % d != 0) --d;
  layout.m1 = d == 0 ? 1 : d;
  layout.m2 = m / layout.m1;
  // Rows a multiple of 256 bytes apart would put the column transforms' values into the same
  // few cache sets (at a power of two, all of them): a gap of 64 bytes spreads them.
  layout.stride = layout.m1 >= 64 && layout.m1 % 16 == 0 ? layout.m1 + 4 : layout.m1;
  return layout;
}

std::shared_ptr<const FourStepFft> FourStepFft::plan(std::size_t m, fftw_complex* data) {
  return PlanCache::instance().find_or_make(
      m, [&] { return std::shared_ptr<const FourStepFft>(new FourStepFft(m, data)); });
}

FourStepFft::FourStepFft(std::size_t m, fftw_complex* data)
    : layout_(FourStepLayout::for_length(m)), roots_(m), real_roots_(2 * m) {
  const FourStepLayout& l = layout_;
  columns_ = plan_batch(l.m2, l.stride, l.m1, 1, data);
  if (l.m1 > 1) {
    try {
      rows_ = plan_batch(l.m1, 1, l.m2, l.stride, data);
    } catch (...) {
      fftw_destroy_plan(columns_);
      throw;
    }
  }
}

FourStepFft::~FourStepFft() {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  fftw_destroy_plan(columns_);
  if (rows_ != nullptr) fftw_destroy_plan(rows_);
}

void FourStepFft::execute(fftw_complex* data) const {
  const FourStepLayout& l = layout_;
  fftw_execute_dft(columns_, data, data);
  if (rows_ == nullptr) return;
  // Row k2, column j1 times W_m^(j1 k2); row 0 and column 0 are multiplied by 1.
  for (std::size_t k2 = 1; k2 < l.m2; ++k2) {
    fftw_complex* row = data + l.stride * k2;
    UnitRoots::Walk w(roots_, k2, k2);
    for (std::size_t j1 = 1; j1 < l.m1; ++j1) {
      double wr;
      double wi;
      w.next(wr, wi);
      const double re = row[j1][0];
      const double im = row[j1][1];
      row[j1][0] = re * wr - im * wi;
      row[j1][1] = re * wi + im * wr;
    }
  }
  fftw_execute_dft(rows_, data, data);
}

}  // namespace velkor::dsp::detail
