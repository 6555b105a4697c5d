#include "base/package_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"
#include "base/package_window.hpp"

namespace dorvanel {
namespace {

// What a window reads where libzip jumps to: it jumps between the central
// records, a local header and an entry's data, and a whole window read at
// each jump read a small package two or three times over.
constexpr std::size_t kFirstFill = std::size_t{64} << 10;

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
        std::memcpy(data + done, window_->bytes + offset, n);
        done += n;
        position_ += n;
        continue;
      }
      // A large read goes straight to its destination.
      const std::size_t wanted = static_cast<std::size_t>(length - done);
      const bool direct = wanted >= kPackageWindow;
      if (!direct && !window_) window_ = borrow_package_window();
      if (!direct && !window_) {
        zip_error_set(&error_, ZIP_ER_MEMORY, 0);
        return -1;
      }
      // Twice as much each time the reading goes on where the window ended.
      const bool goes_on = window_filled_ > 0 && position_ == window_start_ + window_filled_;
      fill_ = goes_on ? std::min(fill_ * 2, kPackageWindow) : kFirstFill;
      const std::size_t size = std::max(fill_, wanted);
      const std::int64_t got =
          direct ? read_at(file_, position_, data + done, wanted) : read_at(file_, position_, window_->bytes, size);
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
  BorrowedWindow window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_filled_ = 0;
  std::size_t fill_ = kFirstFill;  // what the window read last
  zip_error_t error_;
};

}  // namespace

zip_source_t* package_input(std::FILE* file, std::uint64_t size, zip_error_t* error) {
  auto* input = new PackageInput(file, size);
  zip_source_t* source = zip_source_function_create(&PackageInput::callback, input, error);
  if (source == nullptr) delete input;
  return source;
}

}  // namespace dorvanel
