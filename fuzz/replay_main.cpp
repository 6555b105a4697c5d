// Runs a fuzz target once on every file of the folders (or files) named on
// the command line, so that its seeds and the inputs it once failed on are
// checked by every test run, without a fuzzing compiler.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Every file under `named`, or `named` itself.
std::vector<std::filesystem::path> files_of(const std::filesystem::path& named) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (std::filesystem::is_directory(named, error)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(named, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  } else if (std::filesystem::is_regular_file(named, error)) {
    files.push_back(named);
  }
  return files;
}

}  // namespace

// replay PATH... [--optional PATH...]: each PATH before --optional must give
// at least one input (a missing seed folder would otherwise pass on
// nothing); those after it may be missing, like a corpus outside the tree.
int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  bool optional = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument(argv[i]);
    if (argument == "--optional") {
      optional = true;
      continue;
    }
    const auto files = files_of(argument);
    if (files.empty() && !optional) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    inputs.insert(inputs.end(), files.begin(), files.end());
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
