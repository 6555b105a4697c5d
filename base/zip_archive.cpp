#include "base/zip_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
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

// libzip moves data 8 KiB at a time and seeks before every read of an entry;
// large stdio buffers turn that into a few system calls per megabyte.
constexpr std::size_t kIoBuffer = std::size_t{1} << 20;
int seek(std::FILE* file, zip_int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence);
#else
  return fseeko(file, offset, whence);
#endif
}

zip_int64_t tell(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

int sync_to_disk(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file));
#else
  return ::fsync(fileno(file));
#endif
}

// The destination of a new package: written through one large buffer
// straight to its own path, flushed to disk when libzip commits it, removed
// when libzip rolls it back or when it is discarded unwritten.
class PackageOutput {
 public:
  PackageOutput(const Folder& folder, std::filesystem::path name, FileIdentity& written)
      : folder_(folder), name_(std::move(name)), written_(written) {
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
        std::setvbuf(output->file_, output->buffer_.get(), _IOFBF, kIoBuffer);
        output->created_ = true;
        return 0;
      case ZIP_SOURCE_WRITE: {
        const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(length), output->file_);
        return written == length ? static_cast<zip_int64_t>(written) : output->system_error(ZIP_ER_WRITE);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &output->error_);
        if (args == nullptr) return -1;
        return seek(output->file_, args->offset, args->whence) == 0 ? 0 : output->system_error(ZIP_ER_SEEK);
      }
      case ZIP_SOURCE_TELL_WRITE: {
        const zip_int64_t position = tell(output->file_);
        return position >= 0 ? position : output->system_error(ZIP_ER_TELL);
      }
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

  zip_int64_t commit() {
    int error = 0;
    if (std::fflush(file_) != 0 || sync_to_disk(file_) != 0) error = errno;
    if (std::fclose(file_) != 0 && error == 0) error = errno;
    file_ = nullptr;
    if (error == 0) return 0;
    remove_file();
    zip_error_set(&error_, ZIP_ER_WRITE, error);
    return -1;
  }

  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    remove_file();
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
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kIoBuffer);
  std::FILE* file_ = nullptr;
  bool created_ = false;
  zip_error_t error_;
};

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

ZipReader::ZipReader(std::FILE* file, const std::filesystem::path& path)
    : path_(path), buffer_(std::make_unique<char[]>(kIoBuffer)) {
  std::setvbuf(file, buffer_.get(), _IOFBF, kIoBuffer);
  // A package begins with a local header ("PK\3\4"). One that libzip then
  // cannot open is damaged; any other file is not a package at all.
  char signature[4] = {};
  const bool zip_signature = std::fread(signature, 1, 4, file) == 4 && std::memcmp(signature, "PK\3\4", 4) == 0;
  std::uint64_t file_size = 0;
  if (seek(file, 0, SEEK_END) == 0) file_size = static_cast<std::uint64_t>(std::max<zip_int64_t>(tell(file), 0));
  std::rewind(file);
  LibzipError error;
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error.value);
  if (source == nullptr) std::fclose(file);
  archive_ = open_on(source, ZIP_RDONLY, error, ErrorKind::open_file, path,
                     zip_signature ? ErrorKind::package_damaged : ErrorKind::not_a_package);
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  entry_count_ = count > 0 ? static_cast<std::uint64_t>(count) : 0;

  // Entries whose records overlap (two records pointing into the same
  // data) or claim more than the file holds would let a small package
  // become a huge one: each entry needs at least its local header and its
  // compressed data, in a place of its own.
  std::uint64_t needed = 0;
  zip_stat_t stat;
  for (std::uint64_t i = 0; i < entry_count_; ++i) {
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &stat) != 0) continue;
    constexpr std::uint64_t kLocalHeader = 30;
    needed += kLocalHeader + ((stat.valid & ZIP_STAT_NAME) ? std::strlen(stat.name) : 0);
    if (stat.valid & ZIP_STAT_COMP_SIZE) needed += stat.comp_size;
  }
  if (needed > file_size) {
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
  constexpr std::uint64_t kFirstAllocationCap = std::uint64_t{64} << 20;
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

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : own_folder_(std::make_unique<Folder>(path.parent_path())), path_(path) {
  open(*own_folder_, path.filename());
}

ZipWriter::ZipWriter(const Folder& folder, const std::filesystem::path& name) : path_(folder.path() / name) {
  open(folder, name);
}

void ZipWriter::open(const Folder& folder, const std::filesystem::path& name) {
  LibzipError error;
  auto* output = new PackageOutput(folder, name, written_);
  zip_source_t* source = zip_source_function_create(&PackageOutput::callback, output, &error.value);
  if (source == nullptr) delete output;
  archive_ = open_on(source, ZIP_CREATE | ZIP_TRUNCATE, error, ErrorKind::create_file, path_, ErrorKind::create_file);
}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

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
  contents_.push_back(std::move(content));
  const std::string& data = contents_.back();
  zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
  if (source == nullptr) fail_entry(ErrorKind::add_entry, path_, std::string(name), code_of(zip_get_error(archive_)));
  const zip_int64_t added = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
  if (added < 0) {
    zip_source_free(source);
    fail_entry(ErrorKind::add_entry, path_, std::string(name), code_of(zip_get_error(archive_)));
  }
  const auto index = static_cast<zip_uint64_t>(added);
  // libzip's own default is level 9: much slower for large parts, hardly smaller.
  constexpr zip_uint32_t kZlibDefaultLevel = 6;
  zip_set_file_compression(archive_, index, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? kZlibDefaultLevel : 0);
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
  contents_.clear();
}

}  // namespace dorvanel
