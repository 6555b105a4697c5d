// Any bytes as a .docx file: opening, listing, reading every entry,
// counting pictures and reporting shapes must never crash, hang or read
// beyond the limits.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/zip_archive.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/package_parts.hpp"
#include "inspect/shape_report.hpp"

namespace {

using namespace dorvanel;

std::filesystem::path scratch_file() {
  // On Linux /dev/shm is held in memory, so writing a file for every input costs no disk traffic.
  const std::filesystem::path folder =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  // The process id keeps fuzzers running in parallel from overwriting each other's file.
  return folder / ("dorvanel-fuzz-reader-" + std::to_string(::getpid()) + ".docx");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = scratch_file();
  {
    // The block closes the stream, and so flushes it, before the file is opened for reading below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Only EngineError counts as a refusal; any other exception escapes and ends the run as a crash.
  try {
    const ZipReader package(path);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < package.entry_count() && i < 64; ++i) {
      (void)package.is_shadowed(i);
      // Caught per entry, so that one refused entry does not keep the later ones from being read.
      try {
        total += package.read(i, std::uint64_t{1} << 22).size();
      } catch (const EngineError&) {
      }
    }
    (void)document_parts(package);
    (void)total;
  } catch (const EngineError&) {
  }
  (void)simple_image_detection(path, true);
  (void)report_shapes(path, true);
  (void)report_shapes(path, false);
  std::filesystem::remove(path);
  return 0;
}
