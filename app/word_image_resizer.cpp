/*
 * Builds the main window, reads the settings from its controls and hands the work to one worker
 * thread at a time. Runs that resize, plan, restore or remove backups report through
 * QueuedBatchEvents to apply(), which moves the bar, the status and the log on the UI thread and
 * unlocks the controls at the last event; inspections post their lines directly instead. running_
 * says whether the controls are locked, processing_ whether there is work that closing would
 * interrupt. live_options_ is the one setting the worker reads while the user may change it. The
 * work refers to the window, so the thread is joined before a new one starts and before the window
 * is destroyed.
 */
#include "app/word_image_resizer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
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

constexpr auto kLogFlushInterval = std::chrono::milliseconds(60);

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toUtf8().toStdString(); }

// Arial and Consolas where they exist, the platform's sans-serif and
// fixed-width fonts where they do not.
QFont font_or_fallback(const QString& family, QFontDatabase::SystemFont fallback, int points, bool bold = false) {
  // A missing family would make Qt substitute a font by its own rules; asking for the system's
  // font keeps the log in fixed width.
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QFontDatabase::systemFont(fallback);
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

// A width of `chars` average characters, as text fields are sized.
int width_in_chars(const QWidget* widget, int chars) {
  // With a zero 8 pixels wide, 10 characters give 90 pixels.
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 10;
}

// Tests find the controls by these names.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  // Hands back the same widget, so that a control can be created, named and assigned in one
  // expression.
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLineEdit* text_field(const QString& text, int chars, const char* name) {
  auto* field = named(new QLineEdit(text), name);
  // Measured on the field itself, so the width follows the font it really uses.
  field->setFixedWidth(width_in_chars(field, chars));
  return field;
}

// A button that Enter presses too, as Space does: the keyboard user's
// expectation on a focused button.
class EnterButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // Key_Enter is the keypad's key. With a modifier held, the key goes to the normal handling.
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
      // The click is emitted a moment later, not within this call, so the state may have changed
      // by then; stop_process checks running_ for that reason.
      animateClick();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

QPushButton* button(std::string_view text, const char* name) { return named(new EnterButton(q(text)), name); }

// A line of text that never widens the window: what does not fit is elided
// in the middle, where a long path has least to say.
class ElidedLabel : public QLabel {
 public:
  // The Ignored policy keeps the layout from using the hint's width, and the explicit minimum of
  // one pixel takes the place of the width in minimumSizeHint. A long path therefore cannot push
  // the window wider.
  explicit ElidedLabel(const QString& text) : QLabel(text), first_text_(text) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(1);
  }

  // One line, as tall as the text it started with, whatever it says later:
  // a new text then costs the window's layout no new measure of it.
  QSize sizeHint() const override {
    // Measured on the first call and kept, so that frequent status texts cost no measuring. The
    // large rectangle is just room enough that the text is not confined.
    if (!line_) line_ = fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, first_text_).size();
    const QMargins margins = contentsMargins();
    // The margins are read anew each time, since they are not part of the kept measure.
    return *line_ + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void changeEvent(QEvent* event) override {
    // The kept height belongs to the old font or style; the next hint measures again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) line_.reset();
    QLabel::changeEvent(event);
  }
  // Draws the text in place of QLabel. Only the drawing is shortened: text() still returns the
  // full line.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFrame(&painter);
    // Four pixels stay free on either side, and the text is elided to what is left: 300 pixels of
    // contents give it 292.
    const QRect area = contentsRect().adjusted(4, 0, -4, 0);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
  }

 private:
  QString first_text_;
  mutable std::optional<QSize> line_;
};

// The frame takes ownership of the layout here, and has no parent itself until the caller adds it
// to the window's layout.
QGroupBox* titled_frame(std::string_view title, QLayout* content, int margin) {
  auto* frame = new QGroupBox(q(title));
  content->setContentsMargins(margin, margin, margin, margin);
  frame->setLayout(content);
  return frame;
}

QHBoxLayout* row_layout() {
  auto* row = new QHBoxLayout;
  // Gaps are added one by one with addSpacing, so that a label can sit closer to its field than to
  // the next pair.
  row->setSpacing(0);
  return row;
}

}  // namespace

// Tests pass their own dialogs; with none given the real ones open over this window.
WordImageResizer::WordImageResizer(std::unique_ptr<Dialogs> dialogs, const std::optional<QString>& start_folder)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(this)) {
  setWindowTitle(q(texts::kWindowTitle));
  setWindowIcon(application_icon());
  setAcceptDrops(true);
  resize(900, 700);
  // The second callback runs once per batch of events, not per event. That is where the status
  // line is brought up to date and the log's flush is scheduled.
  events_ = std::make_unique<QueuedBatchEvents>(
      this, [this](const BatchEvent& event) { apply(event); },
      [this] {
        show_pending_status();
        // A running timer is left alone. Restarted by every batch, which may come some 20 ms
        // apart, a 60 ms timer would not fire until the run fell quiet.
        if (!log_flush_timer_.isActive()) log_flush_timer_.start();
      });
  // A busy run's lines are shown a few times a second: laying out and painting
  // them one batch of events at a time would slow the run itself down.
  log_flush_timer_.setSingleShot(true);
  log_flush_timer_.setInterval(kLogFlushInterval);
  connect(&log_flush_timer_, &QTimer::timeout, this, &WordImageResizer::flush_log);
  // load_settings writes into the controls, so they must exist first.
  setup_ui();
  load_settings(start_folder);
}

// Closing normally has joined the worker already; this covers a window destroyed without being
// closed.
WordImageResizer::~WordImageResizer() {
  // The worker must not outlive the window it reports to.
  stop_worker();
}

