// Identifiers that more than one string carries, found as the strings stream
// by, for a warning: both formats allow them, and a table from elsewhere that
// holds them must survive the round trip, so nothing is refused.
//
// Four bytes per string are kept (its ID, in input order, so that a string's
// position is its index), plus one byte per string for the gaps between the
// places of a listing with blank lines. The search, skipped while the IDs
// only rise, needs two to four bytes more per string while it runs, for the
// bits that pick the few IDs worth sorting.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qln {

// How many duplicated IDs a warning names, and how many places of each.
inline constexpr std::size_t kNamedDuplicates = 5;
inline constexpr std::size_t kNamedPlaces = 3;

// IDs kept in chunks of a fixed size: growing never copies what is there,
// so that memory stays at 4 bytes an ID, where a vector's doubling would for
// a moment hold three times as many.
class IdList {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  void push_back(std::int32_t ID) {
    if (size_ % kChunk == 0) chunks_.emplace_back(new std::int32_t[kChunk]);
    chunks_.back()[size_ % kChunk] = ID;
    ++size_;
  }
  void append(std::span<const std::int32_t> ids) {
    while (!ids.empty()) {
      if (size_ % kChunk == 0) chunks_.emplace_back(new std::int32_t[kChunk]);
      const std::size_t count = std::min(ids.size(), kChunk - size_ % kChunk);
      std::copy(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count),
                &chunks_.back()[size_ % kChunk]);
      size_ += count;
      ids = ids.subspan(count);
    }
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int32_t operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  // The IDs a chunk at a time, for loops that go through them all.
  std::size_t chunk_count() const { return chunks_.size(); }
  std::span<const std::int32_t> chunk(std::size_t c) const {
    return {chunks_[c].get(), c + 1 < chunks_.size() ? kChunk : size_ - c * kChunk};
  }
  std::int32_t back() const { return (*this)[size_ - 1]; }

  IdList() = default;
  IdList(const IdList& other) { *this = other; }
  IdList& operator=(const IdList& other) {
    if (this == &other) return *this;
    chunks_.clear();
    size_ = 0;
    for (std::size_t i = 0; i < other.size_; ++i) push_back(other[i]);
    return *this;
  }
  IdList(IdList&&) = default;
  IdList& operator=(IdList&&) = default;

 private:
  std::vector<std::unique_ptr<std::int32_t[]>> chunks_;
  std::size_t size_ = 0;
};

struct DuplicateIds {
  IdList ids;          // in input order
  bool rising = true;  // each ID larger than the one before: no duplicates
  std::uint64_t first_place = 0;
  std::uint64_t last_place = 0;
  // Places are rebuilt from the first one and the gaps: gaps[i] is how many
  // places lie between string i - 1 and string i. Empty while every gap is
  // zero (records, or a listing without blank lines); 255 stands for a gap
  // of 255 or more, found in long_gaps as (position, gap).
  std::vector<std::uint8_t> gaps;
  std::vector<std::pair<std::size_t, std::uint64_t>> long_gaps;
};

// Records the next string's ID and its place: its listing line number or its
// record number, counted from 1. Places must rise from one call to the next;
// throws std::logic_error when they do not.
void note_id(DuplicateIds& seen, std::int32_t ID, std::uint64_t place);

// The IDs of a run of strings, gathered in order apart (on another thread)
// with what noting them needs to know, so that noting them costs little
// more than a copy.
struct GatheredIds {
  std::vector<std::int32_t> ids;
  // Each string's place, from 1 in the run; empty while they are 1, 2, 3...
  std::vector<std::uint32_t> places;
  bool rising = true;  // each ID larger than the one before

  void clear() {
    ids.clear();
    places.clear();
    rising = true;
  }
  std::size_t room() const { return ids.capacity() * sizeof ids[0] + places.capacity() * sizeof places[0]; }
  void add(std::int32_t ID, std::uint32_t place) {
    if (!ids.empty() && ID <= ids.back()) rising = false;
    if (!places.empty()) {
      places.push_back(place);
    } else if (place != ids.size() + 1) {
      for (std::uint32_t before = 1; before <= ids.size(); ++before) places.push_back(before);
      places.push_back(place);
    }
    ids.push_back(ID);
  }
};

// The strings of a run gathered so, in order after those noted: string i at
// place `base` + its place in the run.
void note_ids(DuplicateIds& seen, const GatheredIds& run, std::uint64_t base);

// Notes the run's IDs as note_ids does and counts its strings into
// `Number`; throws InputError, at the place of the first string too many,
// when they would be more than 2147483647 in all.
void note_counted_ids(DuplicateIds& seen, const GatheredIds& run, std::uint64_t base, std::int32_t& Number);

struct DuplicatedId {
  std::int32_t ID = 0;
  std::uint64_t strings = 0;          // how many strings carry it, at least 2
  std::vector<std::uint64_t> places;  // the first kNamedPlaces of theirs, rising
};

struct Duplicates {
  std::uint64_t count = 0;          // identifiers that more than one string carries
  std::vector<DuplicatedId> first;  // the first kNamedDuplicates of them to appear
};

// On up to `threads` threads, the caller's among them, where there are
// enough IDs for it to pay.
Duplicates find_duplicates(const DuplicateIds& seen, unsigned threads = 1);

enum class PlaceKind { line, record };

// The one warning line, without the program's prefix or the file's name, or
// "" when there are no duplicates: "2 identifiers appear more than once: 1
// (lines 3 and 4), 7 (lines 5, 9, 12 and 2 more); the table keeps every
// entry". A listing's lines are named when packing, a table's records
// ("...; the listing keeps every record") when unpacking.
std::string duplicates_warning(const Duplicates& found, PlaceKind kind);

// The same without what the output keeps: "2 identifiers appear more than
// once: 1 (records 3 and 4), ...", for a message of its own.
std::string duplicates_named(const Duplicates& found, PlaceKind kind);

}  // namespace qln
