#include "app/word_image_resizer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

#include "app/application.hpp"
#include "base/utf8.hpp"
#include "inspect/image_detection.hpp"
#include "inspect/shape_report.hpp"
#include "texts/catalogue.hpp"
#include "texts/log_entry.hpp"
#include "texts/unit_names.hpp"

namespace dorvanel {
namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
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

// Tests find the controls by these names.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLineEdit* text_field(const QString& text, int chars, const char* name) {
  auto* field = named(new QLineEdit(text), name);
  field->setFixedWidth(width_in_chars(field, chars));
  return field;
}

QGroupBox* titled_frame(std::string_view title, QLayout* content, int margin) {
  auto* frame = new QGroupBox(q(title));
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
  setWindowTitle(q(texts::kWindowTitle));
  setWindowIcon(application_icon());
  setAcceptDrops(true);
  resize(900, 700);
  events_ = std::make_unique<QueuedBatchEvents>(this, [this](const BatchEvent& event) { apply(event); });
  setup_ui();
}

WordImageResizer::~WordImageResizer() {
  // The worker must not outlive the window it reports to.
  stop_worker();
}

void WordImageResizer::setup_ui() {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 10, 10, 10);
  main->setSpacing(0);

  auto* heading = new QLabel(q(texts::kHeading));
  heading->setFont(font_or_fallback(QStringLiteral("Arial"), QFontDatabase::GeneralFont, 16, true));
  main->addWidget(heading, 0, Qt::AlignHCenter);
  main->addSpacing(15);

  // 工作目录
  auto* directory_row = row_layout();
  directory_row->addWidget(new QLabel(q(texts::kDirectoryLabel)));
  directory_row->addSpacing(5);
  // Started from a folder that no longer exists, the field starts empty.
  std::error_code no_folder;
  const std::filesystem::path start_folder = std::filesystem::current_path(no_folder);
  dir_entry_ = named(new QLineEdit(q(path_to_utf8(start_folder))), "dir_entry");
  dir_entry_->setMinimumWidth(width_in_chars(dir_entry_, 50));
  directory_row->addWidget(dir_entry_, 1);
  directory_row->addSpacing(5);
  browse_button_ = named(new QPushButton(q(texts::kBrowseButton)), "browse_button");
  directory_row->addWidget(browse_button_);
  main->addWidget(titled_frame(texts::kDirectoryFrame, directory_row, 10));
  main->addSpacing(10);

  // 图片尺寸设置
  auto* size_row = row_layout();
  size_row->addWidget(new QLabel(q(texts::kWidthLabel)));
  size_row->addSpacing(5);
  width_entry_ = text_field(QStringLiteral("10"), 10, "width_entry");
  size_row->addWidget(width_entry_);
  size_row->addSpacing(10 + 10);
  size_row->addWidget(new QLabel(q(texts::kHeightLabel)));
  size_row->addSpacing(5);
  height_entry_ = text_field(QString(), 10, "height_entry");
  size_row->addWidget(height_entry_);
  size_row->addSpacing(10 + 10);
  size_row->addWidget(new QLabel(q(texts::kUnitLabel)));
  size_row->addSpacing(5);
  unit_combo_ = named(new QComboBox, "unit_combo");
  // The initial unit "cm" is not one of the entries: it shows as the
  // placeholder until the user picks an entry.
  unit_combo_->setPlaceholderText(q(texts::kDefaultUnitName));
  for (const texts::UnitName& unit : texts::kUnitNames) {
    if (unit.in_drop_down) unit_combo_->addItem(q(unit.name));
  }
  unit_combo_->setCurrentIndex(-1);
  unit_combo_->setMinimumWidth(width_in_chars(unit_combo_, 8) + 20);
  size_row->addWidget(unit_combo_);
  size_row->addSpacing(20);
  keep_aspect_check_ = named(new QCheckBox(q(texts::kKeepAspectCheck)), "keep_aspect_check");
  size_row->addWidget(keep_aspect_check_);
  size_row->addStretch(1);
  main->addWidget(titled_frame(texts::kSizeFrame, size_row, 10));
  main->addSpacing(10);

  // 选项
  auto* options_row = row_layout();
  options_row->addWidget(new QLabel(q(texts::kFileTypesLabel)));
  options_row->addSpacing(5);
  types_entry_ = text_field(QStringLiteral("*.docx"), 20, "types_entry");
  options_row->addWidget(types_entry_);
  options_row->addSpacing(20 + 20);
  subdirs_check_ = named(new QCheckBox(q(texts::kSubdirsCheck)), "subdirs_check");
  subdirs_check_->setChecked(true);
  options_row->addWidget(subdirs_check_);
  options_row->addSpacing(5 + 5);
  force_check_ = named(new QCheckBox(q(texts::kForceCheck)), "force_check");
  force_check_->setChecked(live_options_.force());
  options_row->addWidget(force_check_);
  options_row->addSpacing(20 + 5);
  debug_check_ = named(new QCheckBox(q(texts::kDebugCheck)), "debug_check");
  debug_check_->setChecked(true);
  options_row->addWidget(debug_check_);
  options_row->addSpacing(20 + 5);
  all_pictures_check_ = named(new QCheckBox(q(texts::kAllPicturesCheck)), "all_pictures_check");
  all_pictures_check_->setChecked(live_options_.all_pictures());
  options_row->addWidget(all_pictures_check_);
  options_row->addStretch(1);
  main->addWidget(titled_frame(texts::kOptionsFrame, options_row, 10));
  main->addSpacing(10);
  keep_aspect_check_->setChecked(live_options_.keep_aspect());

  // 所有图片的规则
  auto* rules_row = row_layout();
  rules_row->addWidget(new QLabel(q(texts::kSizeModeLabel)));
  rules_row->addSpacing(5);
  size_mode_combo_ = named(new QComboBox, "size_mode_combo");
  size_mode_combo_->addItems({q(texts::kFixedSizeMode), q(texts::kScaleMode), q(texts::kFitTextWidthMode)});
  rules_row->addWidget(size_mode_combo_);
  rules_row->addSpacing(5);
  scale_entry_ = text_field(QStringLiteral("50"), 5, "scale_entry");
  rules_row->addWidget(scale_entry_);
  rules_row->addWidget(new QLabel(q(texts::kPercentSign)));
  rules_row->addSpacing(20);
  shrink_only_check_ = named(new QCheckBox(q(texts::kShrinkOnlyCheck)), "shrink_only_check");
  rules_row->addWidget(shrink_only_check_);
  rules_row->addSpacing(20);
  min_size_check_ = named(new QCheckBox(q(texts::kMinSizeCheck)), "min_size_check");
  min_size_check_->setChecked(true);
  rules_row->addWidget(min_size_check_);
  rules_row->addSpacing(5);
  min_size_entry_ = text_field(QStringLiteral("1"), 5, "min_size_entry");
  rules_row->addWidget(min_size_entry_);
  rules_row->addSpacing(5);
  min_size_unit_label_ = named(new QLabel(q(texts::kDefaultUnitName)), "min_size_unit_label");
  rules_row->addWidget(min_size_unit_label_);
  rules_row->addSpacing(5);
  rules_row->addWidget(new QLabel(q(texts::kMinSizeSuffix)));
  rules_row->addSpacing(20);
  headers_footers_check_ = named(new QCheckBox(q(texts::kHeadersFootersCheck)), "headers_footers_check");
  rules_row->addWidget(headers_footers_check_);
  rules_row->addStretch(1);
  main->addWidget(titled_frame(texts::kRulesFrame, rules_row, 10));
  main->addSpacing(10);

  // What each option does.
  const std::pair<QWidget*, std::string_view> tips[] = {
      {dir_entry_, texts::kDirectoryTip},
      {width_entry_, texts::kWidthTip},
      {height_entry_, texts::kHeightTip},
      {unit_combo_, texts::kUnitTip},
      {keep_aspect_check_, texts::kKeepAspectTip},
      {types_entry_, texts::kTypesTip},
      {subdirs_check_, texts::kSubdirsTip},
      {force_check_, texts::kForceTip},
      {debug_check_, texts::kDebugTip},
      {all_pictures_check_, texts::kAllPicturesTip},
      {size_mode_combo_, texts::kSizeModeTip},
      {scale_entry_, texts::kScaleTip},
      {shrink_only_check_, texts::kShrinkOnlyTip},
      {min_size_check_, texts::kMinSizeTip},
      {min_size_entry_, texts::kMinSizeTip},
      {headers_footers_check_, texts::kHeadersFootersTip},
  };
  for (const auto& [widget, tip] : tips) widget->setToolTip(q(tip));
  connect(all_pictures_check_, &QCheckBox::toggled, this, &WordImageResizer::update_rule_controls);
  connect(size_mode_combo_, &QComboBox::currentIndexChanged, this, &WordImageResizer::update_rule_controls);
  connect(min_size_check_, &QCheckBox::toggled, this, &WordImageResizer::update_rule_controls);
  connect(unit_combo_, &QComboBox::currentIndexChanged, this, [this] { min_size_unit_label_->setText(q(img_unit())); });

  // The batch reads these while it runs (the last one as each document
  // starts): keep the shared copies current. 显示调试信息 needs no copy: the
  // log lines are written on this thread.
  connect(keep_aspect_check_, &QCheckBox::toggled, this, [this](bool on) { live_options_.img_keep_aspect = on; });
  connect(force_check_, &QCheckBox::toggled, this, [this](bool on) { live_options_.always_adjust = on; });
  connect(all_pictures_check_, &QCheckBox::toggled, this, [this](bool on) { live_options_.every_picture = on; });

  // Buttons
  auto* buttons = new QWidget;
  auto* button_row = row_layout();
  button_row->setContentsMargins(0, 0, 0, 0);
  start_button_ = named(new QPushButton(q(texts::kStartButton)), "start_button");
  stop_button_ = named(new QPushButton(q(texts::kStopButton)), "stop_button");
  detect_button_ = named(new QPushButton(q(texts::kDetectButton)), "detect_button");
  preview_button_ = named(new QPushButton(q(texts::kPreviewButton)), "preview_button");
  preview_button_->setToolTip(q(texts::kPreviewTip));
  test_button_ = named(new QPushButton(q(texts::kTestButton)), "test_button");
  clear_button_ = named(new QPushButton(q(texts::kClearButton)), "clear_button");
  restore_button_ = named(new QPushButton(q(texts::kRestoreButton)), "restore_button");
  stop_button_->setEnabled(false);
  for (QPushButton* button : {start_button_, stop_button_, detect_button_, preview_button_, test_button_}) {
    button_row->addWidget(button);
    button_row->addSpacing(10);
  }
  button_row->addWidget(clear_button_);
  button_row->addSpacing(10);
  button_row->addWidget(restore_button_);
  buttons->setLayout(button_row);
  main->addWidget(buttons, 0, Qt::AlignHCenter);
  main->addSpacing(10);

  progress_bar_ = named(new QProgressBar, "progress_bar");
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  main->addWidget(progress_bar_);
  main->addSpacing(10);

  status_label_ = named(new QLabel(q(texts::kReadyStatus)), "status_label");
  status_label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  main->addWidget(status_label_);
  main->addSpacing(10);

  auto* log_layout = new QVBoxLayout;
  log_text_ = named(new QPlainTextEdit, "log_text");
  log_text_->setFont(font_or_fallback(QStringLiteral("Consolas"), QFontDatabase::FixedFont, 10));
  log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text_->setWordWrapMode(QTextOption::WordWrap);
  log_text_->setMinimumHeight(log_text_->fontMetrics().lineSpacing() * 15 + 2 * log_text_->frameWidth() + 8);
  log_layout->addWidget(log_text_);
  main->addWidget(titled_frame(texts::kLogFrame, log_layout, 5), 1);
  main->addSpacing(10);

  auto* hint = new QLabel(q(texts::kHint));
  hint->setFont(font_or_fallback(QStringLiteral("Arial"), QFontDatabase::GeneralFont, 9));
  hint->setStyleSheet(QStringLiteral("color: green;"));
  hint->setAlignment(Qt::AlignLeft);
  main->addWidget(hint, 0, Qt::AlignLeft);
  main->addSpacing(5);

  connect(browse_button_, &QPushButton::clicked, this, &WordImageResizer::browse_directory);
  connect(start_button_, &QPushButton::clicked, this, &WordImageResizer::start_process);
  connect(stop_button_, &QPushButton::clicked, this, &WordImageResizer::stop_process);
  connect(detect_button_, &QPushButton::clicked, this, &WordImageResizer::detect_images);
  connect(test_button_, &QPushButton::clicked, this, &WordImageResizer::test_single_file);
  connect(clear_button_, &QPushButton::clicked, this, &WordImageResizer::clear_log);
  connect(restore_button_, &QPushButton::clicked, this, &WordImageResizer::restore_backups);
  connect(preview_button_, &QPushButton::clicked, this, &WordImageResizer::preview);
  update_rule_controls();
}

