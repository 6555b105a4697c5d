#include "app/word_image_resizer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

#include "base/log.hpp"
#include "base/number_format.hpp"
#include "base/utf8.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "resize/size_input.hpp"

namespace dorvanel {
namespace {

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toUtf8().toStdString(); }

// Arial and Consolas where they exist, the platform's sans-serif and
// fixed-width fonts where they do not.
QFont font_or_fallback(const QString& family, QFontDatabase::SystemFont fallback, int points, bool bold = false) {
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QFontDatabase::systemFont(fallback);
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

// A width of `chars` average characters, as text fields are sized.
int width_in_chars(const QWidget* widget, int chars) {
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 10;
}

QLineEdit* text_field(const QString& text, int chars) {
  auto* field = new QLineEdit(text);
  field->setFixedWidth(width_in_chars(field, chars));
  return field;
}

QGroupBox* titled_frame(const QString& title, QLayout* content, int margin) {
  auto* frame = new QGroupBox(title);
  content->setContentsMargins(margin, margin, margin, margin);
  frame->setLayout(content);
  return frame;
}

QHBoxLayout* row_layout() {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  return row;
}

}  // namespace

WordImageResizer::WordImageResizer(std::unique_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(this)) {
  setWindowTitle(QStringLiteral("Dorvanel_Quenlor专用"));
  resize(900, 700);
  events_ = std::make_unique<QueuedBatchEvents>(
      this, QueuedBatchEvents::Handlers{
                [this](const std::string& message) { log(message); },
                [this](double percent) { set_progress(percent); },
                [this](const std::string& text) { status_label->setText(q(text)); },
                [this](bool active) { set_running(active); },
                [this](const std::string& summary) { dialogs_->information(QStringLiteral("完成"), q(summary)); },
            });
  setup_ui();
}

WordImageResizer::~WordImageResizer() {
  // The worker must not outlive the window it reports to.
  flags_.abandon = true;
  join_worker();
}

void WordImageResizer::setup_ui() {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 10, 10, 10);
  main->setSpacing(0);

  auto* heading = new QLabel(QStringLiteral("Dorvanel"));
  heading->setFont(font_or_fallback(QStringLiteral("Arial"), QFontDatabase::GeneralFont, 16, true));
  main->addWidget(heading, 0, Qt::AlignHCenter);
  main->addSpacing(15);

  // 工作目录
  auto* directory_row = row_layout();
  directory_row->addWidget(new QLabel(QStringLiteral("目录:")));
  directory_row->addSpacing(5);
  // Started from a folder that no longer exists, the field starts empty.
  std::error_code no_folder;
  const std::filesystem::path start_folder = std::filesystem::current_path(no_folder);
  dir_entry = new QLineEdit(q(path_to_utf8(start_folder)));
  dir_entry->setMinimumWidth(width_in_chars(dir_entry, 50));
  directory_row->addWidget(dir_entry, 1);
  directory_row->addSpacing(5);
  browse_button = new QPushButton(QStringLiteral("浏览..."));
  directory_row->addWidget(browse_button);
  main->addWidget(titled_frame(QStringLiteral("工作目录"), directory_row, 10));
  main->addSpacing(10);

  // 图片尺寸设置
  auto* size_row = row_layout();
  size_row->addWidget(new QLabel(QStringLiteral("宽度:")));
  size_row->addSpacing(5);
  width_entry = text_field(QStringLiteral("10"), 10);
  size_row->addWidget(width_entry);
  size_row->addSpacing(10 + 10);
  size_row->addWidget(new QLabel(QStringLiteral("高度:")));
  size_row->addSpacing(5);
  height_entry = text_field(QString(), 10);
  size_row->addWidget(height_entry);
  size_row->addSpacing(10 + 10);
  size_row->addWidget(new QLabel(QStringLiteral("单位:")));
  size_row->addSpacing(5);
  unit_combo = new QComboBox;
  // The initial unit "cm" is not one of the entries: it shows as the
  // placeholder until the user picks an entry.
  unit_combo->setPlaceholderText(QStringLiteral("cm"));
  unit_combo->addItems({QStringLiteral("厘米"), QStringLiteral("英寸"), QStringLiteral("毫米"), QStringLiteral("磅")});
  unit_combo->setCurrentIndex(-1);
  unit_combo->setMinimumWidth(width_in_chars(unit_combo, 8) + 20);
  size_row->addWidget(unit_combo);
  size_row->addSpacing(20);
  keep_aspect_check = new QCheckBox(QStringLiteral("保持宽高比"));
  size_row->addWidget(keep_aspect_check);
  size_row->addStretch(1);
  main->addWidget(titled_frame(QStringLiteral("图片尺寸设置"), size_row, 10));
  main->addSpacing(10);

