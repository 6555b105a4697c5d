#include "base/codec_pool.hpp"

#include <new>
#include <string>
#include <utility>

#include "base/zip_archive.hpp"

namespace dorvanel {
namespace {

// Level 1: about as small as the parts Word writes, several times faster
// than zlib's default level.
constexpr int kLevel = 1;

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
  // than the compression itself of markup that shrinks a hundredfold.
  thread_local std::string scratch;
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), content.size());
  if (scratch.size() < bound) scratch.resize(bound);
  const std::size_t size =
      libdeflate_deflate_compress(compressor.get(), content.data(), content.size(), scratch.data(), bound);
  entry.bytes.assign(scratch.data(), size);  // never 0: the bound always suffices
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
