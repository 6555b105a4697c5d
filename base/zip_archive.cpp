/*
 * Reads ZIP packages through libzip and writes new ones, partly by copying entries from open
 * readers. A reader opens the archive on its file, checks the records against that file and maps
 * each name to its last index. A writer opens an empty archive on an output source; adding or
 * copying an entry hands libzip a source, and the content is written when close() runs. Readers
 * that were copied from, and content added with add_kept(), must therefore live until then.
 * Failures of libzip are turned into exceptions after any source it did not take over has been
 * freed.
 */
#include "base/zip_archive.hpp"

#include <zip.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/entry_decoder.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/file_system.hpp"
#include "base/libzip_error.hpp"
#include "base/package_input.hpp"
#include "base/package_output.hpp"
#include "base/package_records.hpp"
#include "base/prepared_source.hpp"
#include "base/stored_entry_source.hpp"

namespace dorvanel {

// `handle` becomes null once a close has succeeded, because libzip has then freed the archive
// itself.
struct LibzipArchive {
  zip_t* handle = nullptr;
};

void LibzipArchiveCloser::operator()(LibzipArchive* archive) const {
  // Discarding drops the archive without writing it, which is how a writer that was not closed
  // abandons its package.
  if (archive->handle != nullptr) zip_discard(archive->handle);
  delete archive;
}

namespace {

// Opens an archive on `source` (null when creating the source failed); the
// archive then owns the source. Fails as `kind` with libzip's code, or as
// `not_a_zip` when libzip finds no archive there.
ArchiveHandle open_on(zip_source_t* source, int flags, OwnedZipError& error, ErrorKind kind,
                      const std::filesystem::path& path, ErrorKind not_a_zip) {
  // libzip takes over the source only when the open succeeds, so the failure path below has to
  // free it. When `source` is null, `error` already holds the reason its creation failed.
  zip_t* archive = source != nullptr ? zip_open_from_source(source, flags, &error.value) : nullptr;
  if (archive != nullptr) return ArchiveHandle(new LibzipArchive{archive});
  if (source != nullptr) zip_source_free(source);
  fail_libzip(zip_error_code_zip(&error.value) == ZIP_ER_NOZIP ? not_a_zip : kind, path, &error.value);
}

// Adds `source` (freed on failure) to `to` as the entry `name`.
std::uint64_t add_entry(zip_t* to, const std::filesystem::path& path, std::string_view name, zip_source_t* source,
                        bool deflated, std::optional<std::time_t> modified) {
  // The copy of the name supplies the terminating zero that a string_view may lack. Without
  // ZIP_FL_OVERWRITE libzip refuses a name the archive already has. As with opening, the source
  // belongs to libzip only on success.
  const zip_int64_t added = zip_file_add(to, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
  if (added < 0) {
    zip_source_free(source);
    fail_libzip(ErrorKind::add_entry, path, std::string(name), zip_get_error(to));
  }
  const auto index = static_cast<zip_uint64_t>(added);
  // The method the content already has: libzip then writes it as it is.
  zip_set_file_compression(to, index, deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  zip_file_set_mtime(to, index, modified.value_or(std::time(nullptr)), 0);
  return index;
}

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) : ZipReader(open_for_reading(path), path) {}

ZipReader::ZipReader(OpenFile file, const std::filesystem::path& path) : path_(path), file_(std::move(file)) {
  // A package begins with a local header ("PK\3\4"). One that libzip then
  // cannot open is damaged; any other file is not a package at all.
  char signature[4] = {};
  // A file shorter than four bytes does not count as having the signature. The result matters only
  // if libzip finds no archive, where it chooses between the damaged and the not-a-package error;
  // an archive that opens is accepted whatever its first bytes are.
  const bool zip_signature = read_at(file_.get(), 0, signature, 4) == 4 && std::memcmp(signature, "PK\3\4", 4) == 0;
  const std::uint64_t file_size = size_of(file_.get());
  file_size_ = file_size;
  OwnedZipError error;
  // `error` is passed by reference and read after package_input has run, so one object carries the
  // failure of either step.
  archive_ = open_on(package_input(file_.get(), file_size, &error.value), ZIP_RDONLY, error, ErrorKind::open_file, path,
                     zip_signature ? ErrorKind::package_damaged : ErrorKind::not_a_package);
  const zip_int64_t count = zip_get_num_entries(archive_->handle, 0);
  entry_count_ = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  // Besides checking, this fills `records_`, which copy_raw later uses by entry index to copy
  // stored entries.
  if (!records_fit(archive_->handle, entry_count_, file_.get(), file_size, &records_)) {
    throw EngineError(Error{.kind = ErrorKind::package_inconsistent, .path = path});
  }
  last_index_.reserve(static_cast<std::size_t>(entry_count_));
  // Going upwards lets a later entry overwrite an earlier one: for the names a, b, a the map holds
  // a at 2 and b at 1. The keys are views of names owned by libzip, so they are valid only while
  // the archive is open.
  for (std::uint64_t i = 0; i < entry_count_; ++i) last_index_[entry_name(i)] = i;
}

// Members are destroyed in reverse order of declaration, so the archive is discarded before the
// file it reads from is closed.
ZipReader::~ZipReader() = default;

std::string_view ZipReader::entry_name(std::uint64_t index) const {
  // The raw flag stops libzip from converting the name to UTF-8. A name it cannot give, as for an
  // index out of range, reads as empty.
  const char* name = zip_get_name(archive_->handle, index, ZIP_FL_ENC_RAW);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<std::uint64_t> ZipReader::find_last(std::string_view name) const {
  const auto found = last_index_.find(name);
  if (found == last_index_.end()) return std::nullopt;
  return found->second;
}

// With the same name at 0 and 2, find_last gives 2, so entry 0 is shadowed and entry 2 is not.
bool ZipReader::is_shadowed(std::uint64_t index) const { return find_last(entry_name(index)) != index; }

bool ZipReader::is_stored(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // libzip marks in `valid` which fields it filled, so the method is compared only if its bit is
  // set. An entry whose details cannot be read counts as not stored.
  return zip_stat_index(archive_->handle, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_METHOD) &&
         stat.comp_method == ZIP_CM_STORE;
}

std::string ZipReader::read(std::uint64_t index, std::uint64_t limit) const {
  return decode_entry(archive_->handle, index, limit, path_);
}

std::uint64_t ZipReader::require(std::string_view name) const {
  const auto index = find_last(name);
  if (!index) fail_entry(ErrorKind::entry_missing, path_, std::string(name));
  return *index;
}

std::string ZipReader::read(std::string_view name, std::uint64_t limit) const { return read(require(name), limit); }

ZipWriter::ZipWriter(const std::filesystem::path& path) : path_(path) {
  open(Folder(path.parent_path()), path.filename(), true);
}

ZipWriter::ZipWriter(const Folder& folder, const std::filesystem::path& name, bool flush)
    : path_(folder.path() / name) {
  open(folder, name, flush);
}

void ZipWriter::open(const Folder& folder, const std::filesystem::path& name, bool flush) {
  // Must exist before the output source is made, because that source shares it. The writer reads
  // the file's identity from it later.
  output_ = std::make_shared<PackageOutputResult>();
  OwnedZipError error;
  // ZIP_TRUNCATE starts from an empty archive. Both error kinds are create_file, as no existing
  // package is expected here.
  archive_ = open_on(package_output(folder, name, output_, flush, &error.value), ZIP_CREATE | ZIP_TRUNCATE, error,
                     ErrorKind::create_file, path_, ErrorKind::create_file);
}

ZipWriter::~ZipWriter() = default;

const FileIdentity& ZipWriter::written() const { return output_->written; }

// Moves the open file out but copies the identity, so written() still answers afterwards.
WrittenFile ZipWriter::take_written() { return WrittenFile{std::move(output_->kept), output_->written}; }

std::uint64_t ZipWriter::copy_raw(const ZipReader& source, std::uint64_t index) {
  zip_t* const from = source.archive_->handle;
  zip_t* const to = archive_->handle;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(from, index, ZIP_FL_ENC_RAW, &stat) != 0) {
    fail_libzip(ErrorKind::read_file, source.path(), zip_get_error(from));
  }
  const std::string name(source.entry_name(index));
  // The direct copy needs a plain, unencrypted entry with known sizes and checksum, and stored
  // bytes equal in number to the content. A 10-byte stored entry qualifies; one deflated from 10
  // bytes to 8 goes through libzip, and so does an empty one.
  const bool stored = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE &&
                      (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method == ZIP_EM_NONE &&
                      (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE) &&
                      (stat.valid & ZIP_STAT_CRC) && stat.size > 0 && stat.size == stat.comp_size &&
                      index < source.records_.size();
  OwnedZipError error;
  // A stored entry is read by a source of this program's own: libzip's
  // would compute its checksum twice, with zlib, once to check it and once
  // to write it.
  zip_source_t* data =
      stored ? stored_entry_source(source.file_.get(), source.file_size_, source.records_[index], stat, &error.value)
             : zip_source_zip(to, from, index, ZIP_FL_COMPRESSED, 0, -1);
  // The two sources report failure in different places: the program's own in `error`, libzip's in
  // the archive being written, which it was created for.
  if (data == nullptr) fail_libzip(ErrorKind::copy_entry, path_, name, stored ? &error.value : zip_get_error(to));
  const zip_int64_t added = zip_file_add(to, name.c_str(), data, ZIP_FL_ENC_GUESS);
  if (added < 0) {
    zip_source_free(data);
    fail_libzip(ErrorKind::copy_entry, path_, name, zip_get_error(to));
  }
  const auto new_index = static_cast<zip_uint64_t>(added);
  // Without this libzip would store every copied entry deflated.
  if (stat.valid & ZIP_STAT_COMP_METHOD) zip_set_file_compression(to, new_index, stat.comp_method, 0);
  if (stat.valid & ZIP_STAT_MTIME) zip_file_set_mtime(to, new_index, stat.mtime, 0);
  copy_attributes(new_index, source, index);
  return new_index;
}

void ZipWriter::copy_attributes(std::uint64_t entry, const ZipReader& source, std::uint64_t source_index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Attributes that cannot be read are no failure: the entry keeps those libzip gave it.
  if (zip_file_get_external_attributes(source.archive_->handle, source_index, 0, &system, &attributes) == 0) {
    zip_file_set_external_attributes(archive_->handle, entry, 0, system, attributes);
  }
}

std::uint64_t ZipWriter::add(std::string_view name, std::string content, std::optional<std::time_t> modified,
                             bool deflate) {
  // Only the stored form can take over the string; deflating reads it and produces new bytes. Both
  // then go through the overload below.
  return add(name, deflate ? deflate_content(content) : stored_content(std::move(content)), modified);
}

std::uint64_t ZipWriter::add(std::string_view name, EntryContent content, std::optional<std::time_t> modified) {
  // Read before `content` is moved into the source. add_entry needs it to declare the method the
  // bytes already have.
  const bool deflated = content.deflated;
  OwnedZipError error;
  zip_source_t* source = prepared_source(std::move(content), &error.value);
  if (source == nullptr) fail_libzip(ErrorKind::add_entry, path_, std::string(name), &error.value);
  return add_entry(archive_->handle, path_, name, source, deflated, modified);
}

std::uint64_t ZipWriter::add_kept(std::string_view name, const EntryContent& content,
                                  std::optional<std::time_t> modified) {
  OwnedZipError error;
  // The source refers to the caller's bytes, so changing or freeing `content` before the writer is
  // closed or destroyed would corrupt what libzip reads.
  zip_source_t* source = kept_prepared_source(content, &error.value);
  if (source == nullptr) fail_libzip(ErrorKind::add_entry, path_, std::string(name), &error.value);
  return add_entry(archive_->handle, path_, name, source, content.deflated, modified);
}

void ZipWriter::close(std::stop_token stop) {
  zip_t* const archive = archive_->handle;
  // A default token can never be stopped, so no callback is registered for it. The callback gets
  // the address of the local `stop`, which is valid while zip_close runs below; a nonzero result
  // makes libzip abandon the write.
  if (stop.stop_possible()) {
    zip_register_cancel_callback_with_state(
        archive,
        [](zip_t*, void* state) { return static_cast<const std::stop_token*>(state)->stop_requested() ? 1 : 0; },
        nullptr, &stop);
  }
  if (zip_close(archive) != 0) {
    // The error is captured first, while the archive still holds it. A failed zip_close leaves the
    // archive alive, so the callback is then removed, or it would keep a pointer to `stop` after
    // this function ends.
    const Error failure = libzip_failure(ErrorKind::write_file, path_, {}, zip_get_error(archive));
    zip_register_cancel_callback_with_state(archive, nullptr, nullptr, nullptr);
    // A requested stop takes precedence, even if the write failed for another reason at the same
    // time.
    if (stop.stop_requested()) throw Cancelled();
    throw EngineError(failure);
  }
  // Keeps the deleter from discarding freed memory. No entry can be added or copied through this
  // writer after this point.
  archive_->handle = nullptr;  // zip_close freed it
}

}  // namespace dorvanel
