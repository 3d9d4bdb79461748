// A UTF-16 file carried in as UTF-8, so that the one reader of a listing or
// a sheet reads both: each unit becomes its UTF-8 bytes, a lone surrogate
// the three bytes of its own value (which only a reader that allows
// surrogates takes), so that every unit comes through as it is.
#pragma once

#include "format/byte_stream.h"

namespace qln {

// What a file's last, odd byte becomes on its way in: a byte that no UTF-8
// holds, for the reader to report where it meets it.
inline constexpr char kOddByte = '\xFF';

// The UTF-8 of the UTF-16 units in `raw`, little- or big-endian.
ByteSource utf16_as_utf8(InputBuffer raw, bool big_endian);

}  // namespace qln