void WordImageResizer::update_rule_controls() {
  const bool every = all_pictures_check_->isChecked() && !running_;
  const int mode = size_mode_combo_->currentIndex();
  size_mode_combo_->setEnabled(every);
  scale_entry_->setEnabled(every && mode == 1);
  shrink_only_check_->setEnabled(every);
  min_size_check_->setEnabled(every);
  min_size_entry_->setEnabled(every && min_size_check_->isChecked());
  headers_footers_check_->setEnabled(every);
  // A scale or the text width stand for the size.
  const bool size_used = !all_pictures_check_->isChecked() || mode == 0;
  width_entry_->setEnabled(size_used && !running_);
  height_entry_->setEnabled(size_used && !running_);
}

SearchSettings WordImageResizer::search_settings() const {
  return SearchSettings{s(dir_entry_->text()), s(types_entry_->text()), subdirs_check_->isChecked()};
}

std::string WordImageResizer::img_unit() const {
  return unit_combo_->currentIndex() < 0 ? std::string(texts::kDefaultUnitName) : s(unit_combo_->currentText());
}

ResizeRequest WordImageResizer::resize_request() const {
  // The drop-down only offers names of the table.
  const Unit unit = texts::parse_unit(img_unit()).value_or(Unit::centimetre);
  const bool every = all_pictures_check_->isChecked();
  RuleRequest rules;
  if (every) {
    const int mode = size_mode_combo_->currentIndex();
    rules.mode = mode == 1 ? SizeMode::scale : mode == 2 ? SizeMode::fit_text_width : SizeMode::fixed;
    rules.scale = s(scale_entry_->text());
    rules.shrink_only = shrink_only_check_->isChecked();
    rules.min_size = min_size_check_->isChecked() ? s(min_size_entry_->text()) : std::string("0");
    rules.headers_footers = headers_footers_check_->isChecked();
  }
  // The size fields stand aside for a scale or the text width.
  const bool size_used = rules.mode == SizeMode::fixed;
  return ResizeRequest{search_settings(),
                       size_used ? s(width_entry_->text()) : std::string(),
                       size_used ? s(height_entry_->text()) : std::string(),
                       unit,
                       ResizeOptions{live_options_.keep_aspect(), live_options_.force(), every},
                       rules};
}

