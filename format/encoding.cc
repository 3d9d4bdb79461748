#include "format/encoding.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace qln {

void bytes_to_units(std::string_view bytes, char16_t* units) {
  for_blocks(bytes.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) units[i] = byte_to_code_unit(bytes[i]);
  });
}

void units_to_bytes(std::u16string_view units, char* bytes) {
  for_blocks(units.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) bytes[i] = code_unit_to_byte(units[i]);
  });
}

bool carried_units_to_bytes(std::u16string_view units, char* bytes) {
  unsigned char lost = 0;
  for_blocks(units.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const char16_t unit = units[i];
      lost |= static_cast<unsigned char>(!has_own_byte(unit) | (unit == u'}') | (unit == u'\n'));
      // A unit with a byte of its own is below 0x400 exactly when it is
      // below 0x100, and stands for itself there.
      bytes[i] = static_cast<char>(unit - 0x350 * (unit >> 10));
    }
  });
  return lost == 0;
}

const char* describe(Utf8Problem problem) {
  switch (problem) {
    case Utf8Problem::none:
      break;
    case Utf8Problem::cut_off:
      return "a UTF-8 sequence is cut off before its end";
    case Utf8Problem::not_a_start:
      return "a byte that cannot start a UTF-8 sequence";
    case Utf8Problem::overlong:
      return "an overlong UTF-8 sequence";
    case Utf8Problem::surrogate:
      return "a UTF-8 sequence for a surrogate code point";
    case Utf8Problem::beyond_unicode:
      return "a UTF-8 sequence beyond U+10FFFF";
  }
  return "valid UTF-8";
}

Utf8Char decode_utf8(std::string_view bytes, bool allow_surrogates) {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, Utf8Problem::none};
  std::size_t size;
  char32_t code_point;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    // 0xC0 and 0xC1 could only start overlong forms of ASCII.
    return {0, 1, lead == 0xC0 || lead == 0xC1 ? Utf8Problem::overlong : Utf8Problem::not_a_start};
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (i == bytes.size() || (byte(i) & 0xC0) != 0x80) return {0, i, Utf8Problem::cut_off};
    code_point = code_point << 6 | (byte(i) & 0x3F);
  }
  if (code_point < smallest) return {0, size, Utf8Problem::overlong};
  if (code_point >= 0xD800 && code_point <= 0xDFFF && !allow_surrogates)
    return {0, size, Utf8Problem::surrogate};
  if (code_point > 0x10FFFF) return {0, size, Utf8Problem::beyond_unicode};
  return {code_point, size, Utf8Problem::none};
}

Utf8Scan scan_utf8(std::string_view bytes, bool allow_surrogates) {
  Utf8Scan scan;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = ascii_prefix(bytes);
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Two-byte characters (accented Latin, Greek, Cyrillic) are the common
    // case, and need no more than this.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
      scan.multibyte = true;
      i += 2;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes.substr(i), allow_surrogates);
    if (c.problem != Utf8Problem::none) {
      scan.bad = i;
      scan.problem = c.problem;
      break;
    }
    scan.multibyte = true;
    i += c.size;
  }
  return scan;
}

namespace {

struct ShortRun {
  std::size_t in = 0;   // bytes or units taken
  std::size_t out = 0;  // units or bytes written
};

#if defined(__GNUC__) && defined(__x86_64__)
// Runs of one- and two-byte characters (ASCII, accented Latin, Greek,
// Cyrillic: nearly every text) are converted 16 bytes or 8 units at a time,
// the same way whatever they hold, so that nothing is guessed per character.
// That needs byte shuffles and a bit count (SSSE3 and POPCNT, in every x86-64
// processor of the last fifteen years); the others take the plain loops.
#define QLN_SHORT_RUNS 1
#define QLN_SHORT_RUN_TARGET __attribute__((target("ssse3,popcnt")))

bool has_byte_shuffles() { return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"); }

// For each mask of 8 bits, the pshufb control that gathers, in order, the
// 16-bit lanes (or for `with_second_bytes`, the first byte of every lane and
// the second of the masked ones) and zeroes the rest.
struct ShuffleTable {
  alignas(16) unsigned char control[256][16];
};

constexpr ShuffleTable make_shuffle_table(bool with_second_bytes) {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      const bool masked = (mask >> lane & 1) != 0;
      if (with_second_bytes) {
        table.control[mask][n++] = static_cast<unsigned char>(2 * lane);
        if (masked) table.control[mask][n++] = static_cast<unsigned char>(2 * lane + 1);
      } else if (masked) {
        table.control[mask][n++] = static_cast<unsigned char>(2 * lane);
        table.control[mask][n++] = static_cast<unsigned char>(2 * lane + 1);
      }
    }
    while (n < 16) table.control[mask][n++] = 0x80;
  }
  return table;
}

