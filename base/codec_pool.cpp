#include "base/codec_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef DORVANEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "base/zip_archive.hpp"

namespace dorvanel {
namespace {

// Level 1: about as small as the parts Word writes, several times faster
// than zlib's default level.
constexpr int kLevel = 1;

#ifdef DORVANEL_HAVE_ISAL
// ISA-L's level 1 is about 2.7 times as fast as libdeflate's on real main
// parts, for output about 5 % larger. Its hash tables and tokens live in
// a buffer of the caller's, kept for the next part, and so does the small
// buffer content given in pieces is gathered in.
constexpr std::size_t kGathered = std::size_t{64} << 10;
struct FastDeflateTables {
  std::uint8_t bytes[ISAL_DEF_LVL1_DEFAULT];
  char gathered[kGathered];
};
void free_tables(FastDeflateTables* tables) { delete tables; }

FastDeflateTables* new_tables() { return new (std::nothrow) FastDeflateTables; }

// A stream of ISA-L's into `out` (of `capacity` bytes) with tables from
// `tables`; false when ISA-L, which counts in 32 bits, cannot take it.
bool start_fast_deflate(isal_zstream& stream, FastDeflateTables& tables, char* out, std::size_t capacity) {
  if (capacity > UINT32_MAX) return false;
  stream.next_out = reinterpret_cast<std::uint8_t*>(out);
  stream.avail_out = static_cast<std::uint32_t>(capacity);
  stream.level = 1;
  stream.level_buf = tables.bytes;
  stream.level_buf_size = sizeof tables.bytes;
  stream.flush = NO_FLUSH;
  stream.gzip_flag = IGZIP_DEFLATE;
  return true;
}

KeptForReuse<FastDeflateTables, free_tables>& fast_deflate_tables() {
  static KeptForReuse<FastDeflateTables, free_tables> kept;
  return kept;
}

// `content` deflated into `out` (of `capacity` bytes): its size, or none
// when it does not fit (content that does not shrink) or ISA-L fails.
std::optional<std::size_t> deflate_fast(std::string_view content, char* out, std::size_t capacity) {
  const auto tables = fast_deflate_tables().borrow(new_tables);
  if (!tables || content.size() > UINT32_MAX) return std::nullopt;
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  if (!start_fast_deflate(stream, *tables, out, capacity)) return std::nullopt;
  stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<std::uint32_t>(content.size());
  stream.end_of_stream = 1;
  if (isal_deflate_stateless(&stream) != COMP_OK) return std::nullopt;
  return stream.total_out;
}

// The same for the content `pieces` make, gathered through a small buffer
// that stays in the cache; their CRC-32 into `crc`.
std::optional<std::size_t> deflate_fast(const std::vector<std::string_view>& pieces, char* out, std::size_t capacity,
                                        std::uint32_t& crc) {
  const auto tables = fast_deflate_tables().borrow(new_tables);
  if (!tables) return std::nullopt;
  char* const gathered = tables->gathered;
  isal_zstream stream;
  isal_deflate_init(&stream);
  if (!start_fast_deflate(stream, *tables, out, capacity)) return std::nullopt;
  std::size_t filled = 0;
  // False when ISA-L fails, or stops short for want of room.
  const auto deflate_gathered = [&](bool last) {
    crc = libdeflate_crc32(crc, gathered, filled);
    stream.next_in = reinterpret_cast<std::uint8_t*>(gathered);
    stream.avail_in = static_cast<std::uint32_t>(filled);
    stream.end_of_stream = last ? 1 : 0;
    filled = 0;
    return isal_deflate(&stream) == COMP_OK && stream.avail_in == 0;
  };
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const std::size_t taken = std::min(piece.size(), kGathered - filled);
      std::memcpy(gathered + filled, piece.data(), taken);
      filled += taken;
      piece.remove_prefix(taken);
      if (filled == kGathered && !deflate_gathered(false)) return std::nullopt;
    }
  }
  if (!deflate_gathered(true) || stream.internal_state.state != ZSTATE_END) return std::nullopt;
  return stream.total_out;
}
#endif

// Compressed output goes into the thread's own buffer, kept from part to
// part: a buffer of the bound's size, new each time, costs more to clear
// and map than the compression itself of markup that shrinks a
// hundredfold. Left uncleared, its pages past the compressed bytes are
// never touched.
char* compression_buffer(std::size_t bound) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t size = 0;
  if (size < bound) {
    buffer = std::make_unique_for_overwrite<char[]>(bound);
    size = bound;
  }
  return buffer.get();
}

}  // namespace

Decompressor borrow_decompressor() {
  static KeptForReuse<libdeflate_decompressor, libdeflate_free_decompressor> decompressors;
  return decompressors.borrow(libdeflate_alloc_decompressor);
}

Compressor borrow_compressor() {
  static KeptForReuse<libdeflate_compressor, libdeflate_free_compressor> compressors;
  return compressors.borrow([] { return libdeflate_alloc_compressor(kLevel); });
}

std::uint32_t checksum(std::string_view content) { return libdeflate_crc32(0, content.data(), content.size()); }

EntryContent deflate_content(std::string_view content) {
  const Compressor compressor = borrow_compressor();
  if (!compressor) throw std::bad_alloc();
  EntryContent entry;
  entry.deflated = true;
  entry.size = content.size();
  entry.crc = checksum(content);
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), content.size());
  char* const out = compression_buffer(bound);
#ifdef DORVANEL_HAVE_ISAL
  if (const auto size = deflate_fast(content, out, bound)) {
    entry.bytes.assign(out, *size);
    return entry;
  }
#endif
  const std::size_t size = libdeflate_deflate_compress(compressor.get(), content.data(), content.size(), out, bound);
  entry.bytes.assign(out, size);  // never 0: the bound always suffices
  return entry;
}

EntryContent deflate_pieces(const std::vector<std::string_view>& pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
#ifdef DORVANEL_HAVE_ISAL
  {
    // Without a compressor: the bound of any of libdeflate's.
    const std::size_t bound = libdeflate_deflate_compress_bound(nullptr, size);
    char* const out = compression_buffer(bound);
    std::uint32_t crc = 0;
    if (const auto compressed = deflate_fast(pieces, out, bound, crc)) {
      EntryContent entry;
      entry.deflated = true;
      entry.size = size;
      entry.crc = crc;
      entry.bytes.assign(out, *compressed);
      return entry;
    }
  }
#endif
  // libdeflate takes its content whole.
  std::string joined;
  joined.reserve(size);
  for (const std::string_view piece : pieces) joined.append(piece);
  return deflate_content(joined);
}

EntryContent stored_content(std::string content) {
  EntryContent entry;
  entry.size = content.size();
  entry.crc = checksum(content);
  entry.bytes = std::move(content);
  return entry;
}

}  // namespace dorvanel
