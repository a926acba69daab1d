#pragma once
// The three ways the library receives a recording, side by side, so that one table of cases
// can hold every path to the same standard: the streaming decoder fed fixed-size chunks and
// drained (as the Python Receiver and the live loop use it), one batch call (api::rx on
// samples) and the WAV path of api::rx. Also a transmission as a WAV file and its samples.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velkor/api/options.hpp"

namespace velkor::test {

// api::tx of bytes into a WAV file (pilots included), then the file's samples.
std::vector<float> transmit_wav(const std::vector<std::uint8_t>& bytes,
                                const api::ModemOptions& options, const std::string& path);

// The samples as a WAV file of 32-bit floats at 18000 Hz.
void write_samples_wav(const std::vector<float>& samples, const std::string& path);

// Every payload delivered by a StreamingRxDecoder that is pushed chunk samples at a time and
// drained at the end, concatenated in order.
std::vector<std::uint8_t> receive_streaming(const std::vector<float>& samples,
                                            const api::ModemOptions& options,
                                            std::size_t chunk = 1800);

// One batch decode (api::rx on in-memory samples).
std::vector<std::uint8_t> receive_batch(const std::vector<float>& samples,
                                        const api::ModemOptions& options);

// api::rx of a WAV file.
std::vector<std::uint8_t> receive_wav(const std::string& path, const api::ModemOptions& options);

}  // namespace velkor::test