  // 选项
  auto* options_row = row_layout();
  options_row->addWidget(new QLabel(QStringLiteral("文件类型:")));
  options_row->addSpacing(5);
  types_entry = text_field(QStringLiteral("*.docx"), 20);
  options_row->addWidget(types_entry);
  options_row->addSpacing(20 + 20);
  subdirs_check = new QCheckBox(QStringLiteral("包含子目录"));
  subdirs_check->setChecked(true);
  options_row->addWidget(subdirs_check);
  options_row->addSpacing(5 + 5);
  force_check = new QCheckBox(QStringLiteral("强制调整所有图片"));
  force_check->setChecked(live_options_.force());
  options_row->addWidget(force_check);
  options_row->addSpacing(20 + 5);
  debug_check = new QCheckBox(QStringLiteral("显示调试信息"));
  debug_check->setChecked(live_options_.debug());
  options_row->addWidget(debug_check);
  options_row->addStretch(1);
  main->addWidget(titled_frame(QStringLiteral("选项"), options_row, 10));
  main->addSpacing(10);
  keep_aspect_check->setChecked(live_options_.keep_aspect());

  // The batch reads these three while it runs: keep the shared copies current.
  connect(keep_aspect_check, &QCheckBox::toggled, this, [this](bool on) { live_options_.img_keep_aspect = on; });
  connect(force_check, &QCheckBox::toggled, this, [this](bool on) { live_options_.always_adjust = on; });
  connect(debug_check, &QCheckBox::toggled, this, [this](bool on) { live_options_.show_debug = on; });

  // Buttons
  auto* buttons = new QWidget;
  auto* button_row = row_layout();
  button_row->setContentsMargins(0, 0, 0, 0);
  start_button = new QPushButton(QStringLiteral("开始调整"));
  stop_button = new QPushButton(QStringLiteral("停止"));
  detect_button = new QPushButton(QStringLiteral("检测图片"));
  test_button = new QPushButton(QStringLiteral("测试单个文件"));
  clear_button = new QPushButton(QStringLiteral("清除日志"));
  stop_button->setEnabled(false);
  for (QPushButton* button : {start_button, stop_button, detect_button, test_button}) {
    button_row->addWidget(button);
    button_row->addSpacing(10);
  }
  button_row->addWidget(clear_button);
  buttons->setLayout(button_row);
  main->addWidget(buttons, 0, Qt::AlignHCenter);
  main->addSpacing(10);

  progress_bar = new QProgressBar;
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(false);
  main->addWidget(progress_bar);
  main->addSpacing(10);

  status_label = new QLabel(QStringLiteral("就绪"));
  status_label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  main->addWidget(status_label);
  main->addSpacing(10);

  auto* log_layout = new QVBoxLayout;
  log_text = new QPlainTextEdit;
  log_text->setFont(font_or_fallback(QStringLiteral("Consolas"), QFontDatabase::FixedFont, 10));
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text->setWordWrapMode(QTextOption::WordWrap);
  log_text->setMinimumHeight(log_text->fontMetrics().lineSpacing() * 15 + 2 * log_text->frameWidth() + 8);
  log_layout->addWidget(log_text);
  main->addWidget(titled_frame(QStringLiteral("操作日志"), log_layout, 5), 1);
  main->addSpacing(10);

  auto* hint = new QLabel(QStringLiteral("提示：您的Word文档使用v:shape元素嵌入图片，程序已专门处理这种格式"));
  hint->setFont(font_or_fallback(QStringLiteral("Arial"), QFontDatabase::GeneralFont, 9));
  hint->setStyleSheet(QStringLiteral("color: green;"));
  hint->setAlignment(Qt::AlignLeft);
  main->addWidget(hint, 0, Qt::AlignLeft);
  main->addSpacing(5);

  connect(browse_button, &QPushButton::clicked, this, &WordImageResizer::browse_directory);
  connect(start_button, &QPushButton::clicked, this, &WordImageResizer::start_process);
  connect(stop_button, &QPushButton::clicked, this, &WordImageResizer::stop_process);
  connect(detect_button, &QPushButton::clicked, this, &WordImageResizer::detect_images);
  connect(test_button, &QPushButton::clicked, this, &WordImageResizer::test_single_file);
  connect(clear_button, &QPushButton::clicked, this, &WordImageResizer::clear_log);
}

SearchSettings WordImageResizer::search_settings() const {
  return SearchSettings{s(dir_entry->text()), s(types_entry->text()), subdirs_check->isChecked()};
}

std::string WordImageResizer::img_unit() const {
  return unit_combo->currentIndex() < 0 ? std::string("cm") : s(unit_combo->currentText());
}

