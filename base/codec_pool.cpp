#include "base/codec_pool.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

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
// a buffer of the caller's, kept for the next part.
struct FastDeflateTables {
  std::uint8_t bytes[ISAL_DEF_LVL1_DEFAULT];
};
void free_tables(FastDeflateTables* tables) { delete tables; }

// `content` deflated into `out` (of `capacity` bytes): its size, or none
// when it does not fit (content that does not shrink) or ISA-L fails.
std::optional<std::size_t> deflate_fast(std::string_view content, char* out, std::size_t capacity) {
  static KeptForReuse<FastDeflateTables, free_tables> kept;
  const auto tables = kept.borrow([]() -> FastDeflateTables* { return new (std::nothrow) FastDeflateTables; });
  // ISA-L counts in 32 bits.
  if (!tables || content.size() > UINT32_MAX || capacity > UINT32_MAX) return std::nullopt;
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<std::uint32_t>(content.size());
  stream.next_out = reinterpret_cast<std::uint8_t*>(out);
  stream.avail_out = static_cast<std::uint32_t>(capacity);
  stream.level = 1;
  stream.level_buf = tables->bytes;
  stream.level_buf_size = sizeof tables->bytes;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.gzip_flag = IGZIP_DEFLATE;
  if (isal_deflate_stateless(&stream) != COMP_OK) return std::nullopt;
  return stream.total_out;
}
#endif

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
  // Compressed into the thread's own buffer, kept from part to part: a
  // buffer of the bound's size, new each time, costs more to clear and map
  // than the compression itself of markup that shrinks a hundredfold. Left
  // uncleared, its pages past the compressed bytes are never touched.
  thread_local std::unique_ptr<char[]> scratch;
  thread_local std::size_t scratch_size = 0;
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), content.size());
  if (scratch_size < bound) {
    scratch = std::make_unique_for_overwrite<char[]>(bound);
    scratch_size = bound;
  }
#ifdef DORVANEL_HAVE_ISAL
  if (const auto size = deflate_fast(content, scratch.get(), bound)) {
    entry.bytes.assign(scratch.get(), *size);
    return entry;
  }
#endif
  const std::size_t size =
      libdeflate_deflate_compress(compressor.get(), content.data(), content.size(), scratch.get(), bound);
  entry.bytes.assign(scratch.get(), size);  // never 0: the bound always suffices
  return entry;
}

EntryContent stored_content(std::string content) {
  EntryContent entry;
  entry.size = content.size();
  entry.crc = checksum(content);
  entry.bytes = std::move(content);
  return entry;
}

}  // namespace dorvanel
