#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/file_system.hpp"
#include "base/package_records.hpp"

// Packages read and written through libzip. Failures throw EngineError whose
// code is the system's or libzip's. The pieces below this header: the
// package's input (package_input), its output (package_output), entries
// prepared ahead (prepared_source), libdeflate's pooled codecs
// (codec_pool), the one decoder of entries (entry_decoder), the check
// of the records against the file (package_records) and the copy of a
// stored entry (stored_entry_source).
namespace dorvanel {

struct PackageOutputResult;

// libzip's archive, which only the implementation sees.
struct LibzipArchive;
struct LibzipArchiveCloser {
  void operator()(LibzipArchive* archive) const;
};
using ArchiveHandle = std::unique_ptr<LibzipArchive, LibzipArchiveCloser>;

// libzip's own errors; an Error's `cause` keeps the system's or zlib's code
// that came with one, and its code_message() is libzip's description of
// both ("Read error: Permission denied").
const std::error_category& libzip_category();

// No entry is read beyond this many uncompressed bytes, whatever the package
// declares: a hostile or damaged package must not exhaust memory.
inline constexpr std::uint64_t kEntrySizeLimit = std::uint64_t{512} << 20;

// A package opened read-only. Only the central directory is read on opening.
class ZipReader {
 public:
  // Opens the regular file at `path`, never through a link, never blocking.
  explicit ZipReader(const std::filesystem::path& path);
  // Reads an open file, which the reader then owns; `path` names it in errors.
  ZipReader(OpenFile file, const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  std::uint64_t entry_count() const { return entry_count_; }
  // The name as stored in the package, byte for byte.
  std::string_view entry_name(std::uint64_t index) const;
  // The last entry of that name: a name stored twice reads as its later entry.
  std::optional<std::uint64_t> find_last(std::string_view name) const;
  // The same, but throws when the package has no entry of that name.
  std::uint64_t require(std::string_view name) const;
  // True when a later entry has the same name.
  bool is_shadowed(std::uint64_t index) const;
  // True when the entry is stored without compression.
  bool is_stored(std::uint64_t index) const;

  // An entry's content, checked against its checksum.
  std::string read(std::uint64_t index, std::uint64_t limit = kEntrySizeLimit) const;
  // Throws when the package has no entry of that name.
  std::string read(std::string_view name, std::uint64_t limit = kEntrySizeLimit) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  friend class ZipWriter;  // copies entries as they are stored

  std::filesystem::path path_;
  OpenFile file_;  // outlives the archive
  ArchiveHandle archive_;
  std::uint64_t entry_count_ = 0;
  std::unordered_map<std::string_view, std::uint64_t> last_index_;  // views into libzip's names
  std::uint64_t file_size_ = 0;
  std::vector<EntryRecord> records_;  // by index
};

// An entry's content as it will be written: deflated ahead of time (the
// work can then happen away from the disk), or stored.
struct EntryContent {
  std::string bytes;  // as written to the package
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // of the content itself
  bool deflated = false;
};
// Deflated at libdeflate's fastest level, about as small as the parts Word
// writes; every reader inflates it as usual.
EntryContent deflate_content(std::string_view content);
// The same for the content the `pieces` make one after the other, without
// joining them first.
EntryContent deflate_pieces(const std::vector<std::string_view>& pieces);
EntryContent stored_content(std::string content);

// A new package, written in one go when it is closed, straight to its path
// and flushed to disk. The path must not exist: it is created exclusively
// and never followed. Until then nothing is on disk; a writer destroyed
// without close(), or a close() that fails, leaves no file behind.
class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& path);
  // The package `name` in an open folder. Without `flush`, close() leaves
  // flushing the file to disk to the caller.
  ZipWriter(const Folder& folder, const std::filesystem::path& name, bool flush = true);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Copies an entry as it is stored: name, compressed bytes, method, time and
  // attributes. The source must stay open until close(). Returns the new
  // entry's index.
  std::uint64_t copy_raw(const ZipReader& source, std::uint64_t index);

  // Adds an entry with the given content, deflated as deflate_content does
  // (or stored, when `deflate` is false), time stamped now unless `modified`
  // is given. Returns its index.
  std::uint64_t add(std::string_view name, std::string content, std::optional<std::time_t> modified = std::nullopt,
                    bool deflate = true);
  std::uint64_t add(std::string_view name, EntryContent content, std::optional<std::time_t> modified = std::nullopt);
  // The same without a copy of the content, which the caller keeps as it
  // is until the writer is closed or destroyed.
  std::uint64_t add_kept(std::string_view name, const EntryContent& content,
                         std::optional<std::time_t> modified = std::nullopt);

  // Gives an entry the system and external attributes of a source entry.
  void copy_attributes(std::uint64_t entry, const ZipReader& source, std::uint64_t source_index);

  // Writes the package. When `stop` is requested while the data is written,
  // the write ends, nothing is left on disk and close() throws Cancelled.
  void close(std::stop_token stop = {});

  // The file written, once close() created it.
  const FileIdentity& written() const;
  // The file written, still open: it is closed when the writer goes
  // unless it is taken.
  WrittenFile take_written();

 private:
  void open(const Folder& folder, const std::filesystem::path& name, bool flush);

  std::filesystem::path path_;
  std::shared_ptr<PackageOutputResult> output_;  // shared with libzip's destination
  ArchiveHandle archive_;
};

}  // namespace dorvanel