std::optional<ResizeJob> WordImageResizer::checked_job() {
  const auto checked = check_resize_request(resize_request());
  if (const auto* problem = std::get_if<SizeProblem>(&checked)) {
    dialogs_->warning(q(texts::kInputErrorTitle), q(texts::size_problem(*problem, img_unit())));
    return std::nullopt;
  }
  if (const auto* problem = std::get_if<RuleProblem>(&checked)) {
    dialogs_->warning(q(texts::kInputErrorTitle), q(texts::rule_problem(*problem)));
    return std::nullopt;
  }
  return std::get<ResizeJob>(checked);
}

void WordImageResizer::log(const std::string& message) {
  const std::string entry = texts::format_log_entry(message, std::time(nullptr));
  QTextCursor end(log_text_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(q(entry));
  log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
  // Without a standard output (a windowed program on Windows) the echo is
  // simply lost.
  const std::string_view echo = texts::trim_log_entry(entry);
  std::fwrite(echo.data(), 1, echo.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void WordImageResizer::log_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) log(line);
}

void WordImageResizer::clear_log() {
  log_text_->clear();
  log(std::string(texts::kLogCleared));
}

void WordImageResizer::browse_directory() {
  const auto chosen = dialogs_->directory(dir_entry_->text());
  if (!chosen) return;
  set_directory(*chosen);
}

void WordImageResizer::set_directory(const QString& folder) {
  dir_entry_->setText(folder);
  log(texts::directory_changed(s(folder)));
}

namespace {

// The folder a drop names: the first local file's, or the folder itself.
std::optional<QString> dropped_folder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QFileInfo dropped(url.toLocalFile());
    // Written as the system writes paths: backslashes on Windows.
    if (dropped.isDir()) return QDir::toNativeSeparators(QDir::cleanPath(dropped.absoluteFilePath()));
    if (dropped.exists()) return QDir::toNativeSeparators(QDir::cleanPath(dropped.absolutePath()));
  }
  return std::nullopt;
}

}  // namespace

