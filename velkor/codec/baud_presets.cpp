#include "velkor/codec/baud_presets.hpp"

namespace velkor {
namespace {

struct PresetRow {
  double baud;
  BaudPreset preset;
};

// Slow rates send more copies: at 45 baud a block copy lasts 6.4 s, long enough for
// fades and bursts of interference to wipe out whole copies.
constexpr PresetRow kPresetRows[] = {
    {45.0, {200.0, 16, 8, 4, 4}},
    {300.0, {300.0, 16, 8, 2, 4}},
    {1200.0, {1200.0, 16, 8, 2, 4}},
};

}  // namespace

const std::map<double, BaudPreset>& baud_presets() {
  static const std::map<double, BaudPreset> presets = [] {
    std::map<double, BaudPreset> m;
    for (const PresetRow& row : kPresetRows) m.emplace(row.baud, row.preset);
    return m;
  }();
  return presets;
}

}  // namespace velkor
