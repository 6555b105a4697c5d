// Throughput of the style rewrite on a large generated main part, and its
// time on one pathological style attribute (linear, whatever the input).

#include <benchmark/benchmark.h>

#include <string>

#include "resize/resize_job.hpp"
#include "resize/style_rewrite.hpp"

namespace {

using namespace dorvanel;

// About 10 MB with 20,000 shapes, pt and px styles mixed, with the paragraph
// text Word puts between pictures.
std::string large_main_part() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document><w:body>";
  const std::string filler(278, 'x');
  for (int i = 0; i < 20000; ++i) {
    text += "<w:p><w:r><w:t>段落文字 ";
    text += filler;
    text += "</w:t></w:r><w:r><w:pict><v:shape id=\"_x0000_i";
    text += std::to_string(1025 + i);
    text += "\" type=\"#_x0000_t75\" style=\"";
    switch (i % 4) {
      case 0: text += "width:144pt;height:72pt"; break;
      case 1: text += "width:200px;height:100px"; break;
      case 2: text += "position:absolute;margin-left:0;height:50pt;width:100.5pt;z-index:1"; break;
      default: text += "width:100pt;height:50px;mso-position-horizontal:center"; break;
    }
    text += "\"><v:imagedata r:id=\"rId";
    text += std::to_string(i);
    text += "\" o:title=\"\"/></v:shape></w:pict></w:r></w:p>";
  }
  text += "</w:body></w:document>";
  return text;
}

void BM_RewriteLargeMainPart(benchmark::State& state) {
  const std::string text = large_main_part();
  ResizeOptions options;
  for (auto _ : state) {
    StyleRewrite result = rewrite_vshape_styles(text, ResizeTarget{10, std::nullopt, Unit::centimetre}, options);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_RewriteLargeMainPart)->Unit(benchmark::kMillisecond);

// One 2 MiB style attribute of "width:1pt;" with no height: a backtracking
// engine retries the lazy height search from every width and takes minutes.
void BM_RewriteWidthsWithoutHeight(benchmark::State& state) {
  std::string value;
  while (value.size() < (std::size_t{2} << 20)) value += "width:1pt;";
  const std::string text = "<v:shape style=\"" + value + "\"></v:shape>";
  ResizeOptions options;
  for (auto _ : state) {
    StyleRewrite result = rewrite_vshape_styles(text, ResizeTarget{10, std::nullopt, Unit::centimetre}, options);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RewriteWidthsWithoutHeight)->Unit(benchmark::kMillisecond);

}  // namespace
