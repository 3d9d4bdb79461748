// The records of a zip container that its reader and writer share: their
// signatures, the fields' fixed values, and little-endian fields of any width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kLongestComment = 0xFFFF;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;

inline constexpr unsigned kVersionNeeded = 20;  // 2.0: deflate
inline constexpr unsigned kFlagEncrypted = 1;
inline constexpr unsigned kFlagDataDescriptor = 8;
inline constexpr unsigned kMethodStored = 0;
inline constexpr unsigned kMethodDeflate = 8;
// 1980-01-01 00:00, the earliest MS-DOS time: the same bytes for the same
// sheet on every run.
inline constexpr unsigned kDosTime = 0;
inline constexpr unsigned kDosDate = (1 << 5) | 1;

// Bytes moved through zlib at a time: its counts are 32 bits wide.
inline constexpr std::size_t kZipChunk = std::size_t{1} << 16;

inline void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline std::uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace qln