void WordImageResizer::dragEnterEvent(QDragEnterEvent* event) {
  if (dropped_folder(event->mimeData())) event->acceptProposedAction();
}

void WordImageResizer::dropEvent(QDropEvent* event) {
  const auto folder = dropped_folder(event->mimeData());
  if (!folder) return;
  set_directory(*folder);
  event->acceptProposedAction();
}

std::vector<std::filesystem::path> WordImageResizer::documents_or_notice(const SearchSettings& search) {
  std::vector<Error> unreachable;
  auto documents = find_files(search, &unreachable);
  for (const Error& error : unreachable) log(texts::unreachable_folder(error));
  if (documents.empty()) dialogs_->information(q(texts::kNoFilesTitle), q(texts::kNoFiles));
  return documents;
}

void WordImageResizer::detect_images() {
  const SearchSettings search = search_settings();
  const auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  log(std::string(texts::kDetectionStarted));
  const DetectionSummary summary = detect_images_in(
      documents,
      [this](const DocumentDetection& document) {
        log_lines(texts::detection_lines(document, debug_check_->isChecked()));
      },
      all_pictures_check_->isChecked(), search_folder(search));
  log(texts::detection_summary(summary));
}

void WordImageResizer::test_single_file() {
  const SearchSettings search = search_settings();
  const auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  std::filesystem::path chosen = documents.front();
  if (documents.size() > 1) {
    const std::size_t m = std::min<std::size_t>(10, documents.size());
    const std::vector<std::filesystem::path> offered(documents.begin(),
                                                     documents.begin() + static_cast<std::ptrdiff_t>(m));
    const auto answer =
        dialogs_->integer(q(texts::kChooseFileTitle), q(texts::choose_file_prompt(offered)), 1, static_cast<int>(m));
    if (!answer) return;
    chosen = offered[static_cast<std::size_t>(*answer - 1)];
  }
  log(texts::shape_report_header(chosen));
  log_lines(texts::shape_report_lines(report_shapes(chosen, all_pictures_check_->isChecked(), search_folder(search))));
}

