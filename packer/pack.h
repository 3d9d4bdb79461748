// Packing: a listing read from any byte stream becomes a table written to any
// byte sink. The listing is read twice, first to count and check every line,
// so that nothing is written from a listing that would fail half-way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_stream.h"

namespace qln {

// Counts the entry lines of the listing's section. Throws InputError for
// anything the reader cannot take, and for more entries than 32 bits count.
std::int32_t count_entries(ByteSource listing);

// Writes the header with `Number` and one record per entry. Throws
// InputError when the listing no longer holds `Number` entries.
void write_table(ByteSource listing, std::int32_t Number, ByteSink table);

// Both passes over a listing in memory.
std::string pack_listing(std::string_view listing);

}  // namespace qln
