#include "base/stored_entry_source.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_io.hpp"

namespace dorvanel {
namespace {

class StoredEntry {
 public:
  StoredEntry(std::FILE* file, std::uint64_t file_size, const EntryRecord& record, const zip_stat_t& stat)
      : file_(file), file_size_(file_size), record_(record), stat_(stat) {
    zip_error_init(&error_);
  }
  ~StoredEntry() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<StoredEntry*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN: return source->open();
      case ZIP_SOURCE_READ: return source->read(static_cast<unsigned char*>(data), length);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error_);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = source->stat_.size;
        stat->comp_size = source->stat_.size;
        stat->crc = source->stat_.crc;
        stat->comp_method = ZIP_CM_STORE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->valid |=
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        if (source->stat_.valid & ZIP_STAT_MTIME) {
          stat->mtime = source->stat_.mtime;
          stat->valid |= ZIP_STAT_MTIME;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // What libzip's own copy takes from the entry's record.
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &source->error_);
        if (attributes == nullptr) return -1;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_ASCII | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->ascii = source->record_.text ? 1 : 0;
        attributes->general_purpose_bit_flags = source->record_.flags;
        attributes->general_purpose_bit_mask = 0xFFFF;  // libzip keeps the bits it allows
        return 0;
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error_, data, length);
      case ZIP_SOURCE_FREE: delete source; return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
      default: zip_error_set(&source->error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

 private:
  // Finds the data after the entry's local header, whose name and extra
  // field may differ in length from the central record's.
  zip_int64_t open() {
    constexpr std::uint64_t kLocalHeader = 30;
    unsigned char header[kLocalHeader];
    const std::int64_t got = read_at(file_, record_.local_header, header, sizeof header);
    if (got < 0) return failure(ZIP_ER_READ, errno);
    if (got != static_cast<std::int64_t>(sizeof header) || header[0] != 'P' || header[1] != 'K' || header[2] != 3 ||
        header[3] != 4) {
      return failure(ZIP_ER_NOZIP, 0);
    }
    data_ = record_.local_header + kLocalHeader + little_endian(header + 26, 2) + little_endian(header + 28, 2);
    if (data_ > file_size_ || stat_.size > file_size_ - data_) return failure(ZIP_ER_INCONS, 0);
    position_ = 0;
    checked_ = 0;
    crc_ = 0;
    reading_ = next_reading.fetch_add(1) + 1;
    block_filled_ = 0;
    return 0;
  }

  // libzip asks for a few KiB at a time: the data is read in larger
  // blocks, into a buffer each thread keeps from entry to entry.
  zip_int64_t read(unsigned char* data, zip_uint64_t length) {
    const std::uint64_t n = std::min<std::uint64_t>(length, stat_.size - position_);
    if (n == 0) return 0;
    thread_local std::unique_ptr<unsigned char[]> block;
    thread_local std::uint64_t block_holds = 0;  // the read whose bytes the block holds
    if (!block) block = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
    if (block_holds != reading_ || position_ < block_start_ || position_ >= block_start_ + block_filled_) {
      const std::uint64_t wanted = std::min<std::uint64_t>(kBlock, stat_.size - position_);
      const std::int64_t got = read_at(file_, data_ + position_, block.get(), static_cast<std::size_t>(wanted));
      if (got < 0) return failure(ZIP_ER_READ, errno);
      if (got == 0) return failure(ZIP_ER_EOF, 0);  // the file shrank since it was opened
      // Bytes read again (the block held another entry's meanwhile) are
      // checked once.
      const std::uint64_t end = position_ + static_cast<std::uint64_t>(got);
      if (end > checked_) {
        crc_ = libdeflate_crc32(crc_, block.get() + (checked_ - position_), static_cast<std::size_t>(end - checked_));
        checked_ = end;
      }
      block_holds = reading_;
      block_start_ = position_;
      block_filled_ = static_cast<std::uint64_t>(got);
    }
    const std::uint64_t taken = std::min(n, block_start_ + block_filled_ - position_);
    std::memcpy(data, block.get() + (position_ - block_start_), static_cast<std::size_t>(taken));
    position_ += taken;
    if (position_ == stat_.size && crc_ != stat_.crc) return failure(ZIP_ER_CRC, 0);
    return static_cast<zip_int64_t>(taken);
  }

  zip_int64_t failure(int code, int system) {
    zip_error_set(&error_, code, system);
    return -1;
  }

  std::FILE* file_;
  std::uint64_t file_size_;
  EntryRecord record_;
  zip_stat_t stat_;
  std::uint64_t data_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t checked_ = 0;  // the bytes before this are in crc_
  std::uint32_t crc_ = 0;
  // Each opening of an entry is a read of its own; the thread's block
  // holds that read's bytes from block_start_ on.
  static constexpr std::size_t kBlock = std::size_t{256} << 10;
  static inline std::atomic<std::uint64_t> next_reading{0};
  std::uint64_t reading_ = 0;
  std::uint64_t block_start_ = 0;
  std::uint64_t block_filled_ = 0;
  zip_error_t error_;
};

}  // namespace

zip_source_t* stored_entry_source(std::FILE* file, std::uint64_t file_size, const EntryRecord& record,
                                  const zip_stat_t& stat, zip_error_t* error) {
  auto* entry = new StoredEntry(file, file_size, record, stat);
  zip_source_t* source = zip_source_function_create(&StoredEntry::callback, entry, error);
  if (source == nullptr) delete entry;
  return source;
}

}  // namespace dorvanel
