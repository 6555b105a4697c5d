#include "base/zip_archive.hpp"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/error.hpp"
#include "base/file_system.hpp"

namespace dorvanel {
namespace {

// libzip's code in the low byte, the system's or zlib's (which may be
// negative) in the bits above.
class LibzipCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "libzip"; }
  std::string message(int value) const override {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, value & 0xFF, value >> 8);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
};

std::error_code code_of(const zip_error_t* error) {
  int system = zip_error_system_type(error) == ZIP_ET_NONE ? 0 : zip_error_code_system(error);
  // A system code too large to keep beside libzip's is left out.
  constexpr int kSystemLimit = 1 << 22;
  if (system >= kSystemLimit || system <= -kSystemLimit) system = 0;
  return std::error_code(zip_error_code_zip(error) | (system * 256), libzip_category());
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads and writes at an offset, without moving a shared file position.
std::int64_t read_at(std::FILE* file, std::uint64_t offset, void* data, std::size_t length) {
#ifdef _WIN32
  const int fd = _fileno(file);
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30)));
#else
  for (;;) {
    const ssize_t got = ::pread(fileno(file), data, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
#endif
}

bool write_all_at(std::FILE* file, std::uint64_t offset, const char* data, std::size_t length) {
  while (length > 0) {
#ifdef _WIN32
    const int fd = _fileno(file);
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    const int put = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30)));
#else
    const ssize_t put = ::pwrite(fileno(file), data, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
#endif
    if (put <= 0) return false;
    offset += static_cast<std::uint64_t>(put);
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint64_t size_of(std::FILE* file) {
#ifdef _WIN32
  const __int64 size = _filelengthi64(_fileno(file));
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
#else
  struct stat status {};
  return ::fstat(fileno(file), &status) == 0 && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
#endif
}

int sync_to_disk(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file));
#else
  return ::fsync(fileno(file));
#endif
}

// Data moves through one window of this size in each direction: libzip
// reads and writes a few KiB at a time and seeks between entries (and back
// to each local header once its entry is written), which inside a window
// costs no system call.
constexpr std::size_t kWindow = std::size_t{1} << 20;

// The most allocated for an entry before its data arrives: a package of a
// few bytes may declare gigabytes.
constexpr std::uint64_t kFirstAllocationCap = std::uint64_t{64} << 20;

// A package read through a window at an offset of its own; the file stays
// the reader's.
class PackageInput {
 public:
  PackageInput(std::FILE* file, std::uint64_t size) : file_(file), size_(size) { zip_error_init(&error_); }
  ~PackageInput() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* input = static_cast<PackageInput*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN: input->position_ = 0; return 0;
      case ZIP_SOURCE_READ: return input->read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &input->error_);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = input->size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t position =
            zip_source_seek_compute_offset(input->position_, input->size_, data, length, &input->error_);
        if (position < 0) return -1;
        input->position_ = static_cast<std::uint64_t>(position);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(input->position_);
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&input->error_, data, length);
      case ZIP_SOURCE_FREE: delete input; return 0;
      case ZIP_SOURCE_ACCEPT_EMPTY: return 0;  // an empty file is no package
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
      default: zip_error_set(&input->error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

 private:
  zip_int64_t read(char* data, zip_uint64_t length) {
    length = std::min<zip_uint64_t>(length, size_ > position_ ? size_ - position_ : 0);
    zip_uint64_t done = 0;
    while (done < length) {
      if (position_ >= window_start_ && position_ < window_start_ + window_filled_) {
        const std::size_t offset = static_cast<std::size_t>(position_ - window_start_);
        const std::size_t n = std::min<std::size_t>(window_filled_ - offset, static_cast<std::size_t>(length - done));
        std::memcpy(data + done, window_.get() + offset, n);
        done += n;
        position_ += n;
        continue;
      }
      // A large read goes straight to its destination.
      const std::size_t wanted = static_cast<std::size_t>(length - done);
      const bool direct = wanted >= kWindow;
      if (!direct && !window_) window_ = std::make_unique_for_overwrite<char[]>(kWindow);
      const std::int64_t got =
          direct ? read_at(file_, position_, data + done, wanted) : read_at(file_, position_, window_.get(), kWindow);
      if (got < 0) {
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return -1;
      }
      if (got == 0) break;  // the file shrank
      if (direct) {
        done += static_cast<std::uint64_t>(got);
        position_ += static_cast<std::uint64_t>(got);
      } else {
        window_start_ = position_;
        window_filled_ = static_cast<std::size_t>(got);
      }
    }
    return static_cast<zip_int64_t>(done);
  }

  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::unique_ptr<char[]> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_filled_ = 0;
  zip_error_t error_;
};

