#pragma once
// Reference values computed now by NumPy: a Python script run by Debian's interpreter with
// raw values on its standard input, writing raw float64 values to its standard output
// (sys.stdout.buffer.write(np.asarray(result, dtype=np.float64).tobytes())).
#include <cstring>
#include <string>
#include <vector>

namespace velkor::test {

// The bytes of the values, in memory order, for a script to read with np.frombuffer.
template <typename T>
std::string raw_bytes(const std::vector<T>& values) {
  std::string bytes(values.size() * sizeof(T), '\0');
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Runs `python3 -c script args...` with input on standard input and returns what it wrote,
// read as float64. A failing script fails the calling test (and gives an empty result).
std::vector<double> numpy_doubles(const std::string& script, const std::vector<std::string>& args,
                                  const std::string& input);

}  // namespace velkor::test
