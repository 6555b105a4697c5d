/*
 * Feeds libzip an entry's prepared bytes from memory. Both factory functions build a
 * PreparedSource, one owning its content and one pointing at the caller's, and function_source
 * wraps it for libzip. From then on the callback answers each command: stat declares the sizes,
 * checksum and method, open rewinds, and reads copy the bytes out in order. The object lives until
 * libzip frees the source.
 */
#include "base/prepared_source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dorvanel {
namespace {

class PreparedSource {
 public:
  explicit PreparedSource(EntryContent content) : owned_(std::move(content)) { zip_error_init(&error_); }
  // Only the pointer is kept and owned_ stays empty, so the content must neither move nor change
  // while the source lives.
  explicit PreparedSource(const EntryContent* kept) : content_(kept) { zip_error_init(&error_); }
  ~PreparedSource() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<PreparedSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN: source->position_ = 0; return 0;
      case ZIP_SOURCE_READ: {
        // position_ never passes the end, so the subtraction cannot wrap. Ten bytes read 8 at a
        // time give 8, 2 and then 0, which tells libzip that the data has ended.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(length), source->content_->bytes.size() - source->position_);
        std::memcpy(data, source->content_->bytes.data() + source->position_, n);
        source->position_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error_);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = source->content_->size;
        // The length of the bytes as held, which for deflated content differs from the
        // uncompressed size above.
        stat->comp_size = source->content_->bytes.size();
        stat->crc = source->content_->crc;
        stat->comp_method = source->content_->deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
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
  EntryContent owned_;
  // Points into the object itself by default, so a PreparedSource must not be copied or moved.
  const EntryContent* content_ = &owned_;  // owned_, or content kept by the caller
  std::size_t position_ = 0;
  zip_error_t error_;
};

zip_source_t* function_source(PreparedSource* prepared, zip_error_t* error) {
  zip_source_t* source = zip_source_function_create(&PreparedSource::callback, prepared, error);
  // On failure libzip has not taken the object over, so it is deleted here; content kept by the
  // caller is not touched.
  if (source == nullptr) delete prepared;
  return source;
}

}  // namespace

zip_source_t* prepared_source(EntryContent content, zip_error_t* error) {
  return function_source(new PreparedSource(std::move(content)), error);
}

zip_source_t* kept_prepared_source(const EntryContent& content, zip_error_t* error) {
  return function_source(new PreparedSource(&content), error);
}

}  // namespace dorvanel