// The destination of a new package: written through a window straight to
// its own path, flushed to disk when libzip commits it (unless the caller
// flushes it later) and then kept open in `kept`, removed when libzip rolls
// it back or when it is discarded unwritten.
class PackageOutput {
 public:
  PackageOutput(const Folder& folder, std::filesystem::path name, FileIdentity& written, OpenFile& kept, bool flush)
      : folder_(folder), name_(std::move(name)), written_(written), kept_(kept), flush_(flush) {
    zip_error_init(&error_);
  }
  ~PackageOutput() {
    if (file_ != nullptr) discard();
    zip_error_fini(&error_);
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* output = static_cast<PackageOutput*>(state);
    switch (command) {
      case ZIP_SOURCE_BEGIN_WRITE:
        try {
          output->file_ = create_exclusively(output->folder_, output->name_, output->written_);
        } catch (const EngineError& error) {
          errno = error.error().code.value();
          return output->system_error(ZIP_ER_TMPOPEN);
        }
        output->created_ = true;
        return 0;
      case ZIP_SOURCE_WRITE:
        return output->write(static_cast<const char*>(data), static_cast<std::size_t>(length))
                   ? static_cast<zip_int64_t>(length)
                   : output->system_error(ZIP_ER_WRITE);
      case ZIP_SOURCE_SEEK_WRITE: {
        const std::uint64_t end = std::max(output->end_, output->window_start_ + output->window_filled_);
        const zip_int64_t position =
            zip_source_seek_compute_offset(output->position_, end, data, length, &output->error_);
        if (position < 0) return -1;
        output->position_ = static_cast<std::uint64_t>(position);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(output->position_);
      case ZIP_SOURCE_COMMIT_WRITE: return output->commit();
      case ZIP_SOURCE_ROLLBACK_WRITE: output->discard(); return 0;
      case ZIP_SOURCE_REMOVE: output->remove_file(); return 0;
      case ZIP_SOURCE_STAT:
        // Always a new package: libzip then starts from an empty archive.
        zip_error_set(&output->error_, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&output->error_, data, length);
      case ZIP_SOURCE_FREE: delete output; return 0;
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        // Reading a package that does not exist yet.
        zip_error_set(&output->error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

 private:
  zip_int64_t system_error(int code) {
    zip_error_set(&error_, code, errno);
    return -1;
  }

  bool write(const char* data, std::size_t length) {
    while (length > 0) {
      // Inside the window, or right after what it holds: copy into it.
      if (position_ < window_start_ || position_ > window_start_ + window_filled_) {
        if (!flush_window()) return false;
        window_start_ = position_;
      }
      const std::size_t offset = static_cast<std::size_t>(position_ - window_start_);
      if (offset == kWindow) {
        if (!flush_window()) return false;
        window_start_ = position_;
        continue;
      }
      if (offset == 0 && window_filled_ == 0 && length >= kWindow) {
        // A large block goes straight to the file.
        if (!write_all_at(file_, position_, data, length)) return false;
        position_ += length;
        end_ = std::max(end_, position_);
        window_start_ = position_;
        return true;
      }
      if (!window_) window_ = std::make_unique_for_overwrite<char[]>(kWindow);
      const std::size_t n = std::min(kWindow - offset, length);
      std::memcpy(window_.get() + offset, data, n);
      window_filled_ = std::max(window_filled_, offset + n);
      position_ += n;
      data += n;
      length -= n;
    }
    return true;
  }

  bool flush_window() {
    if (window_filled_ == 0) return true;
    if (!write_all_at(file_, window_start_, window_.get(), window_filled_)) return false;
    end_ = std::max(end_, window_start_ + window_filled_);
    window_filled_ = 0;
    return true;
  }

  zip_int64_t commit() {
    int error = 0;
    if (!flush_window() || (flush_ && sync_to_disk(file_) != 0)) error = errno;
    if (error == 0) {
      kept_.reset(std::exchange(file_, nullptr));
      return 0;
    }
    std::fclose(std::exchange(file_, nullptr));
    remove_file();
    zip_error_set(&error_, ZIP_ER_WRITE, error);
    return -1;
  }

  // Removed while still open: its number cannot belong to another file.
  void discard() {
    remove_file();
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  // Only a file this output created: never a leftover it refused to replace.
  void remove_file() {
    if (!created_) return;
    remove_if_written(folder_, name_, written_);
    created_ = false;
  }

  const Folder& folder_;
  std::filesystem::path name_;
  FileIdentity& written_;
  OpenFile& kept_;
  bool flush_;
  std::FILE* file_ = nullptr;
  bool created_ = false;
  std::unique_ptr<char[]> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_filled_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
  zip_error_t error_;
};

// An entry's content prepared ahead: libzip writes it as it is, with the
// sizes and checksum it declares.
class PreparedSource {
 public:
  explicit PreparedSource(EntryContent content) : content_(std::move(content)) { zip_error_init(&error_); }
  ~PreparedSource() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<PreparedSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN: source->position_ = 0; return 0;
      case ZIP_SOURCE_READ: {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(length), source->content_.bytes.size() - source->position_);
        std::memcpy(data, source->content_.bytes.data() + source->position_, n);
        source->position_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error_);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = source->content_.size;
        stat->comp_size = source->content_.bytes.size();
        stat->crc = source->content_.crc;
        stat->comp_method = source->content_.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->valid |=
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error_, data, length);
      case ZIP_SOURCE_FREE: delete source; return 0;
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
      default: zip_error_set(&source->error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

 private:
  EntryContent content_;
  std::size_t position_ = 0;
  zip_error_t error_;
};

// libdeflate's compressors and decompressors, kept for the next entry
// instead of being made for each. Kept in a pool, not in thread_local
// objects: mingw-w64's static runtime crashes when a thread that made
// thread_local objects with destructors ends.
template <typename T, void (*Free)(T*)>
class KeptForReuse {
 public:
  struct GiveBack {
    KeptForReuse* pool;
    void operator()(T* item) const { pool->give_back(item); }
  };
  using Borrowed = std::unique_ptr<T, GiveBack>;

  KeptForReuse() = default;
  KeptForReuse(const KeptForReuse&) = delete;
  KeptForReuse& operator=(const KeptForReuse&) = delete;
  ~KeptForReuse() {
    for (T* item : kept_) Free(item);
  }

  // One kept before, or a new one from `make` (null when it fails).
  template <typename Make>
  Borrowed borrow(Make make) {
    {
      const std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        T* item = kept_.back();
        kept_.pop_back();
        return Borrowed(item, GiveBack{this});
      }
    }
    return Borrowed(make(), GiveBack{this});
  }

 private:
  void give_back(T* item) {
    const std::lock_guard lock(mutex_);
    kept_.push_back(item);
  }

  std::mutex mutex_;
  std::vector<T*> kept_;
};

std::uint32_t checksum(std::string_view content) { return libdeflate_crc32(0, content.data(), content.size()); }

std::uint64_t little_endian(const unsigned char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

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
  const std::uint64_t tail_size = std::min(file_size, kEndRecord + kLongestComment);
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (read_at(file, tail_start, tail.data(), tail.size()) != static_cast<std::int64_t>(tail.size()))
    return std::nullopt;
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
    if (count == entries && directory.offset <= position && directory.size <= position - directory.offset) {
      return directory;
    }
  }
  return std::nullopt;
}

// True when the package's central records are those libzip read and give
// every entry a place of its own within the file: from its local record on,
// at least the local header and the compressed data, no two overlapping.
bool records_fit(zip_t* archive, std::uint64_t entries, std::FILE* file, std::uint64_t file_size) {
  if (entries == 0) return true;
  const auto directory = find_central_directory(file, file_size, entries);
  if (!directory) return false;
  std::vector<unsigned char> records(static_cast<std::size_t>(directory->size));
  if (read_at(file, directory->offset, records.data(), records.size()) != static_cast<std::int64_t>(records.size())) {
    return false;
  }
  constexpr std::uint64_t kLocalHeader = 30;
  constexpr std::size_t kRecord = 46;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
  places.reserve(static_cast<std::size_t>(entries));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (records.size() - at < kRecord || std::memcmp(records.data() + at, "PK\1\2", 4) != 0) return false;
    const unsigned char* record = records.data() + at;
    const std::size_t name_size = little_endian(record + 28, 2);
    const std::size_t extra_size = little_endian(record + 30, 2);
    const std::size_t comment_size = little_endian(record + 32, 2);
    if (records.size() - at - kRecord < name_size + extra_size + comment_size) return false;
    const char* name = reinterpret_cast<const char*>(record + kRecord);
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
        if ((long_size && !next(ignored)) || (long_compressed && !next(compressed)) || (long_offset && !next(offset))) {
          return false;
        }
        break;
      }
      field += 4 + length;
    }
    if (offset > file_size || compressed > file_size - offset || kLocalHeader > file_size - offset - compressed) {
      return false;
    }
    places.emplace_back(offset, offset + kLocalHeader + compressed);
    at += kRecord + name_size + extra_size + comment_size;
  }
  std::sort(places.begin(), places.end());
  for (std::size_t k = 1; k < places.size(); ++k) {
    if (places[k].first < places[k - 1].second) return false;
  }
  return true;
}