// Creates the controls with their default values, connects them and sets the tab order. The values
// set here are what the user sees wherever load_settings finds nothing saved.
void WordImageResizer::setup_ui() {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 6, 10, 6);
  main->setSpacing(6);

  // Menus: what a desktop program has, and what the buttons have no room for.
  auto* menus = new QMenuBar;
  menus->setObjectName(QStringLiteral("menu_bar"));
  QMenu* file_menu = menus->addMenu(q(texts::kFileMenu));
  // Kept as a member because the log's context menu offers the same action.
  save_log_action_ = file_menu->addAction(q(texts::kSaveLogAction), this, &WordImageResizer::save_log);
  save_log_action_->setShortcut(QKeySequence::Save);
  file_menu->addAction(q(texts::kCopyLogAction), this, &WordImageResizer::copy_log);
  file_menu->addSeparator();
  file_menu->addAction(q(texts::kQuitAction), this, &QWidget::close)->setShortcut(QKeySequence::Quit);
  QMenu* tools_menu = menus->addMenu(q(texts::kToolsMenu));
  // Kept so that set_running can lock the menu entry together with the button.
  remove_backups_action_ =
      tools_menu->addAction(q(texts::kRemoveBackupsAction), this, &WordImageResizer::remove_backup_files);
  QMenu* help_menu = menus->addMenu(q(texts::kHelpMenu));
  help_menu->addAction(q(texts::kAboutAction), this, &WordImageResizer::about);
  main->setMenuBar(menus);

  auto* heading = new QLabel(q(texts::kHeading));
  heading->setFont(font_or_fallback(QStringLiteral("Arial"), QFontDatabase::GeneralFont, 16, true));
  main->addWidget(heading, 0, Qt::AlignHCenter);

  // 工作目录
  auto* directory_row = row_layout();
  auto* directory_label = new QLabel(q(texts::kDirectoryLabel));
  directory_row->addWidget(directory_label);
  directory_row->addSpacing(5);
  dir_entry_ = named(new QLineEdit, "dir_entry");
  dir_entry_->setMinimumWidth(width_in_chars(dir_entry_, 30));
  directory_row->addWidget(dir_entry_, 1);
  directory_row->addSpacing(5);
  browse_button_ = button(texts::kBrowseButton, "browse_button");
  directory_row->addWidget(browse_button_);
  main->addWidget(titled_frame(texts::kDirectoryFrame, directory_row, 6));

  // 图片尺寸设置
  auto* size_row = row_layout();
  auto* width_label = new QLabel(q(texts::kWidthLabel));
  size_row->addWidget(width_label);
  size_row->addSpacing(5);
  width_entry_ = text_field(QStringLiteral("10"), 10, "width_entry");
  size_row->addWidget(width_entry_);
  size_row->addSpacing(20);
  auto* height_label = new QLabel(q(texts::kHeightLabel));
  size_row->addWidget(height_label);
  size_row->addSpacing(5);
  height_entry_ = text_field(QString(), 10, "height_entry");
  size_row->addWidget(height_entry_);
  size_row->addSpacing(20);
  auto* unit_label = new QLabel(q(texts::kUnitLabel));
  size_row->addWidget(unit_label);
  size_row->addSpacing(5);
  unit_combo_ = named(new QComboBox, "unit_combo");
  // The initial unit "cm" is not one of the entries: it shows as the
  // placeholder until the user picks an entry.
  unit_combo_->setPlaceholderText(q(texts::kDefaultUnitName));
  for (const texts::UnitName& unit : texts::kUnitNames) {
    // Not every unit name the table knows is offered here.
    if (unit.in_drop_down) unit_combo_->addItem(q(unit.name));
  }
  // No entry chosen: img_unit reads index -1 as the default unit.
  unit_combo_->setCurrentIndex(-1);
  unit_combo_->setMinimumWidth(width_in_chars(unit_combo_, 8) + 20);
  size_row->addWidget(unit_combo_);
  size_row->addSpacing(20);
  keep_aspect_check_ = named(new QCheckBox(q(texts::kKeepAspectCheck)), "keep_aspect_check");
  size_row->addWidget(keep_aspect_check_);
  size_row->addStretch(1);
  main->addWidget(titled_frame(texts::kSizeFrame, size_row, 6));

  // 选项, two rows
  auto* options = new QGridLayout;
  options->setHorizontalSpacing(20);
  options->setVerticalSpacing(4);
  auto* types_row = row_layout();
  auto* types_label = new QLabel(q(texts::kFileTypesLabel));
  types_row->addWidget(types_label);
  types_row->addSpacing(5);
  types_entry_ = text_field(QStringLiteral("*.docx"), 20, "types_entry");
  types_row->addWidget(types_entry_);
  options->addLayout(types_row, 0, 0);
  subdirs_check_ = named(new QCheckBox(q(texts::kSubdirsCheck)), "subdirs_check");
  subdirs_check_->setChecked(true);
  options->addWidget(subdirs_check_, 0, 1);
  force_check_ = named(new QCheckBox(q(texts::kForceCheck)), "force_check");
  // This box and 保持 the aspect one start from live_options_, so box and shared copy agree before
  // the first toggle.
  force_check_->setChecked(live_options_.force);
  options->addWidget(force_check_, 0, 2);
  debug_check_ = named(new QCheckBox(q(texts::kDebugCheck)), "debug_check");
  debug_check_->setChecked(true);
  options->addWidget(debug_check_, 0, 3);
  all_pictures_check_ = named(new QCheckBox(q(texts::kAllPicturesCheck)), "all_pictures_check");
  all_pictures_check_->setChecked(false);
  options->addWidget(all_pictures_check_, 1, 0, 1, 4);
  options->setColumnStretch(4, 1);
  main->addWidget(titled_frame(texts::kOptionsFrame, options, 6));
  // Set before the toggled signal is connected: the value comes from the shared copy and need not
  // be written back.
  keep_aspect_check_->setChecked(live_options_.keep_aspect);

  // The batch reads these two at each document's turn: keep the shared
  // copies current. 显示调试信息 needs no copy: the log lines are written on
  // this thread. Every other setting is the run's from its start.
  connect(keep_aspect_check_, &QCheckBox::toggled, this, [this](bool on) { live_options_.keep_aspect = on; });
  connect(force_check_, &QCheckBox::toggled, this, [this](bool on) { live_options_.force = on; });

  // 所有图片的规则
  auto* rules_row = row_layout();
  auto* size_mode_label = new QLabel(q(texts::kSizeModeLabel));
  rules_row->addWidget(size_mode_label);
  rules_row->addSpacing(5);
  size_mode_combo_ = named(new QComboBox, "size_mode_combo");
  // The order is a contract: update_rule_controls and resize_request read index 1 as the scale and
  // 2 as the text width, and the index itself is what gets saved.
  size_mode_combo_->addItems({q(texts::kFixedSizeMode), q(texts::kScaleMode), q(texts::kFitTextWidthMode)});
  rules_row->addWidget(size_mode_combo_);
  rules_row->addSpacing(5);
  scale_entry_ = text_field(QStringLiteral("50"), 5, "scale_entry");
  scale_entry_->setAccessibleName(q(texts::kScaleName));
  rules_row->addWidget(scale_entry_);
  rules_row->addWidget(new QLabel(q(texts::kPercentSign)));
  rules_row->addSpacing(15);
  shrink_only_check_ = named(new QCheckBox(q(texts::kShrinkOnlyCheck)), "shrink_only_check");
  rules_row->addWidget(shrink_only_check_);
  rules_row->addSpacing(15);
  min_size_check_ = named(new QCheckBox(q(texts::kMinSizeCheck)), "min_size_check");
  min_size_check_->setChecked(true);
  rules_row->addWidget(min_size_check_);
  rules_row->addSpacing(5);
  min_size_entry_ = text_field(QStringLiteral("1"), 5, "min_size_entry");
  min_size_entry_->setAccessibleName(q(texts::kMinSizeName));
  rules_row->addWidget(min_size_entry_);
  rules_row->addSpacing(5);
  min_size_unit_label_ = named(new QLabel(q(texts::kDefaultUnitName)), "min_size_unit_label");
  rules_row->addWidget(min_size_unit_label_);
  rules_row->addSpacing(5);
  rules_row->addWidget(new QLabel(q(texts::kMinSizeSuffix)));
  rules_row->addSpacing(15);
  headers_footers_check_ = named(new QCheckBox(q(texts::kHeadersFootersCheck)), "headers_footers_check");
  rules_row->addWidget(headers_footers_check_);
  rules_row->addStretch(1);
  main->addWidget(titled_frame(texts::kRulesFrame, rules_row, 6));

  // Each field is known by its label's name.
  directory_label->setBuddy(dir_entry_);
  width_label->setBuddy(width_entry_);
  height_label->setBuddy(height_entry_);
  unit_label->setBuddy(unit_combo_);
  types_label->setBuddy(types_entry_);
  size_mode_label->setBuddy(size_mode_combo_);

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
  // The smallest size is given in the same unit as the size fields; its label follows the
  // drop-down, also when load_settings restores a choice.
  connect(unit_combo_, &QComboBox::currentIndexChanged, this, [this] { min_size_unit_label_->setText(q(img_unit())); });

  // Buttons
  auto* button_row = row_layout();
  button_row->setSpacing(8);
  start_button_ = button(texts::kStartButton, "start_button");
  stop_button_ = button(texts::kStopButton, "stop_button");
  preview_button_ = button(texts::kPreviewButton, "preview_button");
  preview_button_->setToolTip(q(texts::kPreviewTip));
  detect_button_ = button(texts::kDetectButton, "detect_button");
  test_button_ = button(texts::kTestButton, "test_button");
  clear_button_ = button(texts::kClearButton, "clear_button");
  restore_button_ = button(texts::kRestoreButton, "restore_button");
  remove_backups_button_ = button(texts::kRemoveBackupsButton, "remove_backups_button");
  // Nothing runs yet; set_running enables it.
  stop_button_->setEnabled(false);
  button_row->addStretch(1);
  for (QPushButton* each : {start_button_, stop_button_, preview_button_, detect_button_, test_button_, clear_button_,
                            restore_button_, remove_backups_button_}) {
    button_row->addWidget(each);
  }
  button_row->addStretch(1);
  main->addLayout(button_row);

  progress_bar_ = named(new QProgressBar, "progress_bar");
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  progress_bar_->setAccessibleName(q(texts::kProgressName));
  main->addWidget(progress_bar_);

  // The label takes its lasting height from this first text.
  status_label_ = named(new ElidedLabel(q(texts::kReadyStatus)), "status_label");
  status_label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_label_->setAccessibleName(q(texts::kStatusName));
  status_label_->setAccessibleDescription(status_label_->text());
  main->addWidget(status_label_);

  auto* log_layout = new QVBoxLayout;
  log_text_ = named(new QPlainTextEdit, "log_text");
  log_text_->setFont(font_or_fallback(QStringLiteral("Consolas"), QFontDatabase::FixedFont, 10));
  log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text_->setWordWrapMode(QTextOption::WordWrap);
  // A record, not a text to edit: no typing, no pasting, no undo, and Tab
  // moves on.
  log_text_->setReadOnly(true);
  log_text_->setUndoRedoEnabled(false);
  log_text_->setTabChangesFocus(true);
  log_text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  log_text_->setAccessibleName(q(texts::kLogFrame));
  // The log gives way first when the screen is small.
  log_text_->setMinimumHeight(log_text_->fontMetrics().lineSpacing() * 5 + 2 * log_text_->frameWidth() + 8);
  log_text_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(log_text_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Qt leaves the ownership of this menu to the caller. The save action belongs to the file menu
    // and is only lent, so it survives the menu.
    std::unique_ptr<QMenu> menu(log_text_->createStandardContextMenu(at));
    menu->addSeparator();
    menu->addAction(save_log_action_);
    // The position arrives in the viewport's coordinates, not in those of the whole widget with
    // its frame.
    menu->exec(log_text_->viewport()->mapToGlobal(at));
  });
  log_layout->addWidget(log_text_);
  // The stretch gives the log whatever height the window has to spare.
  main->addWidget(titled_frame(texts::kLogFrame, log_layout, 4), 1);

  auto* hint = new QLabel(q(texts::kHint));
  hint->setFont(font_or_fallback(QStringLiteral("Arial"), QFontDatabase::GeneralFont, 9));
  hint->setStyleSheet(QStringLiteral("color: green;"));
  hint->setAlignment(Qt::AlignLeft);
  hint->setWordWrap(true);
  main->addWidget(hint);

  // Drops anywhere set the folder: the fields and the log let them through.
  for (QWidget* field : std::initializer_list<QWidget*>{dir_entry_, width_entry_, height_entry_, types_entry_,
                                                        scale_entry_, min_size_entry_, log_text_}) {
    field->setAcceptDrops(false);
  }

  // Folder, 浏览, sizes, unit, options, rules, buttons, log.
  const std::vector<QWidget*> order = {dir_entry_,
                                       browse_button_,
                                       width_entry_,
                                       height_entry_,
                                       unit_combo_,
                                       keep_aspect_check_,
                                       types_entry_,
                                       subdirs_check_,
                                       force_check_,
                                       debug_check_,
                                       all_pictures_check_,
                                       size_mode_combo_,
                                       scale_entry_,
                                       shrink_only_check_,
                                       min_size_check_,
                                       min_size_entry_,
                                       headers_footers_check_,
                                       start_button_,
                                       stop_button_,
                                       preview_button_,
                                       detect_button_,
                                       test_button_,
                                       clear_button_,
                                       restore_button_,
                                       remove_backups_button_,
                                       log_text_};
  // Links each control to the one before it. setTabOrder needs both in the same window, so this
  // waits until the frames above have been added to the layout.
  for (std::size_t k = 1; k < order.size(); ++k) setTabOrder(order[k - 1], order[k]);

  connect(browse_button_, &QPushButton::clicked, this, &WordImageResizer::browse_directory);
  connect(start_button_, &QPushButton::clicked, this, &WordImageResizer::start_process);
  connect(stop_button_, &QPushButton::clicked, this, &WordImageResizer::stop_process);
  connect(detect_button_, &QPushButton::clicked, this, &WordImageResizer::detect_images);
  connect(test_button_, &QPushButton::clicked, this, &WordImageResizer::test_single_file);
  connect(clear_button_, &QPushButton::clicked, this, &WordImageResizer::clear_log);
  connect(restore_button_, &QPushButton::clicked, this, &WordImageResizer::restore_backups);
  connect(preview_button_, &QPushButton::clicked, this, &WordImageResizer::preview);
  connect(remove_backups_button_, &QPushButton::clicked, this, &WordImageResizer::remove_backup_files);
  // The connections above fire on changes only, so the first state is set by hand.
  update_rule_controls();
}

