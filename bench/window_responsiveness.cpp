// Measures how long the UI thread is kept from its event loop while the
// worker resizes a batch: a 1 ms timer records the longest gap between its
// ticks. With CLOSE_AFTER_MS it closes the window that long into the run
// instead (answering yes) and reports how long closing took. With
// DORVANEL_CLI naming dorvanel-cli, the same documents are made again and
// resized by it too, debug lines on as in the window, and the two times are
// compared. DORVANEL_BENCH_DIR chooses where the documents are made. Run
// offscreen:
//     QT_QPA_PLATFORM=offscreen window_responsiveness [DOCUMENTS [PICTURE_MB [CLOSE_AFTER_MS]]]

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/word_image_resizer.hpp"
#include "base/process_setup.hpp"
#include "base/zip_archive.hpp"

namespace {

using namespace dorvanel;
namespace fs = std::filesystem;

// The processor time the calling thread has used so far.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class AlwaysYes : public Dialogs {
 public:
  void information(const QString&, const QString&) override {}
  void warning(const QString& title, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
  }
  bool question(const QString&, const QString&) override { return true; }
  std::optional<int> integer(const QString&, const QString&, int minimum, int) override { return minimum; }
  std::optional<QString> directory(const QString&) override { return std::nullopt; }
  std::optional<int> choice(const QString&, const QString&, const QStringList&) override { return 0; }
  std::optional<QString> save_file(const QString&, const QString&, const QString&) override { return std::nullopt; }
};

void make_document(const fs::path& path, std::size_t picture_bytes) {
  ZipWriter writer(path);
  writer.add("[Content_Types].xml", "<Types/>");
  writer.add("word/document.xml",
             "<?xml version=\"1.0\"?>\r\n<w:document><w:body><w:pict><v:shape style=\"width:144pt;height:72pt\">"
             "<v:imagedata r:id=\"rId4\"/></v:shape></w:pict></w:body></w:document>");
  // Pictures do not compress: fill them with noise.
  std::string picture(picture_bytes, '\0');
  std::minstd_rand noise(static_cast<unsigned>(picture_bytes));
  for (char& byte : picture) byte = static_cast<char>(noise());
  writer.add("word/media/image1.png", std::move(picture));
  writer.close();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const double picture_mb = argc > 2 ? std::atof(argv[2]) : 0.02;
  const int close_after_ms = argc > 3 ? std::atoi(argv[3]) : -1;
  // As the window's main() does: the batch's cost must be the program's.
  set_up_process();
  QApplication application(argc, argv);

  // DORVANEL_BENCH_DIR puts the documents elsewhere (/dev/shm: no disk in the
  // figures, so the window's own cost shows).
  const char* base = std::getenv("DORVANEL_BENCH_DIR");
  const fs::path folder = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
                          ("dorvanel_ui_bench_" + std::to_string(QCoreApplication::applicationPid()));
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    make_document(folder / ("doc" + std::to_string(i) + ".docx"), static_cast<std::size_t>(picture_mb * 1e6));
  }

  WordImageResizer window(std::make_unique<AlwaysYes>());
  window.findChild<QLineEdit*>(QStringLiteral("dir_entry"))->setText(QString::fromStdString(folder.string()));
  const auto* start_button = window.findChild<QPushButton*>(QStringLiteral("start_button"));
  window.show();

  QElapsedTimer clock;
  double ui_cpu_at_start = 0;
  double ui_cpu_at_end = 0;
  qint64 last_tick = 0;
  qint64 longest_gap = 0;
  // The longest gaps and when they ended, to tell where the time goes.
  std::vector<std::pair<qint64, qint64>> gaps;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last_tick != 0) {
      longest_gap = std::max(longest_gap, now - last_tick);
      if (now - last_tick > 20'000'000) gaps.emplace_back(now - last_tick, now);
    }
    last_tick = now;
    if (!window.processing() && start_button->isEnabled()) {
      ui_cpu_at_end = thread_cpu_seconds();
      application.quit();
    }
  });

  // Started once the window has been laid out and painted.
  QTimer::singleShot(300, [&] {
    clock.start();
    ui_cpu_at_start = thread_cpu_seconds();
    window.start_process();
    last_tick = clock.nsecsElapsed();
    ticker.start(1);
    if (close_after_ms >= 0) {
      QTimer::singleShot(close_after_ms, [&] {
        QElapsedTimer closing;
        closing.start();
        window.close();
        std::printf("closed %d ms into the run; closing took %.1f ms\n", close_after_ms,
                    static_cast<double>(closing.nsecsElapsed()) / 1e6);
        application.quit();
      });
    }
  });
  application.exec();
  const double total_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  window.wait_for_worker();

  std::printf("%d documents in %.2f s; longest time the UI thread was blocked: %.1f ms\n", count, total_seconds,
              static_cast<double>(longest_gap) / 1e6);
  // On two processors the UI thread's work is taken from the batch's threads.
  std::printf("  the UI thread was busy for %.0f ms\n", (ui_cpu_at_end - ui_cpu_at_start) * 1e3);
  std::sort(gaps.rbegin(), gaps.rend());
  if (gaps.size() > 3) gaps.resize(3);
  for (const auto& [gap, at] : gaps) {
    std::printf("  blocked %.1f ms, ending %.2f s into the run\n", static_cast<double>(gap) / 1e6,
                static_cast<double>(at) / 1e9);
  }
  if (const char* cli = std::getenv("DORVANEL_CLI"); cli != nullptr && close_after_ms < 0) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      make_document(folder / ("doc" + std::to_string(i) + ".docx"), static_cast<std::size_t>(picture_mb * 1e6));
    }
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromLocal8Bit(cli),
                  {QStringLiteral("resize"), QStringLiteral("--dir"), QString::fromStdString(folder.string()),
                   QStringLiteral("--width"), QStringLiteral("10")});
    process.waitForFinished(-1);
    const double cli_seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("the command line: %.2f s; the window takes %.2f times as long\n", cli_seconds,
                total_seconds / cli_seconds);
  }
  fs::remove_all(folder);
  return 0;
}