struct LibzipError {
  LibzipError() { zip_error_init(&value); }
  ~LibzipError() { zip_error_fini(&value); }
  LibzipError(const LibzipError&) = delete;
  LibzipError& operator=(const LibzipError&) = delete;
  zip_error_t value;
};

// Opens an archive on `source` (null when creating the source failed); the
// archive then owns the source. Fails as `kind` with libzip's code, or as
// `not_a_zip` when libzip finds no archive there.
zip_t* open_on(zip_source_t* source, int flags, LibzipError& error, ErrorKind kind, const std::filesystem::path& path,
               ErrorKind not_a_zip) {
  zip_t* archive = source != nullptr ? zip_open_from_source(source, flags, &error.value) : nullptr;
  if (archive != nullptr) return archive;
  if (source != nullptr) zip_source_free(source);
  fail(zip_error_code_zip(&error.value) == ZIP_ER_NOZIP ? not_a_zip : kind, path, code_of(&error.value));
}

}  // namespace

const std::error_category& libzip_category() {
  static const LibzipCategory category;
  return category;
}

ZipReader::ZipReader(const std::filesystem::path& path) : ZipReader(open_for_reading(path), path) {}

ZipReader::ZipReader(std::FILE* file, const std::filesystem::path& path) : path_(path), file_(file) {
  // A package begins with a local header ("PK\3\4"). One that libzip then
  // cannot open is damaged; any other file is not a package at all.
  char signature[4] = {};
  const bool zip_signature = read_at(file, 0, signature, 4) == 4 && std::memcmp(signature, "PK\3\4", 4) == 0;
  const std::uint64_t file_size = size_of(file);
  LibzipError error;
  auto* input = new PackageInput(file, file_size);
  zip_source_t* source = zip_source_function_create(&PackageInput::callback, input, &error.value);
  if (source == nullptr) delete input;
  archive_ = open_on(source, ZIP_RDONLY, error, ErrorKind::open_file, path,
                     zip_signature ? ErrorKind::package_damaged : ErrorKind::not_a_package);
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  entry_count_ = count > 0 ? static_cast<std::uint64_t>(count) : 0;

  // Entries whose records overlap (two records pointing at the same local
  // record, or into the same data) or claim more than the file holds would
  // let a small package become a huge one: each entry needs at least its
  // local header and its compressed data, in a place of its own.
  if (!records_fit(archive_, entry_count_, file, file_size)) {
    zip_discard(archive_);
    archive_ = nullptr;
    throw EngineError(Error{ErrorKind::package_inconsistent, path, {}, {}, 0, {}});
  }

  last_index_.reserve(static_cast<std::size_t>(entry_count_));
  for (std::uint64_t i = 0; i < entry_count_; ++i) last_index_[entry_name(i)] = i;
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

void ZipReader::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

std::string_view ZipReader::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<std::uint64_t> ZipReader::find_last(std::string_view name) const {
  const auto found = last_index_.find(name);
  if (found == last_index_.end()) return std::nullopt;
  return found->second;
}

bool ZipReader::is_shadowed(std::uint64_t index) const { return find_last(entry_name(index)) != index; }

bool ZipReader::is_stored(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  return zip_stat_index(archive_, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_METHOD) &&
         stat.comp_method == ZIP_CM_STORE;
}

std::string ZipReader::read(std::uint64_t index, std::uint64_t limit) const {
  if (auto whole = read_whole(index, limit)) return std::move(*whole);
  return read_streamed(index, limit);
}

std::optional<std::string> ZipReader::read_whole(std::uint64_t index, std::uint64_t limit) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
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

  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED));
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
    static KeptForReuse<libdeflate_decompressor, libdeflate_free_decompressor> decompressors;
    const auto decompressor = decompressors.borrow(libdeflate_alloc_decompressor);
    if (!decompressor || libdeflate_deflate_decompress(decompressor.get(), compressed.get(), stat.comp_size,
                                                       content.data(), content.size(), nullptr) != LIBDEFLATE_SUCCESS) {
      return std::nullopt;
    }
  }
  if (checksum(content) != stat.crc) return std::nullopt;
  return content;
}

