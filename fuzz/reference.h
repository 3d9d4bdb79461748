// A plain reading of both formats, written from their description: whole
// inputs, line by line and record by record, with no blocks, chunks or
// buffers. The fuzz targets compare the format code with it on every input,
// so that a slip at a block or chunk boundary shows even where the output
// still looks well formed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/listing_format.h"

namespace qln::fuzzing {

struct ReferencePack {
  std::optional<std::string> table;  // or, when the listing is refused:
  std::uint64_t error_line = 0;
};

// The table of these strings, each given without its closing zero unit.
std::string reference_table(const std::vector<std::pair<std::int32_t, std::u16string>>& strings);

// Only the enumeration of what was asked for is taken from the format code.
ReferencePack reference_pack(std::string_view listing, ListingEncoding encoding);

struct ReferenceAffected {
  std::uint64_t count = 0;
  std::vector<std::int32_t> first_ids;  // the first five
};

struct ReferenceUnpack {
  std::optional<std::string> listing;  // nothing for a damaged table
  std::int32_t Number = 0;
  ReferenceAffected without_own_byte, unlistable_byte, cut_at_zero, not_packer_form;
  std::uint64_t trailing_bytes = 0;
};

// The signature is not looked at, as in the unpacker's walk.
ReferenceUnpack reference_unpack(std::string_view table);

}  // namespace qln::fuzzing
