/* Read into every file of libzip by scripts/static-libzip. libzip takes the
 * checksum of each stored entry it writes with zlib's crc32, which here runs
 * at a third of libdeflate's speed: on a folder of documents with large
 * pictures that is a tenth of a run. libdeflate_crc32 computes the same
 * value, and returns 0 for no data, as zlib's does. */
#include <libdeflate.h>
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#define crc32(crc, buffer, length) ((uLong)libdeflate_crc32((uint32_t)(crc), (buffer), (size_t)(length)))