std::string ZipReader::read_streamed(std::uint64_t index, std::uint64_t limit) const {
  const std::string name(entry_name(index));
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, 0));
  if (!file) fail_entry(ErrorKind::read_entry, path_, name, code_of(zip_get_error(archive_)));

  // The declared size is only a hint for the first allocation: a package of
  // a few bytes may claim gigabytes. Deflate expands data at most about 1032
  // times, and the buffer grows as the data really arrives.
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::uint64_t hint = 0;
  if (zip_stat_index(archive_, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) hint = stat.size;
  if (stat.valid & ZIP_STAT_COMP_SIZE) hint = std::min<std::uint64_t>(hint, stat.comp_size * 1032 + 4096);
  hint = std::min({hint, kFirstAllocationCap, limit});

  std::string content;
  content.resize(static_cast<std::size_t>(std::max<std::uint64_t>(hint, 1) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (content.size() > limit) throw EngineError(Error{ErrorKind::entry_too_large, path_, name, {}, limit, {}});
      content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(content.size() * 2, limit + 1)));
    }
    const zip_int64_t got = zip_fread(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) fail_entry(ErrorKind::read_entry, path_, name, code_of(zip_file_get_error(file.get())));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

std::uint64_t ZipReader::require(std::string_view name) const {
  const auto index = find_last(name);
  if (!index) fail_entry(ErrorKind::entry_missing, path_, std::string(name));
  return *index;
}