constexpr ShuffleTable kGatherLanes = make_shuffle_table(false);
constexpr ShuffleTable kGatherUtf8 = make_shuffle_table(true);

// The `left` bytes at p, up to 16, with zeros after them. A short tail is put
// together in registers from overlapping loads of a fixed size: no call, no
// loop, and no small stores that a wide load would wait for.
__m128i load_block(const unsigned char* p, std::size_t left) {
  if (left >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto load = [p]<typename Word>(Word, std::size_t at) {
    Word word;
    std::memcpy(&word, p + at, sizeof word);
    return std::uint64_t{word};
  };
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (left > 8) {
    low = load(std::uint64_t{}, 0);
    high = load(std::uint64_t{}, left - 8) >> (8 * (16 - left));
  } else if (left >= 4) {
    low = load(std::uint32_t{}, 0) | load(std::uint32_t{}, left - 4) << (8 * (left - 4));
  } else if (left > 0) {
    low = std::uint64_t{p[0]} | std::uint64_t{p[left / 2]} << (8 * (left / 2)) |
          std::uint64_t{p[left - 1]} << (8 * (left - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

QLN_SHORT_RUN_TARGET __m128i gather(__m128i lanes, const ShuffleTable& table, unsigned mask) {
  return _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(table.control[mask])));
}

// The leading run of one- and two-byte characters of p[0, size); `units`
// has room for size + 8.
constexpr std::size_t kShortRunBytes = 16;

QLN_SHORT_RUN_TARGET ShortRun decode_short_run(const unsigned char* p, std::size_t size, char16_t* units,
                                               bool& multibyte) {
  constexpr std::size_t kSize = kShortRunBytes;
  const __m128i zero = _mm_setzero_si128();
  // Signed, continuation bytes 0x80-0xBF are below -64 and the leads of
  // two-byte forms that are not overlong, 0xC2-0xDF, lie in [-62, -33].
  const auto continuation = [](__m128i bytes) { return _mm_cmplt_epi8(bytes, _mm_set1_epi8(-64)); };
  const auto decoded = [](__m128i lows, __m128i nexts, __m128i leads) {
    const __m128i two_byte = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lows, _mm_set1_epi16(0x1F)), 6),
                                          _mm_and_si128(nexts, _mm_set1_epi16(0x3F)));
    return _mm_or_si128(_mm_andnot_si128(leads, lows), _mm_and_si128(leads, two_byte));
  };
  ShortRun run;
  unsigned carried = 0;  // 1 when the block starts with the continuation of the last one's lead
  for (std::size_t i = 0; i < size; i += kSize) {
    const std::size_t left = size - i;
    const __m128i bytes = load_block(p + i, left);
    const __m128i next = load_block(p + i + 1, left - 1);
    const __m128i lead =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const auto continuations = static_cast<unsigned>(_mm_movemask_epi8(continuation(bytes)));
    const auto followed = static_cast<unsigned>(_mm_movemask_epi8(continuation(next)));
    const std::size_t present = std::min(left, kSize);
    const unsigned all = (1u << present) - 1;
    // A byte of a longer or a bad sequence, a lead without its continuation,
    // or a continuation without its lead (a lead's continuation may open the
    // next block) stops the run before it.
    const unsigned wrong = all & ((high & ~(leads | continuations)) | (leads & ~followed) |
                                  (continuations ^ (leads << 1 | carried)));
    const std::size_t take = wrong != 0 ? static_cast<std::size_t>(std::countr_zero(wrong)) : present;
    // Every byte but a continuation gives a unit.
    const unsigned kept = ((1u << take) - 1) & ~continuations;
    const __m128i low =
        decoded(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(next, zero), _mm_unpacklo_epi8(lead, lead));
    const __m128i high_half =
        decoded(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(next, zero), _mm_unpackhi_epi8(lead, lead));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + run.out), gather(low, kGatherLanes, kept & 0xFF));
    run.out += static_cast<std::size_t>(std::popcount(kept & 0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + run.out), gather(high_half, kGatherLanes, kept >> 8));
    run.out += static_cast<std::size_t>(std::popcount(kept >> 8));
    multibyte |= (leads & kept) != 0;
    if (wrong != 0) {
      run.in = i + take;
      return run;
    }
    carried = leads >> (kSize - 1) & 1;
  }
  run.in = size;
  return run;
}