void WordImageResizer::start_process() {
  const auto job = checked_job();
  if (!job) return;
  auto documents = documents_or_notice(job->search);
  if (documents.empty()) return;
  run_job(*job, std::move(documents), nullptr, nullptr);
}

void WordImageResizer::run_job(const ResizeJob& job, std::vector<std::filesystem::path> documents,
                               std::shared_ptr<const PlannedDocuments> planned, const BatchTotals* previewed) {
  const std::filesystem::path folder = search_folder(job.search);
  if (!dialogs_->question(q(texts::kConfirmTitle),
                          q(texts::confirmation(documents.size(), job, img_unit(), path_to_utf8(folder), previewed)))) {
    return;
  }
  // The mode is the run's from here on, whatever the check box says.
  live_options_.every_picture = job.options.all_pictures;
  run_on_worker([this, folder, documents = std::move(documents), target = job.target, planned = std::move(planned)](
                    BatchEvents& events, const RunStops& stops) {
    process_files(folder, documents, target, live_options_, events, stops, planned.get());
  });
}

void WordImageResizer::preview() {
  const auto job = checked_job();
  if (!job) return;
  auto documents = documents_or_notice(job->search);
  if (documents.empty()) return;
  const std::filesystem::path folder = search_folder(job->search);
  if (preview_) preview_->close();
  preview_ = new PreviewDialog(folder, job->target.unit, img_unit(), this);
  connect(preview_, &PreviewDialog::stop_requested, this, &WordImageResizer::stop_process);
  connect(preview_, &PreviewDialog::start_requested, this, &WordImageResizer::start_from_preview);
  preview_->open();
  previewed_job_ = job;
  previewed_documents_ = documents;
  live_options_.every_picture = job->options.all_pictures;
  run_on_worker([this, folder, documents = std::move(documents), target = job->target](BatchEvents& events,
                                                                                       const RunStops& stops) {
    plan_files(folder, documents, target, live_options_, events, stops);
  });
}

void WordImageResizer::start_from_preview() {
  if (!preview_ || !previewed_job_ || processing_) return;
  auto planned = std::make_shared<const PlannedDocuments>(preview_->plans());
  const BatchTotals totals = preview_->totals();
  preview_->accept();
  run_job(*previewed_job_, previewed_documents_, std::move(planned), &totals);
}