std::string ZipReader::read(std::string_view name, std::uint64_t limit) const { return read(require(name), limit); }

EntryContent deflate_content(std::string_view content) {
  // Level 1: about as small as the parts Word writes, several times faster
  // than zlib's default level.
  constexpr int kLevel = 1;
  static KeptForReuse<libdeflate_compressor, libdeflate_free_compressor> compressors;
  const auto compressor = compressors.borrow([] { return libdeflate_alloc_compressor(kLevel); });
  if (!compressor) throw std::bad_alloc();
  EntryContent entry;
  entry.deflated = true;
  entry.size = content.size();
  entry.crc = checksum(content);
  entry.bytes.resize(libdeflate_deflate_compress_bound(compressor.get(), content.size()));
  const std::size_t size = libdeflate_deflate_compress(compressor.get(), content.data(), content.size(),
                                                       entry.bytes.data(), entry.bytes.size());
  entry.bytes.resize(size);  // never 0: the bound always suffices
  entry.bytes.shrink_to_fit();
  return entry;
}

EntryContent stored_content(std::string content) {
  EntryContent entry;
  entry.size = content.size();
  entry.crc = checksum(content);
  entry.bytes = std::move(content);
  return entry;
}

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : own_folder_(std::make_unique<Folder>(path.parent_path())), path_(path) {
  open(*own_folder_, path.filename(), true);
}

