// Prints the outputs of the C++ generators for the cases read from standard input, in the
// format of rng_reference.py (which prints NumPy's and CPython's), so that a test can compare
// the two line by line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkor/rng/numpy_generator.hpp"
#include "velkor/rng/python_random.hpp"
#include "velkor/rng/ziggurat_tables.hpp"

namespace {

using velkor::rng::NumpyGenerator;
using velkor::rng::PythonRandom;

// Doubles are printed as their 64-bit pattern, so the comparison is exact and no decimal rounding
// can hide a difference: 1.0 prints as 4607182418800017408.
std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Writing the bound as i + 1 < size() keeps an empty string from underflowing the unsigned size.
  // "0a0b" gives 10, 11.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Reads the arguments of one input line and collects the results per operation. It holds a
// reference to the stream that main also reads, so both advance the same position, and the stream
// must outlive the Case.
class Case {
 public:
  explicit Case(std::istringstream& words) : words_(words) {}

  std::string word() {
    std::string w;
    if (!(words_ >> w)) throw std::runtime_error("missing argument");
    return w;
  }
  unsigned long long count() { return std::stoull(word()); }
  long long integer() { return std::stoll(word()); }

  template <typename F>
  void repeat(unsigned long long n, F draw) {
    for (unsigned long long i = 0; i < n; ++i) put(draw());
  }
  template <typename T>
  void put(T v) {
    // back() needs an existing entry, so next_op() must run before the first put().
    std::string& op = ops_.back();
    if (!op.empty()) op += ' ';
    // Unary plus promotes a byte to int, so it prints as a number; wider types keep their value.
    op += std::to_string(+v);
  }
  // The entry starts empty, so an operation with count 0 still gets its own section in the line.
  void next_op() { ops_.emplace_back(); }
  std::string line() const {
    std::string out;
    for (std::size_t i = 0; i < ops_.size(); ++i) out += (i ? " | " : "") + ops_[i];
    return out;
  }

 private:
  std::istringstream& words_;
  std::vector<std::string> ops_;
};

void numpy_case(NumpyGenerator& g, Case& c, const std::string& op) {
  if (op == "raw") {
    c.repeat(c.count(), [&] { return g.next_uint64(); });
  } else if (op == "u32") {
    c.repeat(c.count(), [&] { return g.next_uint32(); });
  } else if (op == "double") {
    c.repeat(c.count(), [&] { return bits_of(g.next_double()); });
  } else if (op == "bounded") {
    // The count and the bound are read in separate statements because the evaluation order of two
    // reads inside one call's arguments is unspecified.
    const unsigned long long n = c.count();
    const unsigned long long bound = c.count();
    c.repeat(n, [&] { return g.bounded(bound); });
  } else if (op == "perm") {
    // Here the count is the size of a single permutation, not a number of repeated calls; "bytes"
    // below works the same way.
    for (int v : g.permutation(c.count())) c.put(v);
  } else if (op == "normal") {
    c.repeat(c.count(), [&] { return bits_of(g.standard_normal()); });
  } else if (op == "bytes") {
    for (std::uint8_t v : g.bytes(c.count())) c.put(v);
  } else {
    throw std::runtime_error("unknown numpy operation " + op);
  }
}

void python_case(PythonRandom& r, Case& c, const std::string& op) {
  if (op == "u32") {
    c.repeat(c.count(), [&] { return r.genrand_uint32(); });
  } else if (op == "random") {
    c.repeat(c.count(), [&] { return bits_of(r.random()); });
  } else if (op == "bits") {
    const unsigned long long n = c.count();
    const int k = static_cast<int>(c.integer());
    c.repeat(n, [&] { return r.getrandbits(k); });
  } else if (op == "below") {
    const unsigned long long n = c.count();
    const unsigned long long bound = c.count();
    c.repeat(n, [&] { return r.randbelow(bound); });
  } else if (op == "randint") {
    const unsigned long long n = c.count();
    const long long a = c.integer();
    const long long b = c.integer();
    c.repeat(n, [&] { return r.randint(a, b); });
  } else if (op == "choices") {
    const unsigned long long k = c.count();
    // "choices" makes one call that returns k elements, while "choice" makes n calls that return
    // one each.
    for (std::uint8_t v : r.choices(from_hex(c.word()), k)) c.put(v);
  } else if (op == "choice") {
    const unsigned long long n = c.count();
    const std::vector<std::uint8_t> population = from_hex(c.word());
    c.repeat(n, [&] { return r.choice(population); });
  } else {
    throw std::runtime_error("unknown python operation " + op);
  }
}

// The ziggurat tables, one line each: ki, then the bit patterns of wi and fi.
void print_ziggurat_tables() {
  using namespace velkor::rng::detail;
  for (int i = 0; i < kZigguratLayers; ++i) std::cout << (i ? " " : "ki ") << kZigguratKi[i];
  std::cout << '\n';
  for (int i = 0; i < kZigguratLayers; ++i) {
    std::cout << (i ? " " : "wi ") << bits_of(kZigguratWi[i]);
  }
  std::cout << '\n';
  for (int i = 0; i < kZigguratLayers; ++i) {
    std::cout << (i ? " " : "fi ") << bits_of(kZigguratFi[i]);
  }
  std::cout << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc == 2 && std::string(argv[1]) == "--ziggurat-tables") {
    print_ziggurat_tables();
    return 0;
  }
  std::string text;
  try {
    // text is declared outside the try block so that the handler can still print the line that
    // failed.
    while (std::getline(std::cin, text)) {
      std::istringstream words(text);
      std::string gen;
      if (!(words >> gen)) continue;
      Case c(words);
      const unsigned long long seed = c.count();
      std::string op;
      if (gen == "numpy") {
        // One generator serves the whole line, so each operation continues the stream where the
        // previous one stopped.
        NumpyGenerator g(seed);
        while (words >> op) {
          c.next_op();
          // The handler must consume exactly its own arguments: the next read in the loop
          // condition takes whatever follows as an operation name.
          numpy_case(g, c, op);
        }
      } else if (gen == "python") {
        PythonRandom r(seed);
        while (words >> op) {
          c.next_op();
          python_case(r, c, op);
        }
      } else {
        throw std::runtime_error("unknown generator " + gen);
      }
      // Printed after all operations of the line have succeeded, so a failing line leaves no
      // partial output. Sections are joined as in "5 9 | 3".
      std::cout << c.line() << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "rng_dump: " << e.what() << " in: " << text << '\n';
    return 1;
  }
  return 0;
}