// The UTF-8 form of the leading run of units in blocks of eight that each
// stand as themselves in one or two bytes; `out` has room for 16 bytes a block.
QLN_SHORT_RUN_TARGET ShortRun encode_short_run(const char16_t* units, std::size_t size, char* out) {
  ShortRun run;
  for (; run.in + 8 <= size; run.in += 8) {
    const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + run.in));
    // Compared signed: units from 0x8000 on are negative, and neither.
    const __m128i printable = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi16(unit, _mm_set1_epi16('\\')), _mm_cmpeq_epi16(unit, _mm_set1_epi16('}'))),
        _mm_and_si128(_mm_cmpgt_epi16(unit, _mm_set1_epi16(0x1F)),
                      _mm_cmplt_epi16(unit, _mm_set1_epi16(0x7F))));
    const __m128i two_byte = _mm_and_si128(_mm_cmpgt_epi16(unit, _mm_set1_epi16(0x9F)),
                                           _mm_cmplt_epi16(unit, _mm_set1_epi16(0x800)));
    if (_mm_movemask_epi8(_mm_or_si128(printable, two_byte)) != 0xFFFF) break;
    const __m128i first =
        _mm_or_si128(_mm_andnot_si128(two_byte, unit),
                     _mm_and_si128(two_byte, _mm_or_si128(_mm_srli_epi16(unit, 6), _mm_set1_epi16(0xC0))));
    const __m128i second = _mm_or_si128(_mm_and_si128(unit, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i pairs = _mm_or_si128(first, _mm_slli_epi16(second, 8));
    const auto twos =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two_byte, _mm_setzero_si128())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + run.out), gather(pairs, kGatherUtf8, twos));
    run.out += 8 + static_cast<std::size_t>(std::popcount(twos));
  }
  return run;
}
#endif

}  // namespace

std::size_t decode_utf8(std::string_view bytes, char16_t* units, bool allow_surrogates, Utf8Scan& scan) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
#if QLN_SHORT_RUNS
  const bool short_runs = has_byte_shuffles();
#endif
  std::size_t count = 0;
  std::size_t i = 0;
  // After a run shorter than a block, a stretch is read a character at a
  // time before blocks are tried again, so that a text with few such runs
  // (Chinese, say) pays little for them.
  std::size_t next_try = 0;
  while (i < size) {
#if QLN_SHORT_RUNS
    if (short_runs && i >= next_try && p[i] < 0xE0) {
      const ShortRun run = decode_short_run(p + i, size - i, units + count, scan.multibyte);
      i += run.in;
      count += run.out;
      if (i == size) break;
      if (run.in < kShortRunBytes) next_try = i + kBlockRetryStretch;
    }
#endif
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      units[count++] = lead;
      ++i;
      continue;
    }
    // Two-byte characters (accented Latin, Greek, Cyrillic) are the common
    // case, and need no more than this.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
      units[count++] = static_cast<char16_t>((lead & 0x1F) << 6 | (p[i + 1] & 0x3F));
      scan.multibyte = true;
      i += 2;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes.substr(i), allow_surrogates);
    if (c.problem != Utf8Problem::none) {
      scan.bad = i;
      scan.problem = c.problem;
      return count;
    }
    scan.multibyte = true;
    count += put_code_point(c.code_point, units + count);
    i += c.size;
  }
  return count;
}

