#pragma once
// DFT of real samples of any length n by the four-step method, with plans small enough to
// cache for every length, writing half the spectrum (what real input needs) into one buffer
// of about n/2 complex values.
//
// With n = n1 x n2, sample x[j1 + n1 j2] is read as row j2, column j1 of an n2 x n1 array.
// Writing k = n2 k1 + k2 and W_N = e^(-2 pi i / N),
//   X[k] = sum_j1 W_n1^(j1 k1) W_n^(j1 k2) sum_j2 x[j1 + n1 j2] W_n2^(j2 k2),
// so the transform is a real DFT of length n2 down every column, a multiplication of the
// entry in row k2, column j1 by W_n^(j1 k2), and a complex DFT of length n1 along every row,
// after which X[n2 k1 + k2] lies in row k2, column k1. The columns are real, so rows k2 and
// n2 - k2 are conjugate: only rows 0 to n2/2 are computed, and
//   X[n2 k1 + k2] = conj(X[n2 (n1 - 1 - k1) + (n2 - k2)])   for k2 > n2/2.
// The columns are read straight from the float samples, a few at a time through a small
// scratch array, so the samples are never copied whole. A plain FFTW plan of length n holds
// twiddle factors for the whole length (as many bytes as the data); these batched plans of
// lengths near sqrt(n) and the table of W_n hold some sqrt(n) values and take about a
// millisecond to make, so that a new length never stalls its caller. A length with a large
// prime factor p has n1 = p: its rows are FFTW's transforms of a prime length (Rader's
// algorithm), still within about twice the time of a smooth length up to p = 131071.
//
// Threads: plan() may be called from any thread at once; plans are created and destroyed
// under fftw_planner_mutex(). One plan may execute on several threads at once, each on its
// own buffers.
#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace velkor::dsp::detail {

// Powers W^e of W = e^(-2 pi i / N), 0 <= e < N, as coarse[e / S] x fine[e mod S] with
// S = ceil(sqrt(N)): two tables of about sqrt(N) entries, each taken from cos and sin
// directly, and one complex multiplication per power (a few units in the last place).
class UnitRoots {
 public:
  explicit UnitRoots(std::size_t n);

  // The powers W^e0, W^(e0 + d), W^(e0 + 2d), ... in turn, without a division per power;
  // every exponent read must stay below N.
  class Walk {
   public:
    Walk(const UnitRoots& roots, std::size_t e0, std::size_t d)
        : roots_(roots),
          hi_(e0 / roots.span_),
          lo_(e0 % roots.span_),
          hi_step_(d / roots.span_),
          lo_step_(d % roots.span_) {}

    void next(double& re, double& im) {
      const Root& c = roots_.coarse_[hi_];
      const Root& f = roots_.fine_[lo_];
      re = c.re * f.re - c.im * f.im;
      im = c.re * f.im + c.im * f.re;
      hi_ += hi_step_;
      lo_ += lo_step_;
      if (lo_ >= roots_.span_) {
        lo_ -= roots_.span_;
        ++hi_;
      }
    }

   private:
    const UnitRoots& roots_;
    std::size_t hi_;  // e / S
    std::size_t lo_;  // e mod S
    std::size_t hi_step_;
    std::size_t lo_step_;
  };

 private:
  struct Root {
    double re;
    double im;
  };
  static Root root(std::size_t e, std::size_t n);

  std::size_t span_;
  std::vector<Root> coarse_;
  std::vector<Root> fine_;
};

// How a length n is split and stored.
struct RealFftLayout {
  // Columns gathered and transformed together: 16 floats, one cache line of every row.
  static constexpr std::size_t kBatch = 16;

  std::size_t n1 = 1;      // columns: n / n2
  std::size_t n2 = 1;      // rows: the largest divisor of n not above sqrt(n)
  std::size_t stride = 1;  // complex values from one row of the spectrum to the next, >= n1

  static RealFftLayout for_length(std::size_t n);
  // Rows of the spectrum buffer: 0 to n2/2.
  std::size_t rows() const { return n2 / 2 + 1; }
  // Complex values of the spectrum buffer.
  std::size_t size() const { return stride * rows(); }
  // Doubles of the scratch array.
  std::size_t scratch_size() const { return n2 * kBatch; }
};

class RealFft {
  // Lets plan() alone construct, through make_shared: its one allocation comes before the
  // plan is made, so a failure never destroys a finished plan (whose destructor takes the
  // planner mutex) while that mutex is held.
  struct Key {
    explicit Key() = default;
  };

 public:
  // The plan for length n >= 1, shared with other callers (a few recent lengths are kept).
  // spectrum and scratch: 64-byte aligned buffers of RealFftLayout::for_length(n).size()
  // complex values and scratch_size() doubles; they are not read or written while planning.
  static std::shared_ptr<const RealFft> plan(std::size_t n, fftw_complex* spectrum,
                                             double* scratch);

  // For plan() only; under fftw_planner_mutex().
  RealFft(Key, std::size_t n, fftw_complex* spectrum, double* scratch);
  ~RealFft();  // takes fftw_planner_mutex(), which the caller must not hold
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  const RealFftLayout& layout() const { return layout_; }

  // The transform of the count samples followed by n - count zeros, into spectrum (64-byte
  // aligned, layout().size() values) through scratch (64-byte aligned, scratch_size()
  // doubles): X[n2 k1 + k2] for k2 <= n2/2 at spectrum[k1 + stride k2]; the others by the
  // conjugate symmetry above.
  void execute(const float* samples, std::size_t count, fftw_complex* spectrum,
               double* scratch) const;

 private:
  void transform_columns(const float* samples, std::size_t count, fftw_complex* spectrum,
                         double* scratch) const;
  void twiddle(fftw_complex* spectrum) const;

  RealFftLayout layout_;
  UnitRoots roots_;                   // W_n^e
  fftw_plan columns_ = nullptr;       // kBatch columns from the scratch array
  fftw_plan last_columns_ = nullptr;  // the remaining n1 mod kBatch columns, if any
  fftw_plan rows_ = nullptr;          // none when n1 = 1
};

}  // namespace velkor::dsp::detail