// Works out from scratch which rule and size controls are usable, so it may be called at any time
// and in any order. It depends on the two check boxes, the mode and running_. With all pictures
// chosen and mode 1, the scale field is open and width and height are closed; with mode 2 all
// three are closed.
void WordImageResizer::update_rule_controls() {
  const bool every = all_pictures_check_->isChecked() && !running_;
  const int mode = size_mode_combo_->currentIndex();
  size_mode_combo_->setEnabled(every);
  // Mode 1 is the scale, the one mode that uses a percentage.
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

// A copy of the fields as they are now: what is typed later does not reach a search already
// started.
SearchSettings WordImageResizer::search_settings() const {
  return SearchSettings{s(dir_entry_->text()), s(types_entry_->text()), subdirs_check_->isChecked()};
}

// Returns the name as shown, for messages and labels; the value used for calculation comes from
// parse_unit.
std::string WordImageResizer::img_unit() const {
  return unit_combo_->currentIndex() < 0 ? std::string(texts::kDefaultUnitName) : s(unit_combo_->currentText());
}

// Gathers the controls into one request without judging them; texts are passed as typed and
// checked by check_resize_request.
ResizeRequest WordImageResizer::resize_request() const {
  // The drop-down only offers names of the table.
  const Unit unit = texts::parse_unit(img_unit()).value_or(Unit::centimetre);
  const bool every = all_pictures_check_->isChecked();
  RuleRequest rules;
  // With the box off the controls below are locked but may still show old values. They are not
  // read then, and the rules keep their defaults.
  if (every) {
    const int mode = size_mode_combo_->currentIndex();
    rules.mode = mode == 1 ? SizeMode::scale : mode == 2 ? SizeMode::fit_text_width : SizeMode::fixed;
    rules.scale = s(scale_entry_->text());
    rules.shrink_only = shrink_only_check_->isChecked();
    // A switched-off limit is passed as zero, whatever the field still shows.
    rules.min_size = min_size_check_->isChecked() ? s(min_size_entry_->text()) : std::string("0");
    rules.headers_footers = headers_footers_check_->isChecked();
  }
  // The size fields stand aside for a scale or the text width.
  const bool size_used = rules.mode == SizeMode::fixed;
  // In scale mode the fields may still show 10, yet width and height are sent as empty texts, so
  // that a size not in use is not checked or applied.
  return ResizeRequest{search_settings(),
                       size_used ? s(width_entry_->text()) : std::string(),
                       size_used ? s(height_entry_->text()) : std::string(),
                       unit,
                       ResizeOptions{keep_aspect_check_->isChecked(), force_check_->isChecked(), every},
                       rules};
}

// The check gives one of three results: a problem with the size, a problem with the rules, or the
// job. Both problems are told to the user here, so a caller that gets nothing back simply returns.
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

// Stamps the entry with the present time and puts it in two buffers, one for the window and one
// for the standard output. Outside a batch it is shown at once; during one it waits for flush_log.
// Lines logged by other actions meanwhile join the same buffers, which keeps the order.
void WordImageResizer::log(const std::string& message) {
  const std::string entry = texts::format_log_entry(message, std::time(nullptr));
  pending_log_ += q(entry);
  pending_echo_ += texts::trim_log_entry(entry);
  pending_echo_ += '\n';
  if (!batching_) flush_log();
}

// Empties both buffers at once. Called by the timer during a run and directly where the log must
// be complete, such as at the end of a run or before saving.
void WordImageResizer::flush_log() {
  // Back to showing lines at once; the next event applied turns gathering on again.
  batching_ = false;
  // What the timer was waiting for is being done now.
  log_flush_timer_.stop();
  if (pending_log_.isEmpty()) return;
  QScrollBar* bar = log_text_->verticalScrollBar();
  // Where the reader scrolled up to, they stay.
  const bool at_end = bar->value() >= bar->maximum();
  // A cursor of its own, so the insertion does not replace what the reader has selected.
  QTextCursor end(log_text_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(pending_log_);
  pending_log_.clear();
  if (at_end) bar->setValue(bar->maximum());
  // Without a standard output (a windowed program on Windows) the echo is
  // simply lost.
  std::fwrite(pending_echo_.data(), 1, pending_echo_.size(), stdout);
  std::fflush(stdout);
  pending_echo_.clear();
}

void WordImageResizer::log_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) log(line);
}

