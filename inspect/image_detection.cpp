#include "inspect/image_detection.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "base/utf8.hpp"
#include "base/zip_archive.hpp"
#include "inspect/main_part.hpp"

namespace dorvanel {
namespace {

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// The extension of the last name component, from its last dot; a component
// whose dots all lead it ("..png") has none.
std::string_view extension(std::string_view name) {
  const std::string_view component = name.substr(name.rfind('/') + 1);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (component.find_first_not_of('.') > dot) return {};
  return component.substr(dot);
}

}  // namespace

bool is_picture_entry(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kExtensions = {".png", ".jpg", ".jpeg", ".gif", ".bmp",
                                                                  ".emf", ".wmf", ".tif",  ".tiff"};
  if (!name.starts_with("word/media/")) return false;
  const std::string lower = ascii_lower(extension(name));
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

std::size_t simple_image_detection(const std::filesystem::path& document, const LiveOptions& options, const Log& log) {
  const auto debug = [&](const std::string& line) {
    if (options.debug()) log(line);
  };
  try {
    const ZipReader package(document);
    std::size_t pictures = 0;
    for (std::uint64_t i = 0; i < package.entry_count(); ++i) {
      if (is_picture_entry(package.entry_name(i))) ++pictures;
    }
    std::size_t count = pictures;
    if (pictures > 0) debug("  在word/media/中找到 " + std::to_string(pictures) + " 个图片文件");

    try {
      const std::string text = decode_utf8_lossy(package.read(kMainPartName));
      const std::size_t shapes = count_occurrences(text, "v:shape");
      if (shapes > 0) {
        debug("  找到 " + std::to_string(shapes) + " 个v:shape元素");
        count = std::max(count, shapes);
      }
      const std::size_t image_data = count_occurrences(text, "v:imagedata");
      if (image_data > 0) {
        debug("  找到 " + std::to_string(image_data) + " 个v:imagedata元素");
        count = std::max(count, image_data);
      }
    } catch (const std::exception& error) {
      debug(std::string("  解析XML时出错: ") + error.what());
    }
    return count;
  } catch (const std::exception& error) {
    debug(std::string("  打开文件时出错: ") + error.what());
    return 0;
  }
}

void detect_images_in(const std::vector<std::filesystem::path>& documents, const LiveOptions& options, const Log& log) {
  log("开始检测文档中的图片...");
  const std::size_t examined = std::min<std::size_t>(3, documents.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < examined; ++i) {
    const std::string name = base_name(documents[i]);
    const std::size_t count = simple_image_detection(documents[i], options, log);
    if (count > 0) {
      log("✓ " + name + ": 找到 " + std::to_string(count) + " 张图片");
      total += count;
    } else {
      log("✗ " + name + ": 未检测到图片");
    }
  }
  log("检测完成，共在 " + std::to_string(examined) + " 个文件中找到 " + std::to_string(total) + " 张图片");
}

}  // namespace dorvanel
