/*
 * Gives libzip the write side of a package: one callback turns its commands into writes to a newly
 * created file. Begin creates the file, write and seek work on a position kept here, and the bytes
 * gather in a window that goes out when writing leaves or fills it. Commit sends out the rest and
 * hands the open file to the shared result; rollback, or being freed while the file is still held,
 * removes it. A write needs a successful begin first, since file_ is empty until then.
 */
#include "base/package_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/package_window.hpp"

namespace dorvanel {
namespace {

class PackageOutput {
 public:
  PackageOutput(Folder folder, std::filesystem::path name, std::shared_ptr<PackageOutputResult> result, bool flush)
      : folder_(std::move(folder)), name_(std::move(name)), result_(std::move(result)), flush_(flush) {
    zip_error_init(&error_);
  }
  ~PackageOutput() {
    // A commit hands file_ over, so only an uncommitted file is removed here.
    if (file_) discard();
    zip_error_fini(&error_);
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* output = static_cast<PackageOutput*>(state);
    switch (command) {
      case ZIP_SOURCE_BEGIN_WRITE:
        try {
          output->file_ = create_exclusively(output->folder_, output->name_, output->result_->written);
        } catch (const EngineError& error) {
          // system_error() reads errno, so the code carried by the exception goes back there
          // first.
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
        // The end counts bytes still in the window: with end_ at 0 and 500 bytes in a window from
        // 0, a seek to the end lands at 500.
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

  // Going back to patch bytes that the window still holds needs no file write. On false the reason
  // is in errno, which the callback turns into a libzip error.
  bool write(const char* data, std::size_t length) {
    while (length > 0) {
      // Inside the window, or right after what it holds: copy into it.
      if (position_ < window_start_ || position_ > window_start_ + window_filled_) {
        if (!flush_window()) return false;
        window_start_ = position_;
      }
      const std::size_t offset = static_cast<std::size_t>(position_ - window_start_);
      // The window is full and the position at its end: 100 bytes at offset 1048540 fill the last
      // 36, then this flushes and the other 64 start the next window.
      if (offset == kPackageWindow) {
        if (!flush_window()) return false;
        window_start_ = position_;
        continue;
      }
      // Only with an empty window, so that no older bytes are left to be flushed over the block
      // later.
      if (offset == 0 && window_filled_ == 0 && length >= kPackageWindow) {
        // A large block goes straight to the file.
        if (!write_all_at(file_.get(), position_, data, length)) return false;
        position_ += length;
        end_ = std::max(end_, position_);
        window_start_ = position_;
        return true;
      }
      if (!window_) window_ = borrow_package_window();
      if (!window_) {
        // The callback reports whatever errno holds, so it is set by hand here.
        errno = ENOMEM;
        return false;
      }
      const std::size_t n = std::min(kPackageWindow - offset, length);
      std::memcpy(window_->bytes + offset, data, n);
      // The larger of the two, because rewriting a header early in the window must not drop the
      // bytes held after it.
      window_filled_ = std::max(window_filled_, offset + n);
      position_ += n;
      data += n;
      length -= n;
    }
    return true;
  }

  // A failed write leaves the window's bytes counted as held. After a success, a caller that goes
  // on writing moves window_start_ itself.
  bool flush_window() {
    if (window_filled_ == 0) return true;
    if (!write_all_at(file_.get(), window_start_, window_->bytes, window_filled_)) return false;
    end_ = std::max(end_, window_start_ + window_filled_);
    window_filled_ = 0;
    return true;
  }

  zip_int64_t commit() {
    int error = 0;
    // errno is copied at once, because the file calls in discard() could change it.
    if (!flush_window() || (flush_ && !sync_to_disk(file_.get()))) error = errno;
    if (error == 0) {
      result_->kept = std::move(file_);
      return 0;
    }
    discard();
    zip_error_set(&error_, ZIP_ER_WRITE, error);
    return -1;
  }

  // Removed while still open: its number cannot belong to another file.
  void discard() {
    remove_file();
    file_.reset();
  }

  // Only a file this output created: never a leftover it refused to replace.
  void remove_file() {
    // created_ stays true after a commit, so libzip can still have the committed file removed; a
    // second removal does nothing.
    if (!created_) return;
    remove_if_written(folder_, name_, result_->written);
    created_ = false;
  }

  Folder folder_;
  std::filesystem::path name_;
  std::shared_ptr<PackageOutputResult> result_;
  bool flush_;
  OpenFile file_;
  bool created_ = false;
  BorrowedWindow window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_filled_ = 0;
  std::uint64_t position_ = 0;
  // The furthest end of what went to the file itself, without bytes still in the window.
  std::uint64_t end_ = 0;
  zip_error_t error_;
};

}  // namespace

zip_source_t* package_output(Folder folder, std::filesystem::path name, std::shared_ptr<PackageOutputResult> result,
                             bool flush, zip_error_t* error) {
  auto* output = new PackageOutput(std::move(folder), std::move(name), std::move(result), flush);
  zip_source_t* source = zip_source_function_create(&PackageOutput::callback, output, error);
  // Without a source, libzip never sends ZIP_SOURCE_FREE, so the output is deleted here.
  if (source == nullptr) delete output;
  return source;
}

}  // namespace dorvanel