void WordImageResizer::clear_log() {
  log_text_->clear();
  // Logged after clearing, so that this entry remains as the first line.
  log(std::string(texts::kLogCleared));
}

void WordImageResizer::browse_directory() {
  const auto chosen = dialogs_->directory(dir_entry_->text());
  if (!chosen) return;
  set_directory(*chosen);
}

// The common end of browsing and dropping; the folder is not checked here but when it is searched.
void WordImageResizer::set_directory(const QString& folder) {
  dir_entry_->setText(folder);
  log(texts::directory_changed(s(folder)));
}

namespace {

// The folder a drop names: the first local file's, or the folder itself.
std::optional<QString> dropped_folder(const QMimeData* data) {
  // Text and other data without addresses are no folder.
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  for (const QUrl& url : data->urls()) {
    // The first usable item decides; remote addresses and paths that do not exist are passed over.
    // Dropping /a/b/c.docx gives /a/b, dropping /a/b gives /a/b itself.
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
  // Accepted by the same test as the drop itself, so the pointer shows beforehand whether dropping
  // will do anything.
  if (dropped_folder(event->mimeData())) event->acceptProposedAction();
}

void WordImageResizer::dropEvent(QDropEvent* event) {
  const auto folder = dropped_folder(event->mimeData());
  if (!folder) return;
  set_directory(*folder);
  event->acceptProposedAction();
}

// Searches the folder on behalf of each action. An empty result has already been explained to the
// user, so callers just return.
std::vector<std::filesystem::path> WordImageResizer::documents_or_notice(const SearchSettings& search) {
  std::vector<Error> unreachable;
  auto documents = find_files(search, &unreachable);
  // Logged even when documents were found: the user should know that the list may be incomplete.
  for (const Error& error : unreachable) log(texts::unreachable_folder(error));
  if (documents.empty()) dialogs_->information(q(texts::kNoFilesTitle), q(texts::kNoFiles));
  return documents;
}

void WordImageResizer::detect_images() {
  const SearchSettings search = search_settings();
  auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  log(std::string(texts::kDetectionStarted));
  // The check boxes are read here, on the UI thread, and go along as copies; the worker must not
  // touch widgets. A change of the debug option during detection therefore has no effect on it.
  inspect_on_worker([documents = std::move(documents), debug = debug_check_->isChecked(),
                     every_picture = all_pictures_check_->isChecked(),
                     folder = search_folder(search)](const LineSink& show) {
    const DetectionSummary summary = detect_images_in(
        documents, [&](const DocumentDetection& document) { show(texts::detection_lines(document, debug)); },
        every_picture, folder);
    show({texts::detection_summary(summary)});
  });
}

// Reports the shapes of a single document. With one document found it is taken without asking;
// with more, the user picks by number.
void WordImageResizer::test_single_file() {
  const SearchSettings search = search_settings();
  const auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  std::filesystem::path chosen = documents.front();
  if (documents.size() > 1) {
    // At most ten are listed, and the same number bounds the answer: of 25 documents the first 10
    // are offered.
    const std::size_t m = std::min<std::size_t>(10, documents.size());
    const std::vector<std::filesystem::path> offered(documents.begin(),
                                                     documents.begin() + static_cast<std::ptrdiff_t>(m));
    const auto answer =
        dialogs_->integer(q(texts::kChooseFileTitle), q(texts::choose_file_prompt(offered)), 1, static_cast<int>(m));
    if (!answer) return;
    // The prompt counts from 1: the answer 3 takes offered[2]. The dialog's limits keep the index
    // within the list.
    chosen = offered[static_cast<std::size_t>(*answer - 1)];
  }
  log(texts::shape_report_header(chosen));
  inspect_on_worker(
      [chosen, every_picture = all_pictures_check_->isChecked(), folder = search_folder(search)](const LineSink& show) {
        show(texts::shape_report_lines(report_shapes(chosen, every_picture, folder)));
      });
}

// Detection and the shape report read whole documents: on the worker, so
// that a large one never freezes the window. Their lines arrive in order;
// the controls stay locked until the last, with nothing to stop.
void WordImageResizer::inspect_on_worker(std::function<void(const LineSink&)> work) {
  // The controls that lead here are unlocked by the last call the previous inspection posts, or by
  // a run's last event, so at most the tail of that thread is left to wait for.
  if (worker_.joinable()) worker_.join();
  set_running(true);
  // Must follow set_running(true), which enables the button.
  stop_button_->setEnabled(false);
  processing_ = true;
  worker_ = std::jthread([this, work = std::move(work)] {
    const LineSink show = [this](std::vector<std::string> lines) {
      // The log is a widget and belongs to the UI thread, so the lines travel there as a queued
      // call that owns them.
      QMetaObject::invokeMethod(
          this, [this, lines = std::move(lines)] { log_lines(lines); }, Qt::QueuedConnection);
    };
    work(show);
    // Posted to the same object after the last lines, and Qt delivers such calls in order. The
    // controls are thus unlocked only when the log is complete.
    QMetaObject::invokeMethod(
        this,
        [this] {
          set_running(false);
          processing_ = false;
        },
        Qt::QueuedConnection);
  });
}

// Checks the input before searching the folder, so that a wrong size is told at once. No plans
// exist here, hence the two null arguments.
void WordImageResizer::start_process() {
  const auto job = checked_job();
  if (!job) return;
  auto documents = documents_or_notice(job->search);
  if (documents.empty()) return;
  run_job(*job, std::move(documents), nullptr, nullptr);
}

// Shared by a direct start and a start from the preview. `previewed` is used for the question only
// and may point to a caller's local; `planned` is shared because the worker needs it long after
// this call has returned.
void WordImageResizer::run_job(const ResizeJob& job, std::vector<std::filesystem::path> documents,
                               std::shared_ptr<const PlannedDocuments> planned, const BatchTotals* previewed) {
  const std::filesystem::path folder = search_folder(job.search);
  // Nothing has been locked or written yet, so a no leaves the window as it was.
  if (!dialogs_->question(q(texts::kConfirmTitle),
                          q(texts::confirmation(documents.size(), job, img_unit(), path_to_utf8(folder), previewed)))) {
    return;
  }
  run_on_worker([this, folder, documents = std::move(documents), target = job.target, options = job.options,
                 planned = std::move(planned)](BatchEvents& events, const RunStops& stops) {
    // The closure keeps the plans alive while the raw pointer is in use. The pointer to
    // live_options_ is good because the worker is joined before the window goes.
    process_files(folder, documents, target, options, events, stops,
                  ResizeExtras{.planned = planned.get(), .live = &live_options_});
  });
}

// Plans a run without writing, and shows the plans as they come. The dialog is opened before the
// worker starts, so that it is there for the first event.
void WordImageResizer::preview() {
  const auto job = checked_job();
  if (!job) return;
  auto documents = documents_or_notice(job->search);
  if (documents.empty()) return;
  const std::filesystem::path folder = search_folder(job->search);
  // A new preview replaces the old one, whose plans belong to other settings.
  if (preview_) preview_->close();
  preview_ = new PreviewDialog(folder, job->target.unit, img_unit(), this);
  connect(preview_, &PreviewDialog::stop_requested, this, &WordImageResizer::stop_process);
  connect(preview_, &PreviewDialog::start_requested, this, &WordImageResizer::start_from_preview);
  // open() returns at once; planning has to start while the dialog is showing.
  preview_->open();
  // Job and documents are kept for start_from_preview, so the run uses what was previewed even if
  // the fields were changed since.
  previewed_job_ = job;
  // Copied before the list is moved into the worker's closure below.
  previewed_documents_ = documents;
  run_on_worker([this, folder, documents = std::move(documents), target = job->target, options = job->options](
                    BatchEvents& events, const RunStops& stops) {
    plan_files(folder, documents, target, options, events, stops, &live_options_);
  });
}

void WordImageResizer::start_from_preview() {
  // Ignored while planning still runs, since the plans would be incomplete, or when there is no
  // preview to start from.
  if (!preview_ || !previewed_job_ || processing_) return;
  // Plans and totals are copied out before accept(), because the dialog deletes itself when it
  // closes.
  auto planned = std::make_shared<const PlannedDocuments>(preview_->plans());
  const BatchTotals totals = preview_->totals();
  preview_->accept();
  run_job(*previewed_job_, previewed_documents_, std::move(planned), &totals);
}

// Offers to put backups back, once it is known that some document has one. The user chooses
// between the latest and the original backup.
void WordImageResizer::restore_backups() {
  const SearchSettings search = search_settings();
  auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  // Compared with the number of documents in the question, so the user sees how many will stay
  // untouched.
  const std::size_t with_backup = count_backups(search_folder(search), documents).documents;
  if (with_backup == 0) {
    dialogs_->information(q(texts::kRestoreTitle), q(texts::kNoBackups));
    return;
  }
  const auto chosen =
      dialogs_->choice(q(texts::kRestoreTitle), q(texts::restore_question(with_backup, documents.size())),
                       {q(texts::kRestoreLatest), q(texts::kRestoreOriginal)});
  if (!chosen) return;
  // The choices are listed latest first, so index 1 means the original.
  run_on_worker(
      [folder = search_folder(search), documents = std::move(documents), original = *chosen == 1](
          BatchEvents& events, const RunStops& stops) { restore_files(folder, documents, original, events, stops); });
}

// Starts a run that reports through batch events. It joins the old thread, locks the controls,
// sets the flags and makes a new stop source before the thread starts, so that the first event and
// an early press of 停止 find them ready.
void WordImageResizer::run_on_worker(std::function<void(BatchEvents&, const RunStops&)> work) {
  // Needed before processing_ is set: a late write of false by the old thread would otherwise
  // clear the flag of the new run.
  if (worker_.joinable()) worker_.join();  // the previous run's thread has already finished its work
  set_running(true);
  processing_ = true;
  // A stop source stays stopped once asked, so a source kept from a stopped run would end this one
  // at its start.
  user_stop_ = std::stop_source();
  BatchEvents& events = batch_events();
  worker_ = std::jthread(
      [this, &events, work = std::move(work), after_document = user_stop_.get_token()](std::stop_token abandon) {
        // Two separate ways to stop: the button's token, asked in stop_process, and the thread's
        // own, which jthread passes in and stop_worker asks when the window closes.
        work(events, RunStops{after_document, abandon});
        // The run is over once its last event is sent, whether or not the
        // window has shown it yet.
        processing_ = false;
      });
}

void WordImageResizer::stop_process() {
  // A press that lands after the run ended (a delayed click, an automation
  // tool) has nothing to stop.
  if (!running_) return;
  // Only a wish: the controls stay locked until the worker sends its last event.
  user_stop_.request_stop();
  set_status(q(texts::kStoppingStatus));
  log(std::string(texts::kStopRequested));
}

// The worker's events, on the UI thread. 显示调试信息 counts as it is when
// the lines are written.
void WordImageResizer::apply(const BatchEvent& event) {
  // Its log lines are shown with the rest of the batch (flush_log).
  batching_ = true;
  // The status line shows the last document of each batch of events
  // (show_pending_status): naming every one of them would take the run's
  // time for text nobody can read.
  if (const auto* started = std::get_if<DocumentStarted>(&event)) {
    // Measured at the document's start, so it does not count itself: index 0 of 4 shows 0 and
    // index 2 shows 50.
    set_progress(static_cast<double>(started->index) / static_cast<double>(started->count) * 100.0);
    pending_status_ = texts::processing_status(*started);
  }
  if (const auto* planned = std::get_if<DocumentPlanned>(&event)) {
    // This document is already done, so it counts: index 0 of 4 shows 25.
    set_progress(static_cast<double>(planned->index + 1) / static_cast<double>(planned->count) * 100.0);
    pending_status_ = texts::planning_status(*planned);
    // The preview may have been closed while planning went on; its events then move only the bar
    // and the status.
    if (preview_) preview_->add(*planned);
  }
  const auto* finished = std::get_if<RunFinished>(&event);
  if (finished) {
    // A stopped run's bar stays where it stopped.
    if (!finished->totals.stopped()) set_progress(100.0);
    // Otherwise show_pending_status, which runs after the batch, would replace the final status
    // with the name of a document.
    pending_status_.reset();
    set_status(q(texts::finished_status(*finished)));
    // Unlocked before any notice opens, so the window behind it already shows its resting state.
    set_running(false);
    processing_ = false;
    // Opens the preview's own start button if there is something to write.
    if (finished->kind == RunKind::plan && preview_) preview_->finish(finished->totals, finished->totals.stopped());
  }
  // The debug box is read per event, so toggling it during a run changes the lines that follow.
  log_lines(texts::batch_log_lines(event, debug_check_->isChecked()));
  // The log is complete before anything is said about the run.
  if (finished) flush_log();
  // The end of a run is told, a stopped one too; a preview tells its own.
  // Asked to stop during its last document, a run that went through ends
  // without a word, as the user asked.
  if (finished && finished->kind != RunKind::plan && (!finished->stop_requested || finished->totals.stopped())) {
    const bool stopped = finished->totals.stopped();
    dialogs_->information(q(stopped ? texts::kStoppedTitle : texts::kDoneTitle), q(texts::closing_notice(*finished)));
  }
}

// Locks or unlocks the controls for a run and moves the focus to a button that makes sense.
// Changes to the set of controls must be made here and in update_rule_controls, which looks after
// the rule and size fields.
void WordImageResizer::set_running(bool running) {
  running_ = running;
  // Only the three options the worker reads at each use stay live, and 停止.
  for (QWidget* control : std::initializer_list<QWidget*>{
           dir_entry_, browse_button_, unit_combo_, types_entry_, subdirs_check_, all_pictures_check_, start_button_,
           detect_button_, preview_button_, test_button_, clear_button_, restore_button_, remove_backups_button_}) {
    control->setEnabled(!running);
  }
  remove_backups_action_->setEnabled(!running);
  // Enabled before the focus is set below: a disabled button cannot take it.
  stop_button_->setEnabled(running);
  // Reads running_, so it has to come after the assignment above.
  update_rule_controls();
  // Space or Enter right after starting must not touch anything but 停止.
  if (running) {
    stop_button_->setFocus(Qt::OtherFocusReason);
  } else if (stop_button_->hasFocus() || focusWidget() == nullptr) {
    // The focus moves only if 停止 had it or nobody did; a control the user has gone to in the
    // meantime keeps it.
    start_button_->setFocus(Qt::OtherFocusReason);
  }
}

void WordImageResizer::set_status(const QString& text) {
  status_label_->setText(text);
  // The label cuts long lines in the middle; the tooltip shows them whole.
  status_label_->setToolTip(text);
  // The line keeps its name, 状态, so that it can be found; what it says is
  // its description, announced when it changes.
  status_label_->setAccessibleDescription(text);
  // The label paints its text itself and its name does not change, so assistive tools are told of
  // the new description explicitly.
  QAccessibleEvent changed(status_label_, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&changed);
}

// Called once after each batch of events: of 200 applied together, the last document named is the
// one shown.
void WordImageResizer::show_pending_status() {
  if (!pending_status_) return;
  set_status(q(*pending_status_));
  pending_status_.reset();
}

void WordImageResizer::set_progress(double percent) {
  // Keeps the exact figure, while the bar holds whole numbers.
  progress_ = percent;
  const int value = static_cast<int>(std::lround(percent));
  // Of 1000 documents, indexes 5 to 14 all round to 1, so nine of those ten events leave the bar
  // alone.
  if (value == progress_bar_->value()) return;
  // QProgressBar paints the window at once for each new value, in the middle
  // of a batch of events; held back, the bar is painted with the rest of the
  // window once the batch is applied.
  progress_bar_->setUpdatesEnabled(false);
  progress_bar_->setValue(value);
  progress_bar_->setUpdatesEnabled(true);
}

// Settings are saved only when the window really closes; a user who decides to stay has saved
// nothing.
void WordImageResizer::closeEvent(QCloseEvent* event) {
  on_closing(event);
  if (event->isAccepted()) save_settings();
}

namespace {

// Loading and saving share this one place, so they cannot end up in different stores. The object
// is built directly in the caller, since QSettings cannot be copied.
QSettings settings_store() { return QSettings(QStringLiteral("Dorvanel"), QStringLiteral("Dorvanel")); }

}  // namespace

// The folder comes from three places, each overruling the one before: the current directory, the
// saved folder if it still exists, and the folder the program was started with.
void WordImageResizer::load_settings(const std::optional<QString>& start_folder) {
  const QSettings settings = settings_store();
  // Started from a folder that no longer exists, the field starts empty.
  std::error_code no_folder;
  QString folder = q(path_to_utf8(std::filesystem::current_path(no_folder)));
  const QString saved = settings.value(QStringLiteral("folder")).toString();
  if (!saved.isEmpty() && QFileInfo(saved).isDir()) folder = saved;
  if (start_folder) folder = *start_folder;
  dir_entry_->setText(folder);
  const auto text = [&](QLineEdit* field, const char* key) {
    // A missing key leaves the default from setup_ui. A saved empty text counts as saved and
    // empties the field.
    if (settings.contains(QLatin1String(key))) field->setText(settings.value(QLatin1String(key)).toString());
  };
  const auto check = [&](QCheckBox* box, const char* key) {
    if (settings.contains(QLatin1String(key))) box->setChecked(settings.value(QLatin1String(key)).toBool());
  };
  const auto choose = [&](QComboBox* combo, const char* key) {
    const int index = settings.value(QLatin1String(key), combo->currentIndex()).toInt();
    // -1 is allowed because it stands for the unit shown as placeholder. An index beyond the list,
    // such as 3 in a list of three, leaves the choice unchanged.
    if (index >= -1 && index < combo->count()) combo->setCurrentIndex(index);
  };
  text(width_entry_, "width");
  text(height_entry_, "height");
  choose(unit_combo_, "unit");
  text(types_entry_, "types");
  check(keep_aspect_check_, "keep_aspect");
  check(subdirs_check_, "subfolders");
  check(force_check_, "force");
  check(debug_check_, "debug");
  check(all_pictures_check_, "all_pictures");
  choose(size_mode_combo_, "size_mode");
  text(scale_entry_, "scale");
  check(shrink_only_check_, "shrink_only");
  check(min_size_check_, "min_size_on");
  text(min_size_entry_, "min_size");
  check(headers_footers_check_, "headers_footers");
  if (settings.contains(QStringLiteral("geometry")))
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
  // Setting a control to the value it already has sends no signal, so the usable controls are
  // worked out once more for the restored state.
  update_rule_controls();
}

// Uses the same keys as load_settings; a key changed in one of the two is no longer restored.
void WordImageResizer::save_settings() const {
  QSettings settings = settings_store();
  settings.setValue(QStringLiteral("folder"), dir_entry_->text());
  settings.setValue(QStringLiteral("width"), width_entry_->text());
  settings.setValue(QStringLiteral("height"), height_entry_->text());
  // Saved as a position, as is the size mode below: entries inserted before it would change what a
  // saved choice means.
  settings.setValue(QStringLiteral("unit"), unit_combo_->currentIndex());
  settings.setValue(QStringLiteral("types"), types_entry_->text());
  settings.setValue(QStringLiteral("keep_aspect"), keep_aspect_check_->isChecked());
  settings.setValue(QStringLiteral("subfolders"), subdirs_check_->isChecked());
  settings.setValue(QStringLiteral("force"), force_check_->isChecked());
  settings.setValue(QStringLiteral("debug"), debug_check_->isChecked());
  settings.setValue(QStringLiteral("all_pictures"), all_pictures_check_->isChecked());
  settings.setValue(QStringLiteral("size_mode"), size_mode_combo_->currentIndex());
  settings.setValue(QStringLiteral("scale"), scale_entry_->text());
  settings.setValue(QStringLiteral("shrink_only"), shrink_only_check_->isChecked());
  settings.setValue(QStringLiteral("min_size_on"), min_size_check_->isChecked());
  settings.setValue(QStringLiteral("min_size"), min_size_entry_->text());
  settings.setValue(QStringLiteral("headers_footers"), headers_footers_check_->isChecked());
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
}

void WordImageResizer::copy_log() { QGuiApplication::clipboard()->setText(log_text_->toPlainText()); }

void WordImageResizer::save_log() {
  // Starts in the working folder, under the standard file name.
  const QString suggested = QDir(dir_entry_->text()).filePath(q(texts::kLogFileName));
  const auto chosen = dialogs_->save_file(q(texts::kSaveLogTitle), suggested, q(texts::kLogFileFilter));
  if (!chosen) return;
  // Lines still waiting for the timer belong in the file too.
  flush_log();
  // QSaveFile writes beside the target and replaces it at commit(), so a failure leaves an
  // existing file as it was.
  QSaveFile file(*chosen);
  const QByteArray text = log_text_->toPlainText().toUtf8();
  // The steps stop at the first failure, and a partial write counts as one. Success is known only
  // after commit().
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    dialogs_->warning(q(texts::kSaveLogTitle), q(texts::log_not_saved(s(*chosen), s(file.errorString()))));
    return;
  }
  // Logged after writing, so the saved file does not contain this entry.
  log(texts::log_saved(s(*chosen)));
}

void WordImageResizer::about() { dialogs_->information(q(texts::kAboutTitle), q(texts::about_text())); }

// Deletes backups after two questions: which ones, then a confirmation naming the folder and the
// counts. Cancelling either leaves the files alone.
void WordImageResizer::remove_backup_files() {
  const SearchSettings search = search_settings();
  auto documents = documents_or_notice(search);
  if (documents.empty()) return;
  const std::filesystem::path folder = search_folder(search);
  // Counted once, and the same figures serve both questions.
  const BackupCounts counts = count_backups(folder, documents);
  if (counts.documents == 0) {
    dialogs_->information(q(texts::kRemoveBackupsTitle), q(texts::kNoBackupsToRemove));
    return;
  }
  const auto chosen = dialogs_->choice(q(texts::kRemoveBackupsTitle), q(texts::remove_backups_choice(counts)),
                                       {q(texts::kRemoveLatestOnly), q(texts::kRemoveBoth)});
  if (!chosen) return;
  // The first choice, index 0, removes the latest backups only; index 1 removes the originals as
  // well.
  const bool originals = *chosen == 1;
  if (!dialogs_->question(q(texts::kRemoveBackupsTitle),
                          q(texts::remove_backups_question(path_to_utf8(folder), counts, originals)))) {
    return;
  }
  run_on_worker([folder, documents = std::move(documents), originals](BatchEvents& events, const RunStops& stops) {
    remove_backups(folder, documents, originals, events, stops);
  });
}

// Decides for closeEvent whether the window may close, through the event's accepted state. The
// question is asked only while work is going on.
void WordImageResizer::on_closing(QCloseEvent* event) {
  if (processing_ && !dialogs_->question(q(texts::kConfirmQuitTitle), q(texts::kConfirmQuit))) {
    // Refused: the work goes on untouched, since no stop has been asked yet.
    event->ignore();
    return;
  }
  // The document in progress is abandoned at its next safe point, before it
  // would be replaced; the wait is short.
  worker_.request_stop();
  // The window disappears first, because the join below blocks the UI thread.
  hide();
  stop_worker();
  // The queued last event or call that would clear the flag may not be delivered any more.
  processing_ = false;
  event->accept();
}

// Stops and joins in one step. After a join the thread is no longer joinable, so the destructor's
// call after on_closing does nothing.
void WordImageResizer::stop_worker() {
  if (!worker_.joinable()) return;
  // Runs receive this as their `abandon` token. An inspection takes no token, so for one the join
  // lasts until its work is done.
  worker_.request_stop();
  worker_.join();
}

// Waits for the natural end without asking for a stop, then applies the queued events on the
// calling thread, which must be the UI thread. Joining first ensures that the run's last event is
// already in the queue. Lines of an inspection do not pass through events_ and still need the
// event loop.
void WordImageResizer::wait_for_worker() {
  if (worker_.joinable()) worker_.join();
  events_->drain_all();
}

}  // namespace dorvanel