Utf8Written encode_plain_units(std::u16string_view units, char* out) {
#if QLN_SHORT_RUNS
  if (has_byte_shuffles()) {
    const ShortRun run = encode_short_run(units.data(), units.size(), out);
    return {run.in, run.out};
  }
#else
  (void)units, (void)out;
#endif
  return {};
}

std::size_t put_unit_utf8(char16_t unit, char* out) {
  if (unit >= 0x800) {
    out[0] = static_cast<char>(0xE0 | unit >> 12);
    out[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
  }
  return put_utf8(unit, out);
}

char* put_units_utf8(std::u16string_view units, char* out) {
  constexpr std::size_t kPlainBlock = 8;
  for (std::size_t i = 0; i < units.size();) {
    // Blocks where a run may start; after a run shorter than a block, a
    // stretch a unit at a time, so that a text with few runs pays little.
    std::size_t stretch = kBlockRetryStretch;
    if (units.size() - i >= kPlainBlock && units[i] < 0x800) {
      const Utf8Written plain = encode_plain_units(units.substr(i), out);
      i += plain.units;
      out += plain.bytes;
      if (plain.units >= kPlainBlock) stretch = 1;
    }
    for (const std::size_t stretch_end = std::min(units.size(), i + stretch); i < stretch_end; ++i) {
      const char16_t unit = units[i];
      if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
      } else if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
        out += put_utf8(combine_surrogates(unit, units[i + 1]), out);
        ++i;
      } else {
        out += put_unit_utf8(unit, out);
      }
    }
  }
  return out;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::size_t kWord = sizeof(std::uint64_t);
// Counts of at most 255 each, one a byte, add up without a carry between
// them for this many words or blocks.
constexpr std::size_t kWordsPerLaneSum = 255;

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The sum of the eight byte-wide counts in `lanes`.
std::uint64_t sum_lanes(std::uint64_t lanes) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFu;
  const std::uint64_t pairs = (lanes & kEvenBytes) + (lanes >> 8 & kEvenBytes);
  return (pairs * 0x0001000100010001u) >> 48;
}

#if defined(__GNUC__) && defined(__x86_64__)
// SSE2, which every x86-64 processor has: 16 bytes a step.
#define QLN_SSE2 1
constexpr std::size_t kSse2Block = 16;

// The counts of a block's bytes beyond ASCII, one a byte (0 or 1).
__m128i high_lanes(__m128i bytes) {
  return _mm_sub_epi8(_mm_setzero_si128(), _mm_cmplt_epi8(bytes, _mm_setzero_si128()));
}

std::uint64_t sum_lanes(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#endif

// Where the first byte 0x80-0xBF at or after `from` stands (size for none),
// adding the bytes beyond ASCII before it to `high`, a block at a time.
std::size_t find_continuation(const unsigned char* p, std::size_t from, std::size_t size,
                              std::uint64_t& high) {
  std::size_t i = from;
#if QLN_SSE2
  // Signed, the continuation bytes are those below -64.
  const __m128i continuations_below = _mm_set1_epi8(-64);
  while (size - i >= kSse2Block) {
    __m128i lanes = _mm_setzero_si128();
    std::size_t blocks = 0;
    for (; blocks < kWordsPerLaneSum && size - i >= kSse2Block; ++blocks, i += kSse2Block) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(_mm_cmplt_epi8(bytes, continuations_below)) != 0) break;
      lanes = _mm_add_epi8(lanes, high_lanes(bytes));
    }
    high += sum_lanes(lanes);
    if (blocks < kWordsPerLaneSum) break;
  }
#endif
  while (size - i >= kWord) {
    std::uint64_t lanes = 0;
    std::size_t words = 0;
    for (; words < kWordsPerLaneSum && size - i >= kWord; ++words, i += kWord) {
      const std::uint64_t word = load_word(p + i);
      const std::uint64_t top = word & kHighBits;
      // Bit 7 set and bit 6 clear: a continuation byte.
      if ((top & ~(word << 1)) != 0) break;
      lanes += top >> 7;
    }
    high += sum_lanes(lanes);
    if (words < kWordsPerLaneSum) break;
  }
  for (; i < size; ++i) {
    if ((p[i] & 0xC0) == 0x80) return i;
    high += p[i] >> 7;
  }
  return size;
}