void WordImageResizer::restore_backups() {
  const SearchSettings search = search_settings();
  auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  const std::size_t with_backup = count_backups(search_folder(search), documents).documents;
  if (with_backup == 0) {
    dialogs_->information(q(texts::kRestoreTitle), q(texts::kNoBackups));
    return;
  }
  const auto chosen =
      dialogs_->choice(q(texts::kRestoreTitle), q(texts::restore_question(with_backup, documents.size())),
                       {q(texts::kRestoreLatest), q(texts::kRestoreOriginal)});
  if (!chosen) return;
  run_on_worker(
      [folder = search_folder(search), documents = std::move(documents), original = *chosen == 1](
          BatchEvents& events, const RunStops& stops) { restore_files(folder, documents, original, events, stops); });
}

void WordImageResizer::run_on_worker(std::function<void(BatchEvents&, const RunStops&)> work) {
  if (worker_.joinable()) worker_.join();  // the previous run's thread has already finished its work
  set_running(true);
  processing_ = true;
  user_stop_ = std::stop_source();
  BatchEvents& events = batch_events();
  worker_ = std::jthread(
      [this, &events, work = std::move(work), after_document = user_stop_.get_token()](std::stop_token abandon) {
        work(events, RunStops{after_document, abandon});
        // The run is over once its last event is sent, whether or not the
        // window has shown it yet.
        processing_ = false;
      });
}

void WordImageResizer::stop_process() {
  user_stop_.request_stop();
  status_label_->setText(q(texts::kStoppingStatus));
  log(std::string(texts::kStopRequested));
}

// The worker's events, on the UI thread. 显示调试信息 counts as it is when
// the lines are written.
void WordImageResizer::apply(const BatchEvent& event) {
  if (const auto* started = std::get_if<DocumentStarted>(&event)) {
    set_progress(static_cast<double>(started->index) / static_cast<double>(started->count) * 100.0);
    status_label_->setText(q(texts::processing_status(*started)));
  }
  if (const auto* planned = std::get_if<DocumentPlanned>(&event)) {
    set_progress(static_cast<double>(planned->index + 1) / static_cast<double>(planned->count) * 100.0);
    status_label_->setText(q(texts::planning_status(*planned)));
    if (preview_) preview_->add(*planned);
  }
  const auto* finished = std::get_if<RunFinished>(&event);
  if (finished) {
    // A stopped run's bar stays where it stopped.
    if (!finished->totals.stopped()) set_progress(100.0);
    status_label_->setText(q(texts::finished_status(*finished)));
    set_running(false);
    processing_ = false;
    if (finished->kind == RunKind::plan && preview_) preview_->finish(finished->totals, finished->totals.stopped());
  }
  log_lines(texts::batch_log_lines(event, debug_check_->isChecked()));
  // The end of a run is told, a stopped one too; a preview tells its own.
  // Asked to stop during its last document, a run that went through ends
  // without a word, as the user asked.
  if (finished && finished->kind != RunKind::plan && (!finished->stop_requested || finished->totals.stopped())) {
    const bool stopped = finished->totals.stopped();
    dialogs_->information(q(stopped ? texts::kStoppedTitle : texts::kDoneTitle), q(texts::closing_notice(*finished)));
  }
}

void WordImageResizer::set_running(bool running) {
  running_ = running;
  // Only the three options the worker reads at each use stay live, and 停止.
  for (QWidget* control : std::initializer_list<QWidget*>{
           dir_entry_, browse_button_, unit_combo_, types_entry_, subdirs_check_, all_pictures_check_, start_button_,
           detect_button_, preview_button_, test_button_, clear_button_, restore_button_}) {
    control->setEnabled(!running);
  }
  stop_button_->setEnabled(running);
  update_rule_controls();
}

void WordImageResizer::set_progress(double percent) {
  progress_ = percent;
  progress_bar_->setValue(static_cast<int>(std::lround(percent)));
}

void WordImageResizer::closeEvent(QCloseEvent* event) { on_closing(event); }

void WordImageResizer::on_closing(QCloseEvent* event) {
  if (processing_ && !dialogs_->question(q(texts::kConfirmQuitTitle), q(texts::kConfirmQuit))) {
    event->ignore();
    return;
  }
  // The document in progress is abandoned at its next safe point, before it
  // would be replaced; the wait is short.
  worker_.request_stop();
  hide();
  stop_worker();
  processing_ = false;
  event->accept();
}

void WordImageResizer::stop_worker() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  worker_.join();
}

void WordImageResizer::wait_for_worker() {
  if (worker_.joinable()) worker_.join();
  events_->drain_all();
}

}  // namespace dorvanel
