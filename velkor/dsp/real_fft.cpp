#include "velkor/dsp/real_fft.hpp"

#include <algorithm>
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
// an entry holds some sqrt(n) values (a few kilobytes) plus, for a row length that is a
// large prime, Rader's tables of that length (up to 2 MB at 131071).
constexpr std::size_t kCachedPlans = 4;

std::ptrdiff_t signed_size(std::size_t v) { return static_cast<std::ptrdiff_t>(v); }

void check_plan(fftw_plan p, std::size_t count, std::size_t length) {
  if (p == nullptr) {
    throw std::runtime_error("FFT plan of " + std::to_string(count) + " transforms of length " +
                             std::to_string(length) + " failed");
  }
}

// count real transforms of length n2 from the scratch array (row j2, column c at
// j2 * kBatch + c) into the spectrum (row k2, column c at c + stride * k2).
fftw_plan plan_columns(const RealFftLayout& l, std::size_t count, double* scratch,
                       fftw_complex* spectrum) {
  const fftw_iodim64 dim{signed_size(l.n2), signed_size(RealFftLayout::kBatch),
                         signed_size(l.stride)};
  const fftw_iodim64 batch{signed_size(count), 1, 1};
  fftw_plan p = fftw_plan_guru64_dft_r2c(1, &dim, 1, &batch, scratch, spectrum, FFTW_ESTIMATE);
  check_plan(p, count, l.n2);
  return p;
}

// Complex transforms of length n1 along rows 0 to n2/2 of the spectrum, in place.
fftw_plan plan_rows(const RealFftLayout& l, fftw_complex* spectrum) {
  const fftw_iodim64 dim{signed_size(l.n1), 1, 1};
  const fftw_iodim64 batch{signed_size(l.rows()), signed_size(l.stride), signed_size(l.stride)};
  fftw_plan p =
      fftw_plan_guru64_dft(1, &dim, 1, &batch, spectrum, spectrum, FFTW_FORWARD, FFTW_ESTIMATE);
  check_plan(p, l.rows(), l.n1);
  return p;
}

// The plans of the most recently used lengths, most recent first. Entries are shared_ptrs:
// an entry dropped from the list stays valid for a call still using it, and is destroyed
// (taking the planner mutex) by whoever drops it last, never while the mutex is held.
class PlanCache {
 public:
  using Plan = std::shared_ptr<const RealFft>;

  static PlanCache& instance() {
    static PlanCache cache;
    return cache;
  }

  template <typename Make>
  Plan find_or_make(std::size_t n, Make make) {
    // Both released after the lock: destroying a plan takes the planner mutex itself, and
    // the new one is the only owner should inserting it into the list throw.
    Plan evicted;
    Plan plan;
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    for (auto it = plans_.begin(); it != plans_.end(); ++it) {
      if (it->first == n) {
        plans_.splice(plans_.begin(), plans_, it);
        return plans_.front().second;
      }
    }
    plan = make();
    if (plans_.size() >= kCachedPlans) {
      evicted = std::move(plans_.back().second);
      plans_.pop_back();
    }
    plans_.emplace_front(n, plan);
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

RealFftLayout RealFftLayout::for_length(std::size_t n) {
  RealFftLayout layout;
  auto d = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
  while (d > 0 && d * d > n) --d;
  while ((d + 1) * (d + 1) <= n) ++d;
  while (d > 1 && n % d != 0) --d;
  // The short side goes down the columns: their real transforms write one row apart, which
  // costs more per value than the contiguous complex transforms along the rows (measured:
  // 17 ms against 27 ms for 1080000 samples, and 25 ms against 90 ms for 360 x 2963).
  layout.n2 = d == 0 ? 1 : d;
  layout.n1 = n / layout.n2;
  // Rows a multiple of 256 bytes apart would put a column's values into the same few cache
  // sets (at a power of two, all into one): a gap of 64 bytes spreads them.
  layout.stride = layout.n1 >= 64 && layout.n1 % 16 == 0 ? layout.n1 + 4 : layout.n1;
  return layout;
}

std::shared_ptr<const RealFft> RealFft::plan(std::size_t n, fftw_complex* spectrum,
                                             double* scratch) {
  return PlanCache::instance().find_or_make(
      n, [&] { return std::make_shared<const RealFft>(Key(), n, spectrum, scratch); });
}

RealFft::RealFft(Key, std::size_t n, fftw_complex* spectrum, double* scratch)
    : layout_(RealFftLayout::for_length(n)), roots_(n) {
  const RealFftLayout& l = layout_;
  const std::size_t whole = l.n1 / RealFftLayout::kBatch * RealFftLayout::kBatch;
  const std::size_t rest = l.n1 - whole;
  try {
    if (whole > 0) columns_ = plan_columns(l, RealFftLayout::kBatch, scratch, spectrum);
    if (rest > 0) last_columns_ = plan_columns(l, rest, scratch, spectrum + whole);
    if (l.n1 > 1) rows_ = plan_rows(l, spectrum);
  } catch (...) {
    for (fftw_plan p : {columns_, last_columns_, rows_}) {
      if (p != nullptr) fftw_destroy_plan(p);
    }
    throw;
  }
}

RealFft::~RealFft() {
  std::lock_guard<std::mutex> lock(fftw_planner_mutex());
  for (fftw_plan p : {columns_, last_columns_, rows_}) {
    if (p != nullptr) fftw_destroy_plan(p);
  }
}

// Columns c0 to c0 + b - 1, kBatch at a time: each row's b samples (zeros past the last)
// widened into the scratch array, then one batched real transform into the spectrum.
void RealFft::transform_columns(const float* samples, std::size_t count, fftw_complex* spectrum,
                                double* scratch) const {
  const RealFftLayout& l = layout_;
  constexpr std::size_t kBatch = RealFftLayout::kBatch;
  for (std::size_t c0 = 0; c0 < l.n1; c0 += kBatch) {
    const std::size_t b = std::min(kBatch, l.n1 - c0);
    for (std::size_t j2 = 0; j2 < l.n2; ++j2) {
      const std::size_t begin = c0 + l.n1 * j2;
      const std::size_t have = begin < count ? std::min(count - begin, b) : 0;
      double* row = scratch + j2 * kBatch;
      for (std::size_t c = 0; c < have; ++c) row[c] = static_cast<double>(samples[begin + c]);
      std::fill(row + have, row + b, 0.0);
    }
    fftw_execute_dft_r2c(b == kBatch ? columns_ : last_columns_, scratch, spectrum + c0);
  }
}

// Row k2, column j1 times W_n^(j1 k2); row 0 and column 0 are multiplied by 1. The largest
// exponent, (n1 - 1) n2 / 2, stays below n.
void RealFft::twiddle(fftw_complex* spectrum) const {
  const RealFftLayout& l = layout_;
  for (std::size_t k2 = 1; k2 < l.rows(); ++k2) {
    fftw_complex* row = spectrum + l.stride * k2;
    UnitRoots::Walk w(roots_, k2, k2);
    for (std::size_t j1 = 1; j1 < l.n1; ++j1) {
      double wr;
      double wi;
      w.next(wr, wi);
      const double re = row[j1][0];
      const double im = row[j1][1];
      row[j1][0] = re * wr - im * wi;
      row[j1][1] = re * wi + im * wr;
    }
  }
}

void RealFft::execute(const float* samples, std::size_t count, fftw_complex* spectrum,
                      double* scratch) const {
  transform_columns(samples, count, spectrum, scratch);
  if (rows_ == nullptr) return;
  twiddle(spectrum);
  fftw_execute_dft(rows_, spectrum, spectrum);
}

}  // namespace velkor::dsp::detail
