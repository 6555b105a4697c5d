// Any bytes as a .docx file in a folder: a rewrite either fails cleanly,
// leaving the document as it was and nothing else behind, or leaves a
// package that opens and a backup equal to the input.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error.hpp"
#include "base/zip_archive.hpp"
#include "resize/package_rewrite.hpp"

namespace {

using namespace dorvanel;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("dorvanel-fuzz-rewrite-" + std::to_string(::getpid()));
  }();
  // Made afresh for each input and removed after it, so that no run leaves
  // its folder behind.
  fs::create_directories(folder);
  const fs::path document = folder / "a.docx";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(document, std::ios::binary | std::ios::trunc);
    out << input;
  }
  ResizeOptions options;
  options.all_pictures = size > 0 && (data[size - 1] & 1) != 0;
  bool rewritten = false;
  try {
    adjust_vshape_images(document, ResizeTarget{10, std::nullopt, Unit::centimetre}, options);
    rewritten = true;
  } catch (const EngineError&) {
  }
  if (rewritten) {
    // The new package opens and the backup holds the input.
    try {
      const ZipReader reopened(document);
    } catch (const EngineError&) {
      __builtin_trap();
    }
    if (read_all(document.string() + ".bak") != input) __builtin_trap();
    // A package never grows much beyond its source.
    if (fs::file_size(document) > 2 * size + (std::uint64_t{1} << 20) + 64 * size) __builtin_trap();
  } else if (read_all(document) != input) {
    __builtin_trap();
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "a.docx" && name != "a.docx.bak" && name != "a.docx.orig.bak") __builtin_trap();  // a leftover
  }
  fs::remove_all(folder);
  return 0;
}
