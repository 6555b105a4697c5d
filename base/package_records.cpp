/*
 * Checks that the central directory gives every entry its own stretch of the file. records_fit
 * first has the file's tail searched backwards for an end record that matches the given entry
 * count, then loads the directory and walks its records in order, comparing names with libzip's.
 * The offset and compressed size of each record, taken from the ZIP64 extra field where needed,
 * become a stretch, and sorting the stretches shows whether two overlap. The first mismatch ends
 * the check with false, and the caller's records may then be only partly filled.
 */
#include "base/package_records.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.hpp"

namespace dorvanel {

// Starts from the last byte, the most significant: the bytes 34 12 in hex give 0x1234. A size
// above 8 would lose the highest bytes.
std::uint64_t little_endian(const unsigned char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

namespace {

// Where the central directory lies, as the end record that libzip found
// tells: the last one whose directory ends before it and holds `entries`
// records.
struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
std::optional<CentralDirectory> find_central_directory(std::FILE* file, std::uint64_t file_size,
                                                       std::uint64_t entries) {
  constexpr std::uint64_t kEndRecord = 22;
  constexpr std::uint64_t kLongestComment = 0xFFFF;
  // Only a comment of at most 65535 bytes follows the 22-byte end record, so the last 65557 bytes
  // are enough.
  const std::uint64_t tail_size = std::min(file_size, kEndRecord + kLongestComment);
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (read_at(file, tail_start, tail.data(), tail.size()) != static_cast<std::int64_t>(tail.size()))
    return std::nullopt;
  // Starts one past the last place where a whole record fits, since at-- lowers it before use: a
  // tail of 22 bytes tries only 0, a shorter one nothing.
  for (std::size_t at = tail.size() >= kEndRecord ? tail.size() - kEndRecord + 1 : 0; at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    if (std::memcmp(end, "PK\5\6", 4) != 0) continue;
    const std::uint64_t position = tail_start + at;
    CentralDirectory directory{little_endian(end + 16, 4), little_endian(end + 12, 4)};
    std::uint64_t count = little_endian(end + 10, 2);
    if (count == 0xFFFF || directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF) {
      // ZIP64: the locator just before points at the larger end record.
      unsigned char locator[20];
      unsigned char record[56];
      if (position < 20 || read_at(file, position - 20, locator, 20) != 20 || std::memcmp(locator, "PK\6\7", 4) != 0)
        continue;
      const std::uint64_t record_at = little_endian(locator + 8, 8);
      if (record_at > file_size || read_at(file, record_at, record, 56) != 56 || std::memcmp(record, "PK\6\6", 4) != 0)
        continue;
      count = little_endian(record + 32, 8);
      directory = {little_endian(record + 48, 8), little_endian(record + 40, 8)};
    }
    // The signature can also turn up inside a comment, so a match counts only if its numbers hold.
    // Comparing by subtraction avoids the overflow that offset plus size could have.
    if (count == entries && directory.offset <= position && directory.size <= position - directory.offset) {
      return directory;
    }
  }
  return std::nullopt;
}

}  // namespace

bool records_fit(zip_t* archive, std::uint64_t entries, std::FILE* file, std::uint64_t file_size,
                 std::vector<EntryRecord>* records) {
  // An empty package has nothing to overlap; records stays as the caller passed it.
  if (entries == 0) return true;
  const auto directory = find_central_directory(file, file_size, entries);
  if (!directory) return false;
  // The search accepted only a directory that lies before its end record, so this buffer is never
  // larger than the file.
  std::vector<unsigned char> central(static_cast<std::size_t>(directory->size));
  if (read_at(file, directory->offset, central.data(), central.size()) != static_cast<std::int64_t>(central.size())) {
    return false;
  }
  constexpr std::uint64_t kLocalHeader = 30;
  constexpr std::size_t kRecord = 46;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
  places.reserve(static_cast<std::size_t>(entries));
  if (records != nullptr) records->assign(static_cast<std::size_t>(entries), EntryRecord{});
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // at never passes central.size(), so the subtraction cannot wrap; the check of the variable
    // parts below relies on this one in turn.
    if (central.size() - at < kRecord || std::memcmp(central.data() + at, "PK\1\2", 4) != 0) return false;
    const unsigned char* record = central.data() + at;
    const std::size_t name_size = little_endian(record + 28, 2);
    const std::size_t extra_size = little_endian(record + 30, 2);
    const std::size_t comment_size = little_endian(record + 32, 2);
    if (central.size() - at - kRecord < name_size + extra_size + comment_size) return false;
    const char* name = reinterpret_cast<const char*>(record + kRecord);
    // The raw name is compared byte for byte, without decoding. known ends at its first zero byte,
    // so a stored name that contains one does not match.
    const char* known = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (known == nullptr || std::string_view(known) != std::string_view(name, name_size)) return false;
    std::uint64_t compressed = little_endian(record + 20, 4);
    std::uint64_t offset = little_endian(record + 42, 4);
    // Values too large for their field are in the ZIP64 extra field, in
    // this order.
    const bool long_size = little_endian(record + 24, 4) == 0xFFFFFFFF;
    const bool long_compressed = compressed == 0xFFFFFFFF;
    const bool long_offset = offset == 0xFFFFFFFF;
    const unsigned char* extra = record + kRecord + name_size;
    for (std::size_t field = 0; field + 4 <= extra_size;) {
      const std::uint64_t id = little_endian(extra + field, 2);
      const std::size_t length = little_endian(extra + field + 2, 2);
      // A field that claims more than the extra data holds ends the walk; values not found by then
      // keep 0xFFFFFFFF and face the bounds check as such.
      if (field + 4 + length > extra_size) break;
      if (id == 0x0001) {
        const unsigned char* value = extra + field + 4;
        std::size_t used = 0;
        const auto next = [&](std::uint64_t& into) {
          if (used + 8 > length) return false;
          into = little_endian(value + used, 8);
          used += 8;
          return true;
        };
        std::uint64_t ignored = 0;
        // Only values marked as long are read, so when just the offset is, it is the first 8
        // bytes. The uncompressed size is read merely to step over it.
        if ((long_size && !next(ignored)) || (long_compressed && !next(compressed)) || (long_offset && !next(offset))) {
          return false;
        }
        break;
      }
      field += 4 + length;
    }
    // Each subtraction relies on the comparison before it. In a file of 1000 bytes, an entry at
    // 900 with 80 compressed bytes leaves 20, too few for the 30-byte header, and is refused.
    if (offset > file_size || compressed > file_size - offset || kLocalHeader > file_size - offset - compressed) {
      return false;
    }
    places.emplace_back(offset, offset + kLocalHeader + compressed);
    if (records != nullptr) {
      (*records)[static_cast<std::size_t>(i)] =
          EntryRecord{offset, static_cast<std::uint16_t>(little_endian(record + 8, 2)), (record[36] & 1) != 0};
    }
    at += kRecord + name_size + extra_size + comment_size;
  }
  // Once sorted by start, neighbours are enough to compare: (0, 130) and (100, 180) fail because
  // 100 < 130, while a start at 130 passes. Equal offsets always fail, as each stretch is at least
  // 30 bytes long.
  std::sort(places.begin(), places.end());
  for (std::size_t k = 1; k < places.size(); ++k) {
    if (places[k].first < places[k - 1].second) return false;
  }
  return true;
}

}  // namespace dorvanel
