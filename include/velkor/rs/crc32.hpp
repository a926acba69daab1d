#pragma once
// CRC-32/ISO-HDLC (IEEE 802.3): reflected polynomial 0xEDB88320, init and final XOR 0xFFFFFFFF.
// Computed a byte at a time from a 256-entry table built on first use. Empty input gives 0.
// Threads: reentrant; the table is built once under a thread-safe static initialisation.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor {

std::uint32_t crc32(const std::uint8_t* data, std::size_t len);
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes);

}  // namespace velkor
