#pragma once
// In-place complex DFT of any length m by the four-step method, with plans small enough to
// cache for every length.
//
// With m = m1 x m2, the input z[j1 + m1 j2] is held as m2 rows of m1 values (row j2, column
// j1), `stride` values from one row to the next. Writing k = m2 k1 + k2 and W_N = e^(-2 pi i/N),
//   Z[k] = sum_j1 W_m1^(j1 k1) W_m^(j1 k2) sum_j2 z[j1 + m1 j2] W_m2^(j2 k2),
// so the transform is a DFT of length m2 down every column, a multiplication of the entry in
// row k2, column j1 by W_m^(j1 k2), and a DFT of length m1 along every row; Z[k] then lies in
// row k mod m2, column k / m2. A plain FFTW plan of length m holds twiddle factors for the
// whole length (as many bytes as the data itself); these two batched plans of lengths near
// sqrt(m) and the tables of W_m hold some sqrt(m) values, and take well under a millisecond
// or two to make, so that a new length never stalls its caller.
//
// Threads: plan() may be called from any thread at once; plans are created and destroyed
// under fftw_planner_mutex(). One plan may execute on several threads at once, each on its
// own buffer.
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
  // every exponent reached must stay below N.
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

// How a length m is split and stored.
struct FourStepLayout {
  std::size_t m1 = 1;      // values per row: the largest divisor of m not above sqrt(m)
  std::size_t m2 = 1;      // rows: m / m1
  std::size_t stride = 1;  // values from one row to the next, m1 or a little more (see .cpp)

  static FourStepLayout for_length(std::size_t m);
  // Complex values of the buffer.
  std::size_t size() const { return stride * m2; }
  // Index of input value z[j] in the buffer, j < m.
  std::size_t input_index(std::size_t j) const { return j % m1 + stride * (j / m1); }
  // Index of Z[k] in the buffer after the transform, k < m.
  std::size_t output_index(std::size_t k) const { return k / m2 + stride * (k % m2); }
};

class FourStepFft {
 public:
  // The plan for length m >= 1, shared with other callers (a few recent lengths are kept).
  // data: a 64-byte aligned buffer of FourStepLayout::for_length(m).size() values; it is
  // not read or written while planning.
  static std::shared_ptr<const FourStepFft> plan(std::size_t m, fftw_complex* data);

  ~FourStepFft();  // takes fftw_planner_mutex(), which the caller must not hold
  FourStepFft(const FourStepFft&) = delete;
  FourStepFft& operator=(const FourStepFft&) = delete;

  const FourStepLayout& layout() const { return layout_; }
  // W_2m^e, 0 <= e < 2m: what unpacks the transform of 2m real values read as m complex ones.
  const UnitRoots& real_roots() const { return real_roots_; }

  // Transforms data (64-byte aligned, layout().size() values, the input at input_index)
  // in place, leaving Z[k] at output_index(k).
  void execute(fftw_complex* data) const;

 private:
  FourStepFft(std::size_t m, fftw_complex* data);  // under fftw_planner_mutex()

  FourStepLayout layout_;
  UnitRoots roots_;  // W_m^e
  UnitRoots real_roots_;
  fftw_plan columns_ = nullptr;
  fftw_plan rows_ = nullptr;  // none when m1 = 1
};

}  // namespace velkor::dsp::detail