ZipWriter::ZipWriter(const Folder& folder, const std::filesystem::path& name, bool flush)
    : path_(folder.path() / name) {
  open(folder, name, flush);
}

void ZipWriter::open(const Folder& folder, const std::filesystem::path& name, bool flush) {
  LibzipError error;
  auto* output = new PackageOutput(folder, name, written_, kept_, flush);
  zip_source_t* source = zip_source_function_create(&PackageOutput::callback, output, &error.value);
  if (source == nullptr) delete output;
  archive_ = open_on(source, ZIP_CREATE | ZIP_TRUNCATE, error, ErrorKind::create_file, path_, ErrorKind::create_file);
}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

WrittenFile ZipWriter::take_written() { return WrittenFile{std::move(kept_), written_}; }

std::uint64_t ZipWriter::copy_raw(const ZipReader& source, std::uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(source.handle(), index, ZIP_FL_ENC_RAW, &stat) != 0) {
    fail(ErrorKind::read_file, source.path(), code_of(zip_get_error(source.handle())));
  }
  zip_source_t* data = zip_source_zip(archive_, source.handle(), index, ZIP_FL_COMPRESSED, 0, -1);
  const std::string name(source.entry_name(index));
  if (data == nullptr) fail_entry(ErrorKind::copy_entry, path_, name, code_of(zip_get_error(archive_)));
  const zip_int64_t added = zip_file_add(archive_, name.c_str(), data, ZIP_FL_ENC_GUESS);
  if (added < 0) {
    zip_source_free(data);
    fail_entry(ErrorKind::copy_entry, path_, name, code_of(zip_get_error(archive_)));
  }
  const auto new_index = static_cast<zip_uint64_t>(added);
  // Without this libzip would store every copied entry deflated.
  if (stat.valid & ZIP_STAT_COMP_METHOD) zip_set_file_compression(archive_, new_index, stat.comp_method, 0);
  if (stat.valid & ZIP_STAT_MTIME) zip_file_set_mtime(archive_, new_index, stat.mtime, 0);
  copy_attributes(new_index, source, index);
  return new_index;
}

void ZipWriter::copy_attributes(std::uint64_t entry, const ZipReader& source, std::uint64_t source_index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(source.handle(), source_index, 0, &system, &attributes) == 0) {
    zip_file_set_external_attributes(archive_, entry, 0, system, attributes);
  }
}

std::uint64_t ZipWriter::add(std::string_view name, std::string content, std::optional<std::time_t> modified,
                             bool deflate) {
  return add(name, deflate ? deflate_content(content) : stored_content(std::move(content)), modified);
}

std::uint64_t ZipWriter::add(std::string_view name, EntryContent content, std::optional<std::time_t> modified) {
  const bool deflated = content.deflated;
  LibzipError error;
  auto* prepared = new PreparedSource(std::move(content));
  zip_source_t* source = zip_source_function_create(&PreparedSource::callback, prepared, &error.value);
  if (source == nullptr) {
    delete prepared;
    fail_entry(ErrorKind::add_entry, path_, std::string(name), code_of(&error.value));
  }
  const zip_int64_t added = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
  if (added < 0) {
    zip_source_free(source);
    fail_entry(ErrorKind::add_entry, path_, std::string(name), code_of(zip_get_error(archive_)));
  }
  const auto index = static_cast<zip_uint64_t>(added);
  // The method the content already has: libzip then writes it as it is.
  zip_set_file_compression(archive_, index, deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  zip_file_set_mtime(archive_, index, modified.value_or(std::time(nullptr)), 0);
  return index;
}

void ZipWriter::close(std::stop_token stop) {
  if (stop.stop_possible()) {
    zip_register_cancel_callback_with_state(
        archive_,
        [](zip_t*, void* state) { return static_cast<const std::stop_token*>(state)->stop_requested() ? 1 : 0; },
        nullptr, &stop);
  }
  if (zip_close(archive_) != 0) {
    const std::error_code code = code_of(zip_get_error(archive_));
    zip_register_cancel_callback_with_state(archive_, nullptr, nullptr, nullptr);
    if (stop.stop_requested()) throw Cancelled();
    fail(ErrorKind::write_file, path_, code);
  }
  archive_ = nullptr;
}

}  // namespace dorvanel