constexpr bool is_lead(unsigned char byte) { return byte >= 0xC2 && byte <= 0xF4; }

}  // namespace

// Only a byte 0x80-0xBF continues a sequence, so between such bytes every
// byte beyond ASCII but the last is a bad sequence of its own (a lead that
// nothing continues): the walk skips those stretches, which is most of a
// single-byte text, and looks closely only from a continuation byte on,
// until it meets such a byte again.
void tally_utf8(Utf8Tally& tally, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const auto wait = [&tally, p](std::size_t from, std::size_t count) {
    std::memcpy(tally.pending, p + from, count);
    tally.pending_size = count;
  };
  std::size_t i = 0;
  if (tally.pending_size > 0) {
    char joined[2 * kLongestUtf8];
    const std::size_t taken = std::min(size, kLongestUtf8);
    std::memcpy(joined, tally.pending, tally.pending_size);
    std::memcpy(joined + tally.pending_size, bytes.data(), taken);
    const std::size_t joined_size = tally.pending_size + taken;
    const Utf8Char c = decode_utf8(std::string_view(joined, joined_size));
    if (c.problem == Utf8Problem::cut_off && c.size == joined_size) {
      // Still cut off: these few bytes all belong to it.
      std::memcpy(tally.pending, joined, joined_size);
      tally.pending_size = joined_size;
      return;
    }
    (c.problem == Utf8Problem::none ? tally.utf8 : tally.other) += c.size;
    // What waited was a lead and continuations, all of which it took.
    i = c.size - tally.pending_size;
    tally.pending_size = 0;
  }
  while (i < size) {
    std::uint64_t high = 0;
    const std::size_t continuation = find_continuation(p, i, size, high);
    if (continuation == size) {
      if (i < size && is_lead(p[size - 1])) {
        --high;
        wait(size - 1, 1);
      }
      tally.other += high;
      return;
    }
    if (continuation > i) {
      high -= p[continuation - 1] >> 7;
      i = continuation - 1;
    }
    tally.other += high;
    while (i < size) {
      const unsigned char lead = p[i];
      if (lead < 0x80) {
        ++i;
        continue;
      }
      if (i + 1 < size && (p[i + 1] & 0xC0) != 0x80) {
        // Nothing continues it: back to skipping.
        ++tally.other;
        ++i;
        break;
      }
      // The common case, which needs no more than this.
      if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size) {
        tally.utf8 += 2;
        i += 2;
        continue;
      }
      const Utf8Char c = decode_utf8(bytes.substr(i));
      if (c.problem == Utf8Problem::cut_off && i + c.size == size) {
        wait(i, c.size);
        return;
      }
      (c.problem == Utf8Problem::none ? tally.utf8 : tally.other) += c.size;
      i += c.size;
    }
  }
}

void end_tally(Utf8Tally& tally) {
  tally.other += tally.pending_size;
  tally.pending_size = 0;
}

std::uint64_t count_high_bytes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::uint64_t high = 0;
  std::size_t i = 0;
#if QLN_SSE2
  while (size - i >= kSse2Block) {
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t blocks = 0; blocks < kWordsPerLaneSum && size - i >= kSse2Block;
         ++blocks, i += kSse2Block) {
      lanes = _mm_add_epi8(lanes, high_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    }
    high += sum_lanes(lanes);
  }
#endif
  while (size - i >= kWord) {
    std::uint64_t lanes = 0;
    for (std::size_t words = 0; words < kWordsPerLaneSum && size - i >= kWord; ++words, i += kWord) {
      lanes += (load_word(p + i) & kHighBits) >> 7;
    }
    high += sum_lanes(lanes);
  }
  for (; i < size; ++i) high += p[i] >> 7;
  return high;
}

std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & kHighBits) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace qln
