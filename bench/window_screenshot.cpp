// Saves pictures of the window for the README and for checking the layout by
// eye. With only DIR: the window as it looks at start (window.png). With a
// FOLDER of documents it may change (a copy!), also: the preview of every
// picture fitted to its text width, those that change (preview.png), a run stopped part way
// (stopped.png) and its closing notice (notice.png). scripts/screenshots
// runs it under Xvfb at 100 % and 150 %.
//     window_screenshot DIR [FOLDER]

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/application.hpp"
#include "app/dialogs.hpp"
#include "app/word_image_resizer.hpp"

namespace {

using namespace dorvanel;

QString out_dir;

bool save(QWidget* widget, const char* name) {
  const QString path = out_dir + QLatin1Char('/') + QLatin1String(name);
  const bool saved = widget->grab().save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", path.toLocal8Bit().constData());
  return saved;
}

// Lets events run for `ms`, or until `done` holds.
void settle(
    int ms, const std::function<bool()>& done = [] { return false; }) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms && !done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Answers yes; pictures the window and the closing notice when the run ends.
class PicturingDialogs : public Dialogs {
 public:
  QWidget* window = nullptr;

  void information(const QString& title, const QString& text) override {
    save(window, "stopped.png");
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, window);
    box.show();
    settle(300);
    save(&box, "notice.png");
  }
  void warning(const QString& title, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
  }
  bool question(const QString&, const QString&) override { return true; }
  std::optional<int> integer(const QString&, const QString&, int minimum, int) override { return minimum; }
  std::optional<QString> directory(const QString&) override { return std::nullopt; }
  std::optional<int> choice(const QString&, const QString&, const QStringList&) override { return 0; }
  std::optional<QString> save_file(const QString&, const QString&, const QString&) override { return std::nullopt; }
};

template <typename Widget>
Widget* child(QWidget* parent, const char* name) {
  return parent->findChild<Widget*>(QLatin1String(name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: window_screenshot DIR [FOLDER]\n");
    return 2;
  }
  QApplication application(argc, argv);
  install_qt_translations(application);
  out_dir = QString::fromLocal8Bit(argv[1]);
  auto dialogs = std::make_unique<PicturingDialogs>();
  PicturingDialogs* picturing = dialogs.get();
  WordImageResizer window(std::move(dialogs));
  picturing->window = &window;
  window.show();
  settle(300);
  if (argc == 2) return save(&window, "window.png") ? 0 : 1;

  child<QLineEdit>(&window, "dir_entry")->setText(QString::fromLocal8Bit(argv[2]));
  child<QCheckBox>(&window, "all_pictures_check")->setChecked(true);
  child<QComboBox>(&window, "size_mode_combo")->setCurrentIndex(2);
  settle(100);
  if (!save(&window, "window.png")) return 1;

  // The worker is done before the window has shown its last events.
  auto* start = child<QPushButton>(&window, "start_button");
  const auto run_shown = [&] { return !window.processing() && start->isEnabled(); };
  child<QPushButton>(&window, "preview_button")->click();
  auto* preview = window.findChild<QDialog*>(QStringLiteral("preview_dialog"));
  if (preview == nullptr) return 1;
  preview->resize(preview->sizeHint().expandedTo(QSize(900, 560)));
  settle(60000, run_shown);
  child<QCheckBox>(preview, "preview_only_resized")->setChecked(true);
  settle(1500);  // the thumbnails
  if (!save(preview, "preview.png")) return 1;
  preview->close();

  // A fixed size for every picture, stopped a third of the way through.
  child<QComboBox>(&window, "size_mode_combo")->setCurrentIndex(0);
  start->click();
  // The bar still shows the preview's end until the first document.
  auto* progress = child<QProgressBar>(&window, "progress_bar");
  settle(60000, [&] { return progress->value() < 30 || !window.processing(); });
  settle(60000, [&] { return progress->value() >= 30 || !window.processing(); });
  child<QPushButton>(&window, "stop_button")->click();
  settle(60000, run_shown);
  return 0;
}
