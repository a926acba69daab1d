#include "velkor/dsp/gray.hpp"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "velkor/dsp/waveform_config.hpp"

namespace velkor::dsp {

namespace {

GrayTables build_tables(int num_tones) {
  const int m = num_symbols_for(num_tones);
  const int k = bits_per_symbol_for(num_tones);
  GrayTables tables;
  tables.tone_of_value.assign(static_cast<std::size_t>(m), 0);
  tables.bits_of_tone.assign(static_cast<std::size_t>(m), {});
  for (int v = 0; v < m; ++v) {
    const int tone = v ^ (v >> 1);
    tables.tone_of_value[static_cast<std::size_t>(v)] = tone;
    auto& bits = tables.bits_of_tone[static_cast<std::size_t>(tone)];
    bits.resize(static_cast<std::size_t>(k));
    for (int b = 0; b < k; ++b) {
      bits[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>((v >> (k - 1 - b)) & 1);
    }
  }
  return tables;
}

}  // namespace

const GrayTables& gray_tables_for(int num_tones) {
  check_num_tones(num_tones);
  static std::mutex mutex;
  static std::map<int, GrayTables> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(num_tones);
  if (it == cache.end()) it = cache.emplace(num_tones, build_tables(num_tones)).first;
  return it->second;
}

std::vector<int> bits_to_symbols(const std::vector<std::uint8_t>& bits, int num_tones) {
  if (num_tones < 1) check_num_tones(num_tones);
  const std::size_t k = static_cast<std::size_t>(bits_per_symbol_for(num_tones));
  if (bits.size() % k != 0) {
    throw std::invalid_argument("bit count " + std::to_string(bits.size()) + " not a multiple of " +
                                std::to_string(k));
  }
  const GrayTables& tables = gray_tables_for(num_tones);
  std::vector<int> symbols;
  if (bits.size() < k) return symbols;
  symbols.reserve(bits.size() / k);
  for (std::size_t i = 0; i < bits.size(); i += k) {
    int v = 0;
    for (std::size_t b = 0; b < k; ++b) v = v * 2 + (bits[i + b] & 1);
    symbols.push_back(tables.tone_of_value[static_cast<std::size_t>(v)]);
  }
  return symbols;
}

std::vector<std::uint8_t> symbols_to_bits(const std::vector<int>& symbols, int num_tones) {
  const GrayTables& tables = gray_tables_for(num_tones);
  const auto m = static_cast<int>(tables.bits_of_tone.size());
  std::vector<std::uint8_t> bits;
  bits.reserve(symbols.size() * static_cast<std::size_t>(bits_per_symbol_for(num_tones)));
  for (int s : symbols) {
    if (s < 0 || s >= m) {
      throw std::invalid_argument("symbol " + std::to_string(s) + " outside 0 to " +
                                  std::to_string(m - 1));
    }
    const auto& b = tables.bits_of_tone[static_cast<std::size_t>(s)];
    bits.insert(bits.end(), b.begin(), b.end());
  }
  return bits;
}

}  // namespace velkor::dsp
