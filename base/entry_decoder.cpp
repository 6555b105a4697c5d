#include "base/entry_decoder.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/codec_pool.hpp"
#include "base/error.hpp"
#include "base/libzip_error.hpp"

namespace dorvanel {
namespace {

// The most allocated for an entry before its data arrives: a package of a
// few bytes may declare gigabytes.
constexpr std::uint64_t kFirstAllocationCap = std::uint64_t{64} << 20;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// An honest entry, inflated in one call; nothing when anything about it
// is unusual (read_streamed then tells what).
std::optional<std::string> read_whole(zip_t* archive, std::uint64_t index, std::uint64_t limit) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
      stat.encryption_method != ZIP_EM_NONE) {
    return std::nullopt;
  }
  const bool stored = stat.comp_method == ZIP_CM_STORE;
  if (!stored && stat.comp_method != ZIP_CM_DEFLATE) return std::nullopt;
  // Only sizes that can be true, within the limit and within what is first
  // allocated for an entry read as it arrives: every other case is read
  // that way, which tells exactly what is wrong and allocates only for data
  // that really comes.
  if (stat.size > limit || stat.size > kFirstAllocationCap || stat.comp_size > kFirstAllocationCap ||
      (stored && stat.size != stat.comp_size) || (!stored && stat.size / 1032 > stat.comp_size + 4)) {
    return std::nullopt;
  }

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!file) return std::nullopt;
  const auto read_exactly = [&](char* data, std::uint64_t length) {
    std::uint64_t filled = 0;
    while (filled < length) {
      const zip_int64_t got = zip_fread(file.get(), data + filled, length - filled);
      if (got <= 0) return false;
      filled += static_cast<std::uint64_t>(got);
    }
    return true;
  };
  std::string content(static_cast<std::size_t>(stat.size), '\0');
  if (stored) {
    if (!read_exactly(content.data(), stat.comp_size)) return std::nullopt;
  } else {
    // The compressed bytes, then the whole entry in one call.
    const auto compressed = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(stat.comp_size));
    if (!read_exactly(compressed.get(), stat.comp_size)) return std::nullopt;
    const Decompressor decompressor = borrow_decompressor();
    if (!decompressor || libdeflate_deflate_decompress(decompressor.get(), compressed.get(), stat.comp_size,
                                                       content.data(), content.size(), nullptr) != LIBDEFLATE_SUCCESS) {
      return std::nullopt;
    }
  }
  if (checksum(content) != stat.crc) return std::nullopt;
  return content;
}

// Read through libzip's own decoder, which tells exactly what is wrong,
// and allocated only for data that really comes.
std::string read_streamed(zip_t* archive, std::uint64_t index, std::uint64_t limit, const std::filesystem::path& path) {
  const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  const std::string name = raw_name != nullptr ? raw_name : "";
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) fail_libzip(ErrorKind::read_entry, path, name, zip_get_error(archive));

  // The declared size is only a hint for the first allocation: a package of
  // a few bytes may claim gigabytes. Deflate expands data at most about 1032
  // times, and the buffer grows as the data really arrives.
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::uint64_t hint = 0;
  if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) hint = stat.size;
  if (stat.valid & ZIP_STAT_COMP_SIZE) hint = std::min<std::uint64_t>(hint, stat.comp_size * 1032 + 4096);
  hint = std::min({hint, kFirstAllocationCap, limit});

  std::string content;
  content.resize(static_cast<std::size_t>(std::max<std::uint64_t>(hint, 1) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (content.size() > limit) {
        throw EngineError(Error{.kind = ErrorKind::entry_too_large, .path = path, .entry = name, .limit = limit});
      }
      content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(content.size() * 2, limit + 1)));
    }
    const zip_int64_t got = zip_fread(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) fail_libzip(ErrorKind::read_entry, path, name, zip_file_get_error(file.get()));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

}  // namespace

std::string decode_entry(zip_t* archive, std::uint64_t index, std::uint64_t limit, const std::filesystem::path& path) {
  if (auto whole = read_whole(archive, index, limit)) return std::move(*whole);
  return read_streamed(archive, index, limit, path);
}

}  // namespace dorvanel
