// Any bytes as a workbook: either the whole container (bytes that start
// as a zip does) or the parts of one, split at zero bytes and zipped here:
// the sheet, the shared strings, the workbook and its relationships. They
// pack to a table or fail with a WorkbookError, the same however the bytes
// are read, and the table comes back through every sheet format.
#include <optional>
#include <string>
#include <vector>

#include "format/pack_sheet.h"
#include "format/xlsx_format.h"
#include "format/zip_writer.h"
#include "fuzz/fuzz_targets.h"

namespace qln::fuzzing {

namespace {

constexpr std::string_view kWorkbook =
    "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Sheet1\" r:id=\"rId1\"/></sheets></workbook>";
constexpr std::string_view kRelationships =
    "<Relationships><Relationship Id=\"rId1\" Type=\"t/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"t/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";

// The parts, the shared strings after the sheet as Excel writes them.
std::string package_of(std::string_view bytes) {
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const std::size_t zero = bytes.find('\0');
    parts.push_back(bytes.substr(0, zero));
    if (zero == std::string_view::npos) break;
    bytes.remove_prefix(zero + 1);
  }
  if (parts.size() == 3) parts.push_back(bytes);
  std::string package;
  ZipWriter zip = start_zip(string_sink(package));
  add_zip_entry(zip, "xl/workbook.xml", parts.size() > 2 ? parts[2] : kWorkbook);
  add_zip_entry(zip, "xl/_rels/workbook.xml.rels", parts.size() > 3 ? parts[3] : kRelationships);
  add_zip_entry(zip, "xl/worksheets/sheet1.xml", parts[0]);
  if (parts.size() > 1) add_zip_entry(zip, "xl/sharedStrings.xml", parts[1]);
  finish_zip(zip);
  return package;
}

// A workbook read at most `most` bytes per read, as a file can give fewer.
RandomAccessSource trickle_random_access(std::string_view bytes, std::size_t most) {
  const RandomAccessSource whole = memory_random_access(bytes);
  return {whole.size, [whole, most](std::uint64_t offset, char* buffer, std::size_t capacity) {
            return whole.read_at(offset, buffer, std::min(capacity, most));
          }};
}

struct Packed {
  std::optional<std::string> table;
  std::string place, error;
  bool operator==(const Packed&) const = default;
};

std::string describe(const Packed& packed) {
  if (packed.table) return "a table of " + std::to_string(packed.table->size()) + " bytes";
  return "\"" + packed.place + ": " + packed.error + "\"";
}

Packed pack(RandomAccessSource workbook) {
  Packed packed;
  try {
    std::string table;
    pack_xlsx(std::move(workbook), {}, string_rewritable(table));
    packed.table = table;
  } catch (const WorkbookError& error) {
    packed.place = error.place;
    packed.error = error.what();
  }
  return packed;
}

}  // namespace

void fuzz_xlsx(std::string_view bytes) {
  const std::string package = bytes.starts_with("PK") ? std::string(bytes) : package_of(bytes);
  const Packed packed = pack(memory_random_access(package));
  const Packed trickled = pack(trickle_random_access(package, 1 + bytes.size() % 7));
  check(trickled == packed, "reading a few bytes at a time gives " + describe(trickled) + " instead of " +
                                describe(packed) + " for " + excerpt(bytes));
  if (!packed.table) {
    check(!packed.error.empty(), "an error without words for " + excerpt(bytes));
    return;
  }
  check_back_through_every_sheet(*packed.table, "workbook reader", " for " + excerpt(bytes));
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_xlsx, data, size);
}
#endif