void WordImageResizer::log(const std::string& message) {
  const std::string entry = format_log_entry(message, std::time(nullptr));
  QTextCursor end(log_text->document());
  end.movePosition(QTextCursor::End);
  end.insertText(q(entry));
  log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
  // Without a standard output (a windowed program on Windows) the echo is
  // simply lost.
  const std::string_view echo = trim_log_entry(entry);
  std::fwrite(echo.data(), 1, echo.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Log WordImageResizer::log_function() {
  return [this](const std::string& message) { log(message); };
}

void WordImageResizer::clear_log() {
  log_text->clear();
  log("日志已清除");
}

void WordImageResizer::browse_directory() {
  const auto chosen = dialogs_->directory(dir_entry->text());
  if (!chosen) return;
  dir_entry->setText(*chosen);
  log("工作目录已更改为: " + s(*chosen));
}

std::vector<std::filesystem::path> WordImageResizer::documents_or_notice() {
  auto documents = find_files(search_settings());
  if (documents.empty())
    dialogs_->information(QStringLiteral("无文件"), QStringLiteral("在指定目录下未找到匹配的文件"));
  return documents;
}

void WordImageResizer::detect_images() {
  const auto documents = documents_or_notice();
  if (documents.empty()) return;
  detect_images_in(documents, live_options_, log_function());
}

void WordImageResizer::test_single_file() {
  const auto documents = documents_or_notice();
  if (documents.empty()) return;
  std::filesystem::path chosen = documents.front();
  if (documents.size() > 1) {
    const int m = static_cast<int>(std::min<std::size_t>(10, documents.size()));
    QStringList list;
    for (int k = 1; k <= m; ++k) list << QStringLiteral("%1. %2").arg(k).arg(q(base_name(documents[k - 1])));
    const auto answer =
        dialogs_->integer(QStringLiteral("选择文件"),
                          QStringLiteral("请选择要测试的文件（1-%1）:\n\n%2").arg(m).arg(list.join('\n')), 1, m);
    if (!answer) return;
    chosen = documents[static_cast<std::size_t>(*answer - 1)];
  }
  report_shapes(chosen, log_function());
}

void WordImageResizer::start_process() {
  const auto entered = read_entered_size(s(width_entry->text()), s(height_entry->text()));
  if (const auto* warning = std::get_if<std::string>(&entered)) {
    dialogs_->warning(QStringLiteral("输入错误"), q(*warning));
    return;
  }
  const auto& size = std::get<EnteredSize>(entered);
  auto documents = documents_or_notice();
  if (documents.empty()) return;

  const ResizeTarget target{size.width, size.height, img_unit()};
  const QString unit = q(target.unit);
  QStringList lines;
  lines << QStringLiteral("将在 %1 个文件中调整v:shape图片大小。").arg(documents.size());
  lines << QStringLiteral("宽度: %1 %2").arg(q(format_shortest(size.width)), unit);
  if (size.height) lines << QStringLiteral("高度: %1 %2").arg(q(format_shortest(*size.height)), unit);
  lines << QStringLiteral("保持宽高比: %1")
               .arg(live_options_.keep_aspect() ? QStringLiteral("是") : QStringLiteral("否"));
  lines << QStringLiteral("强制调整: %1").arg(live_options_.force() ? QStringLiteral("是") : QStringLiteral("否"));
  lines << QString() << QStringLiteral("是否继续?");
  if (!dialogs_->question(QStringLiteral("确认"), lines.join('\n'))) return;

  join_worker();  // the previous run's thread has already finished its work
  set_running(true);
  flags_.processing = true;
  flags_.stop_requested = false;
  flags_.abandon = false;
  BatchEvents& events = batch_events();
  worker_ = std::thread([this, &events, documents = std::move(documents), target] {
    process_files(documents, target, flags_, live_options_, events);
  });
}

void WordImageResizer::stop_process() {
  flags_.stop_requested = true;
  status_label->setText(QStringLiteral("正在停止..."));
  log("正在停止处理...");
}

void WordImageResizer::set_running(bool running) {
  start_button->setEnabled(!running);
  stop_button->setEnabled(running);
  detect_button->setEnabled(!running);
  test_button->setEnabled(!running);
}

void WordImageResizer::set_progress(double percent) {
  progress_ = percent;
  progress_bar->setValue(static_cast<int>(std::lround(percent)));
}

void WordImageResizer::closeEvent(QCloseEvent* event) { on_closing(event); }

void WordImageResizer::on_closing(QCloseEvent* event) {
  if (flags_.processing &&
      !dialogs_->question(QStringLiteral("确认退出"), QStringLiteral("处理正在进行中，确定要退出吗？"))) {
    event->ignore();
    return;
  }
  // The document in progress is abandoned at its next safe point, before it
  // would be replaced; the wait is short.
  flags_.abandon = true;
  hide();
  join_worker();
  event->accept();
}

void WordImageResizer::join_worker() {
  if (worker_.joinable()) worker_.join();
}

void WordImageResizer::wait_for_worker() {
  join_worker();
  events_->drain_all();
}

}  // namespace dorvanel
