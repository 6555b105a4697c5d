#pragma once

#include <zip.h>

#include "base/zip_archive.hpp"

// The source of an entry whose content was prepared ahead (EntryContent).
namespace dorvanel {

// A source that gives libzip the content as it is, with the sizes,
// checksum and method it declares: libzip writes it without compressing
// it again. Null when libzip could not make it (`error` tells why).
zip_source_t* prepared_source(EntryContent content, zip_error_t* error);
// The same for content the caller keeps as it is until the source is freed.
zip_source_t* kept_prepared_source(const EntryContent& content, zip_error_t* error);

}  // namespace dorvanel
