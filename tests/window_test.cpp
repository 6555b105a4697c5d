#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

#include "app/application.hpp"
#include "app/word_image_resizer.hpp"
#include "base/utf8.hpp"
#include "inspect/file_search.hpp"
#include "support/fixtures.hpp"
#include "support/recording_events.hpp"

namespace dorvanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Answers every dialog from a script and records what was shown.
class ScriptedDialogs : public Dialogs {
 public:
  // For the directory dialog the title is empty and the text is the folder it starts in; for
  // save_file the text is the suggested name.
  struct Shown {
    std::string kind;
    QString title;
    QString text;
  };

  void information(const QString& title, const QString& text) override {
    shown.push_back({"information", title, text});
  }
  void warning(const QString& title, const QString& text) override { shown.push_back({"warning", title, text}); }
  bool question(const QString& title, const QString& text) override {
    shown.push_back({"question", title, text});
    // A question the test did not script is a failure, and it is answered with no, so that an
    // unexpected run is not started as well.
    if (answers.empty()) ADD_FAILURE() << "unexpected question: " << text.toStdString();
    const bool answer = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  std::optional<int> integer(const QString& title, const QString& text, int minimum, int maximum) override {
    shown.push_back({"integer", title, text});
    // The range is kept apart from the text, so a test can check what the dialog would have
    // accepted.
    bounds = {minimum, maximum};
    return chosen_integer;
  }
  std::optional<QString> directory(const QString& start) override {
    shown.push_back({"directory", {}, start});
    return chosen_directory;
  }
  std::optional<int> choice(const QString& title, const QString& text, const QStringList& choices) override {
    shown.push_back({"choice", title, text});
    offered = choices;
    return chosen_choice;
  }
  std::optional<QString> save_file(const QString& title, const QString& suggested, const QString&) override {
    shown.push_back({"save_file", title, suggested});
    return chosen_file;
  }

  std::vector<Shown> shown;
  QStringList offered;
  // The chosen_ values left empty play a user who cancels that dialog. Unlike the answers they are
  // not used up: one stays in force until the test changes it.
  std::optional<int> chosen_choice;
  // One entry per question, taken from the front. A test that starts a run and then closes the
  // window queues two, the first for the start.
  std::deque<bool> answers;
  std::optional<int> chosen_integer;
  std::pair<int, int> bounds;
  std::optional<QString> chosen_directory;
  std::optional<QString> chosen_file;
};

// Holds the worker when it reports the picture count of a chosen document,
// until the test releases it: the test can then act "while document k is in
// progress".
class PausingEvents : public BatchEvents {
 public:
  // The target is held by reference and must outlive this object.
  PausingEvents(BatchEvents& target, std::string pause_at) : target_(target), pause_at_(std::move(pause_at)) {}

  void report(const BatchEvent& event) override {
    // Passed on before the wait, so the window learns of the detection while the worker is held
    // and can show the document as in progress.
    target_.report(event);
    if (!testing::detected(event, pause_at_)) return;
    std::unique_lock lock(mutex_);
    paused_ = true;
    changed_.notify_all();
    // The predicate covers spurious wake-ups and a release that came before the worker got here;
    // in that case it does not wait at all.
    changed_.wait(lock, [this] { return released_; });
  }

  bool paused() {
    std::lock_guard lock(mutex_);
    // Releasing does not reset the flag: it tells that the pause was reached, not that the worker
    // is still held.
    return paused_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so a second release does no harm and a later detection of the same name
    // passes straight through.
    released_ = true;
    changed_.notify_all();
  }

 private:
  BatchEvents& target_;
  const std::string pause_at_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool released_ = false;
};

class TestWindow : public WordImageResizer {
 public:
  explicit TestWindow(std::unique_ptr<Dialogs> dialogs, std::optional<QString> folder = std::nullopt)
      : WordImageResizer(std::move(dialogs), std::move(folder)) {}
  ~TestWindow() override {
    // The worker may still be using the pausing events: let it finish first.
    if (pausing) pausing->release();
    // The wait belongs here and not in the base destructor: by then the pausing stage is destroyed
    // and batch_events() no longer reaches the override below.
    wait_for_worker();
  }

  // Pauses the worker once it has counted the pictures of document `name`.
  void pause_worker_at(const std::string& name) {
    // The qualified call goes past the override, which could return the pausing stage about to be
    // replaced. Call this while no run is going, since a worker may still be using the old stage.
    pausing = std::make_unique<PausingEvents>(WordImageResizer::batch_events(), name);
  }

  // Releases the paused worker as soon as closing asks it to abandon its run.
  std::stop_callback<std::function<void()>> release_when_abandoned() {
    // Keep the returned object alive until closing is over, because destroying it unregisters the
    // callback. If abandoning was already requested, the callback runs at once, so the pausing
    // stage must have been set up before.
    return std::stop_callback<std::function<void()>>(abandon_token(), [this] { pausing->release(); });
  }

  std::unique_ptr<PausingEvents> pausing;

 protected:
  // Decided at each call: without a pausing stage the window receives its events directly.
  BatchEvents& batch_events() override { return pausing ? *pausing : WordImageResizer::batch_events(); }
};

template <typename Widget>
Widget* control(const QWidget& window, const char* name) {
  // Matches the widget type as well as the object name, so a control that changed its class counts
  // as missing and gives null.
  auto* found = window.findChild<Widget*>(QString::fromLatin1(name));
  if (found == nullptr) ADD_FAILURE() << "no control named " << name;
  return found;
}

// Waits at most 20 seconds for something the worker or the event loop brings about. Events are
// processed between the checks, because a plain sleep would keep queued updates from reaching the
// window. False means the time ran out.
bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the defaults: nothing saved by another.
    QSettings(QStringLiteral("Dorvanel"), QStringLiteral("Dorvanel")).clear();
    auto owned = std::make_unique<ScriptedDialogs>();
    // The window takes ownership of the dialogs, so the plain pointer is fetched before the move.
    // It is good for as long as the window lives.
    dialogs = owned.get();
    window = std::make_unique<TestWindow>(std::move(owned));
    window->show();
    // A new window starts in the current directory; the tests must work in their own folder
    // instead.
    dir_entry()->setText(QString::fromStdString(dir.path().string()));
  }

  // A body with one shape of 144 by 72 points, which is 2 by 1 inches. A run reports one adjusted
  // picture for such a document.
  void picture_document(const std::string& name) {
    testing::write_docx(dir / name, testing::document_xml(testing::vml_picture("width:144pt;height:72pt")),
                        {"word/media/image1.png"});
  }
  // A document without pictures, which a run skips with a warning in the log.
  void text_document(const std::string& name) {
    testing::write_docx(dir / name, testing::document_xml("<w:t>none</w:t>"));
  }

  QLineEdit* dir_entry() const { return control<QLineEdit>(*window, "dir_entry"); }
  QLineEdit* width_entry() const { return control<QLineEdit>(*window, "width_entry"); }
  QLineEdit* height_entry() const { return control<QLineEdit>(*window, "height_entry"); }
  QLineEdit* types_entry() const { return control<QLineEdit>(*window, "types_entry"); }
  QComboBox* unit_combo() const { return control<QComboBox>(*window, "unit_combo"); }
  QCheckBox* keep_aspect_check() const { return control<QCheckBox>(*window, "keep_aspect_check"); }
  QCheckBox* subdirs_check() const { return control<QCheckBox>(*window, "subdirs_check"); }
  QCheckBox* force_check() const { return control<QCheckBox>(*window, "force_check"); }
  QCheckBox* debug_check() const { return control<QCheckBox>(*window, "debug_check"); }
  QCheckBox* all_pictures_check() const { return control<QCheckBox>(*window, "all_pictures_check"); }
  QPushButton* start_button() const { return control<QPushButton>(*window, "start_button"); }
  QPushButton* stop_button() const { return control<QPushButton>(*window, "stop_button"); }
  QPushButton* detect_button() const { return control<QPushButton>(*window, "detect_button"); }
  QPushButton* test_button() const { return control<QPushButton>(*window, "test_button"); }
  QPushButton* clear_button() const { return control<QPushButton>(*window, "clear_button"); }
  QPushButton* restore_button() const { return control<QPushButton>(*window, "restore_button"); }
  QPushButton* browse_button() const { return control<QPushButton>(*window, "browse_button"); }
  QProgressBar* progress_bar() const { return control<QProgressBar>(*window, "progress_bar"); }
  QLabel* status_label() const { return control<QLabel>(*window, "status_label"); }
  QPlainTextEdit* log_text() const { return control<QPlainTextEdit>(*window, "log_text"); }

  // The log's entries without their time stamps.
  QStringList entries() const {
    QString text = log_text()->toPlainText();
    text.remove(
        QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "), QRegularExpression::MultilineOption));
    QStringList lines = text.split('\n');
    // Entries end with a newline, so the split leaves an empty last piece. An entry with a newline
    // of its own becomes several lines: "\n=== x ===" gives an empty line and then the heading.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
  }

  // Compares whole lines; a part of a line does not count.
  bool logged(const QString& line) const { return entries().contains(line); }

  // The state between runs: 停止 is off and the other four are on. Tests also poll it to learn that
  // a detection or a single-file test has ended.
  bool idle_buttons() const {
    return start_button()->isEnabled() && !stop_button()->isEnabled() && detect_button()->isEnabled() &&
           test_button()->isEnabled() && clear_button()->isEnabled();
  }

  // Declared before the window and so destroyed after it: the window's destructor waits for the
  // worker before the folder is deleted.
  TempDir dir;
  ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<TestWindow> window;
};

TEST_F(Window, StartsWithTheDefaults) {
  // The fixture's window will not do here, as SetUp has already changed its folder.
  TestWindow fresh(std::make_unique<ScriptedDialogs>());
  EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Dorvanel_Quenlor专用"));
  // The icon drawn for the program, drawn at any size (its SVG loads).
  EXPECT_FALSE(fresh.windowIcon().pixmap(64, 64).isNull());
  EXPECT_EQ(fresh.size(), QSize(900, 700));
  EXPECT_EQ(control<QLineEdit>(fresh, "dir_entry")->text().toStdString(), fs::current_path().string());
  EXPECT_EQ(control<QLineEdit>(fresh, "width_entry")->text(), QStringLiteral("10"));
  EXPECT_EQ(control<QLineEdit>(fresh, "height_entry")->text(), QString());
  // No unit is selected at first; the placeholder shows cm, and img_unit() gives the same.
  EXPECT_EQ(control<QComboBox>(fresh, "unit_combo")->currentIndex(), -1);
  EXPECT_EQ(control<QComboBox>(fresh, "unit_combo")->placeholderText(), QStringLiteral("cm"));
  EXPECT_EQ(fresh.img_unit(), "cm");
  ASSERT_EQ(control<QComboBox>(fresh, "unit_combo")->count(), 4);
  // Other tests pick units by index: 1 is 英寸 and 2 is 毫米.
  EXPECT_EQ(control<QComboBox>(fresh, "unit_combo")->itemText(0), QStringLiteral("厘米"));
  EXPECT_EQ(control<QComboBox>(fresh, "unit_combo")->itemText(3), QStringLiteral("磅"));
  EXPECT_FALSE(control<QComboBox>(fresh, "unit_combo")->isEditable());
  EXPECT_EQ(control<QLineEdit>(fresh, "types_entry")->text(), QStringLiteral("*.docx"));
  EXPECT_TRUE(control<QCheckBox>(fresh, "subdirs_check")->isChecked());
  EXPECT_TRUE(control<QCheckBox>(fresh, "force_check")->isChecked());
  EXPECT_TRUE(control<QCheckBox>(fresh, "debug_check")->isChecked());
  EXPECT_FALSE(control<QCheckBox>(fresh, "keep_aspect_check")->isChecked());
  EXPECT_FALSE(control<QCheckBox>(fresh, "all_pictures_check")->isChecked());
  EXPECT_EQ(control<QCheckBox>(fresh, "all_pictures_check")->text(),
            QStringLiteral("所有图片（含DrawingML与页眉页脚）"));
  EXPECT_TRUE(control<QPushButton>(fresh, "start_button")->isEnabled());
  EXPECT_FALSE(control<QPushButton>(fresh, "stop_button")->isEnabled());
  EXPECT_EQ(control<QLabel>(fresh, "status_label")->text(), QStringLiteral("就绪"));
  EXPECT_EQ(fresh.progress_var(), 0.0);
  EXPECT_EQ(control<QPlainTextEdit>(fresh, "log_text")->toPlainText(), QString());
  EXPECT_FALSE(fresh.processing());
  EXPECT_FALSE(fresh.stop_requested());
}

TEST_F(Window, LogEntriesAreTimeStampedAndClearLeavesOne) {
  window->log("第一条");
  // The stamp goes in front of the whole message, so a message that starts with a newline leaves
  // its stamp alone on a line.
  window->log("\n=== 报告 ===");
  const QString text = log_text()->toPlainText();
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] 第一条\\n\\[\\d\\d:\\d\\d:\\d\\d\\] \\n=== 报告 ===\\n$"))
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  clear_button()->click();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] 日志已清除\\n$"))
                  .match(log_text()->toPlainText())
                  .hasMatch());
}

TEST_F(Window, BrowseSetsTheDirectoryOrChangesNothing) {
  const QString before = dir_entry()->text();
  // No folder is scripted yet, so this click plays a cancelled chooser: the field keeps its text
  // and nothing is logged.
  browse_button()->click();
  EXPECT_EQ(dialogs->shown.back().text, before);  // the chooser starts at the current folder
  EXPECT_EQ(dir_entry()->text(), before);
  EXPECT_TRUE(entries().isEmpty());

  dialogs->chosen_directory = QStringLiteral("/tmp/其他");
  browse_button()->click();
  EXPECT_EQ(dir_entry()->text(), QStringLiteral("/tmp/其他"));
  EXPECT_EQ(entries(), QStringList{QStringLiteral("工作目录已更改为: /tmp/其他")});
}

TEST_F(Window, InvalidSizesWarnAndChangeNothing) {
  picture_document("a.docx");
  struct Case {
    QString width;
    QString height;
    QString warning;
    int unit = -1;  // the drop-down's index; the placeholder "cm" when -1
  };
  // A refused start gives one warning and no question; with no answers queued, a question would
  // fail the test too. In the last case 23 is over the limit of 22 inches.
  for (const Case& c :
       {Case{"abc", "", "请输入有效的数字"}, Case{"0", "", "宽度必须大于0"}, Case{"-5", "", "宽度必须大于0"},
        Case{"", "", "请输入图片宽度"}, Case{"10", "0", "高度必须大于0"}, Case{"10", "x", "请输入有效的数字"},
        // Sizes no picture can have: the range in the unit shown.
        Case{"1e300", "", "图片尺寸超出范围，宽度和高度须在 0.001764 到 55.87 cm 之间"},
        Case{"10", "23", "图片尺寸超出范围，宽度和高度须在 0.0006945 到 22 英寸 之间", 1}}) {
    dialogs->shown.clear();
    // Set in each round, also back to -1, so that a unit does not carry over into the next case.
    unit_combo()->setCurrentIndex(c.unit);
    width_entry()->setText(c.width);
    height_entry()->setText(c.height);
    start_button()->click();
    ASSERT_EQ(dialogs->shown.size(), 1u) << c.width.toStdString();
    EXPECT_EQ(dialogs->shown[0].kind, "warning");
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("输入错误"));
    EXPECT_EQ(dialogs->shown[0].text, c.warning);
    EXPECT_TRUE(idle_buttons());
    EXPECT_FALSE(window->processing());
  }
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(Window, ConfirmationListsTheRunAndNoChangesNothing) {
  picture_document("a.docx");
  picture_document("b.docx");
  height_entry()->setText(QStringLiteral("   "));  // spaces: no height
  // Refusing at the question lets the test read the whole text without starting a run.
  dialogs->answers = {false};
  start_button()->click();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("确认"));
  // It names the folder (the one the program started in, unless changed),
  // whether subfolders count, and the mode.
  const QString folder = QString::fromStdString(path_to_utf8(dir.path()));
  EXPECT_EQ(dialogs->shown[0].text,
            QStringLiteral("将在 2 个文件中调整v:shape图片大小。\n文件夹: ") + folder +
                QStringLiteral("\n包含子目录: 是\n模式: 正文中的 v:shape 样式\n宽度: 10.0 cm\n保持宽高比: 否\n"
                               "强制调整: 是\n\n是否继续?"));
  EXPECT_TRUE(idle_buttons());
  EXPECT_FALSE(window->processing());
  EXPECT_FALSE(window->stop_requested());
  EXPECT_EQ(status_label()->text(), QStringLiteral("就绪"));
  // A run writes a .bak file beside a document it changes, so its absence shows that this one was
  // left alone.
  EXPECT_FALSE(fs::exists(dir / "a.docx.bak"));

  // A height, another unit and the options show as entered.
  width_entry()->setText(QStringLiteral("2.5e0"));
  // The numbers are read, not copied, into the question: 2.5e0 shows as 2.5 and the full-width １０
  // as 10.0.
  height_entry()->setText(QStringLiteral("１０"));
  unit_combo()->setCurrentIndex(1);
  keep_aspect_check()->setChecked(true);
  force_check()->setChecked(false);
  dialogs->answers = {false};
  start_button()->click();
  EXPECT_EQ(dialogs->shown.back().text,
            QStringLiteral("将在 2 个文件中调整v:shape图片大小。\n文件夹: ") + folder +
                QStringLiteral("\n包含子目录: 是\n模式: 正文中的 v:shape 样式\n宽度: 2.5 英寸\n高度: 10.0 英寸\n"
                               "保持宽高比: 是\n强制调整: 否\n\n是否继续?"));
}

TEST_F(Window, AllPicturesIsNamedInTheConfirmationAndResizesDrawingPictures) {
  testing::write_docx(dir / "a.docx", testing::document_xml(testing::drawing_picture(1000000, 500000)),
                      {"word/media/image1.png"});
  // Without this mode a run works on v:shape styles in the body, and the document here holds a
  // DrawingML picture.
  all_pictures_check()->setChecked(true);
  dialogs->answers = {true};
  start_button()->click();
  window->wait_for_worker();
  ASSERT_FALSE(dialogs->shown.empty());
  EXPECT_EQ(dialogs->shown[0].text,
            QStringLiteral("将在 1 个文件中调整所有图片的大小。\n文件夹: ") +
                QString::fromStdString(path_to_utf8(dir.path())) +
                QStringLiteral(
                    "\n包含子目录: 是\n模式: 所有图片（含DrawingML与页眉页脚）\n宽度: 10.0 cm\n"
                    "只缩小: 否\n忽略小于 1 cm 的图片\n含页眉页脚: 否\n保持宽高比: 否\n强制调整: 是\n\n是否继续?"));
  EXPECT_TRUE(logged(QStringLiteral("✓ a.docx: 调整了 1 张DrawingML图片")));
  // A centimetre is 360,000 EMU, so the width of 10 cm becomes 3,600,000. No height was entered,
  // so the height follows the picture's own ratio of 2 to 1 and becomes 1,800,000.
  EXPECT_EQ(testing::entry_content(dir / "a.docx", "word/document.xml"),
            testing::document_xml(testing::drawing_picture(3600000, 1800000)));
}

TEST_F(Window, RestoreAsksWhichVersionAndPutsItBack) {
  picture_document("a.docx");
  text_document("b.docx");
  const std::string original = testing::read_file(dir / "a.docx");
  // Two runs make the two backups differ: .bak then holds the version 5 cm wide and .orig.bak the
  // untouched document.
  for (int run = 0; run < 2; ++run) {
    dialogs->answers = {true};
    width_entry()->setText(run == 0 ? QStringLiteral("5") : QStringLiteral("3"));
    start_button()->click();
    window->wait_for_worker();
  }
  // Makes sure there is something to restore; otherwise the comparison with the original below
  // would prove nothing.
  ASSERT_NE(testing::read_file(dir / "a.docx"), original);

  // Cancelled: nothing happens.
  dialogs->shown.clear();
  restore_button()->click();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].kind, "choice");
  EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("恢复备份"));
  EXPECT_EQ(dialogs->shown[0].text,
            QStringLiteral("在 2 个文件中，有 1 个文件有备份。\n恢复会用备份替换这些文件的当前内容（备份本身保留）。"
                           "\n\n请选择要恢复的版本:"));
  EXPECT_EQ(dialogs->offered,
            (QStringList{QStringLiteral("上次调整前的版本 (.bak)"), QStringLiteral("最初的原件 (.orig.bak)")}));
  EXPECT_FALSE(window->processing());

  // An index into the offered list: 1 is the .orig.bak entry.
  dialogs->chosen_choice = 1;
  restore_button()->click();
  // Restoring happens on the worker, so the button is still locked when the click returns.
  EXPECT_FALSE(restore_button()->isEnabled());
  window->wait_for_worker();
  EXPECT_EQ(testing::read_file(dir / "a.docx"), original);
  EXPECT_TRUE(logged(QStringLiteral("✓ a.docx: 已从 a.docx.orig.bak 恢复")));
  // The document without a backup is named in the log and does not stop the others from being
  // restored.
  EXPECT_TRUE(logged(QStringLiteral("⚠ b.docx: 没有备份，跳过")));
  EXPECT_EQ(status_label()->text(), QStringLiteral("恢复完成: 恢复 1 个文件"));
  EXPECT_TRUE(restore_button()->isEnabled());
  EXPECT_EQ(dialogs->shown.back().text, QStringLiteral("恢复完成: 恢复 1 个文件"));
}

// Qt's own texts (the standard buttons of every question) in Chinese,
// whatever the system's locale: no English buttons beside Chinese labels.
TEST_F(Window, StandardButtonsReadInChineseWhateverTheLocale) {
  for (const QLocale& locale : {QLocale(QLocale::C), QLocale(QLocale::English, QLocale::UnitedStates),
                                QLocale(QLocale::German, QLocale::Germany)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QTranslator* translator = install_qt_translations(*QCoreApplication::instance(), locale);
    // Stops the test here when nothing was installed, since the button texts would then be
    // compared for no purpose.
    ASSERT_NE(translator, nullptr) << "Qt's Chinese translations are not installed";
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("是否继续?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    // Taken out before the next round, so that each locale is tested with the translator installed
    // for it.
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

// A folder dropped on the window, or a document meaning its folder.
TEST_F(Window, ADroppedFolderOrDocumentBecomesTheDirectory) {
  // The folder name is not ASCII, so the path has to survive the way through the URL and back into
  // the field.
  const fs::path other = dir.path() / utf8_to_path("其他");
  fs::create_directories(other / "sub");
  testing::write_file(other / "sub" / "a.docx", "document");
  struct Case {
    fs::path dropped;
    fs::path directory;
  };
  // A dropped folder is taken as it is, a dropped document gives the folder that holds it.
  for (const Case& c : {Case{other, other}, Case{other / "sub" / "a.docx", other / "sub"}}) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path_to_utf8(c.dropped)))});
    // A drop is preceded by a drag-enter event, and the window has to accept that one first. Both
    // are sent straight to the window widget here.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(dir_entry()->text().toStdString(), path_to_utf8(c.directory));
    EXPECT_TRUE(logged(QStringLiteral("工作目录已更改为: ") + QString::fromStdString(path_to_utf8(c.directory))));
  }
  // Anything else is refused.
  QMimeData text;
  text.setText(QStringLiteral("not a folder"));
  // This data carries text and no URL, so it is turned away on entering.
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(Window, NoDocumentsGivesTheNotice) {
  // The test folder is still empty, and the three buttons that need documents answer alike.
  for (QPushButton* button : {start_button(), detect_button(), test_button()}) {
    dialogs->shown.clear();
    button->click();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "information");
    EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("无文件"));
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("在指定目录下未找到匹配的文件"));
  }
  // The search comes up empty before any work begins, so the log gets no opening line either.
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(Window, RunsABatchAndReportsTheTotals) {
  picture_document("1.docx");
  text_document("2.docx");
  picture_document("3.docx");
  debug_check()->setChecked(false);
  dialogs->answers = {true};
  start_button()->click();
  // The scripted yes is given inside click(), so the run has started and the button is locked when
  // it returns.
  EXPECT_FALSE(start_button()->isEnabled());
  window->wait_for_worker();

  EXPECT_TRUE(logged(QStringLiteral("⚠ 2.docx: 没有检测到图片，跳过")));
  // The document without pictures counts among the three files but not among the successes; the
  // final notice lists it as skipped.
  EXPECT_TRUE(logged(QStringLiteral("处理完成: 共 3 个文件, 成功 2 个, 调整图片 2 张")));
  const QString summary = QStringLiteral("处理完成: 成功 2 个文件, 调整 2 张v:shape图片");
  EXPECT_EQ(status_label()->text(), summary);
  EXPECT_EQ(window->progress_var(), 100.0);
  EXPECT_EQ(progress_bar()->value(), 100);
  EXPECT_TRUE(idle_buttons());
  EXPECT_FALSE(window->processing());
  ASSERT_EQ(dialogs->shown.back().kind, "information");
  EXPECT_EQ(dialogs->shown.back().title, QStringLiteral("完成"));
  EXPECT_EQ(dialogs->shown.back().text, summary + QStringLiteral("\n跳过 1 个, 失败 0 个"));
}

TEST_F(Window, ProgressBeforeDocumentKIsItsShareAndReaches100OnlyAtTheEnd) {
  // Eight documents make steps of 12.5, while the bar holds whole numbers: 12.5 shows as 13 and
  // 37.5 as 38. progress_var() keeps the exact value.
  for (int i = 0; i < 8; ++i) text_document("d" + std::to_string(i) + ".docx");
  std::vector<int> shown;
  // Connected before the start, so that no step is missed. Qt sends valueChanged when the value
  // differs from the last one, which is why the 0 at the start is not recorded.
  QObject::connect(progress_bar(), &QProgressBar::valueChanged, [&](int value) { shown.push_back(value); });
  dialogs->answers = {true};
  start_button()->click();
  window->wait_for_worker();
  // 0, 12.5, 25, ... 87.5 before documents 1 to 8 (0 is already shown), then 100.
  EXPECT_EQ(shown, (std::vector<int>{13, 25, 38, 50, 63, 75, 88, 100}));
  EXPECT_EQ(window->progress_var(), 100.0);
}

TEST_F(Window, StopDuringTheSecondOfFiveFinishesItAndSaysWhereItStopped) {
  for (const char* name : {"1.docx", "2.docx", "3.docx", "4.docx", "5.docx"}) picture_document(name);
  // The order of the run is that of find_files(), so the second document is looked up with the
  // window's own settings and not assumed to be 2.docx.
  const auto order = find_files(window->search_settings());
  const std::string second = base_name(order[1]);
  // Must come before the start: the stage is put in place here, and the worker would otherwise run
  // past the document.
  window->pause_worker_at(second);
  dialogs->answers = {true};
  start_button()->click();
  // The pause is reached on the worker's side. The window may still have events to handle, so its
  // progress is waited for separately below.
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // The window shows document 2 of 5 in progress: 20 % done.
  ASSERT_TRUE(wait_until([&] { return window->progress_var() == 20.0; }));
  EXPECT_EQ(status_label()->text(), QString::fromStdString("正在处理: " + second + " (2/5)"));
  EXPECT_EQ(progress_bar()->value(), 20);
  EXPECT_FALSE(start_button()->isEnabled());
  EXPECT_TRUE(stop_button()->isEnabled());
  EXPECT_FALSE(detect_button()->isEnabled());
  EXPECT_FALSE(test_button()->isEnabled());
  EXPECT_FALSE(clear_button()->isEnabled());

  stop_button()->click();
  // The worker is still held, so this text comes from the click itself and not from the end of the
  // run.
  EXPECT_EQ(status_label()->text(), QStringLiteral("正在停止..."));
  // Released only after the stop, so the request is already there when the worker finishes
  // document 2.
  window->pausing->release();
  window->wait_for_worker();

  const QStringList log = entries();
  EXPECT_TRUE(log.contains(QString::fromStdString("✓ " + second + ": 调整了 1 张v:shape图片")));
  EXPECT_TRUE(log.contains(QStringLiteral("正在停止处理...")));
  // Exactly one such line, however many documents were left.
  EXPECT_EQ(log.filter(QStringLiteral("处理已停止")).size(), 1);
  // Never reported as done: the log and the status line say how far it
  // got, and the bar stays there.
  EXPECT_EQ(log.back(), QStringLiteral("已停止: 已处理 2/5 个文件"));
  EXPECT_TRUE(log.filter(QStringLiteral("处理完成")).isEmpty());
  // Two documents are done, but the bar stays at the share shown when the second began: 1 of 5.
  EXPECT_EQ(window->progress_var(), 20.0);
  EXPECT_EQ(status_label()->text(), QStringLiteral("已停止: 已处理 2/5 个文件"));
  EXPECT_TRUE(idle_buttons());
  // The notice says it was stopped, and what it did until then.
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1].title, QStringLiteral("已停止"));
  EXPECT_EQ(dialogs->shown[1].text, QStringLiteral("已停止: 已处理 2/5 个文件\n跳过 0 个, 失败 0 个"));
  // The request is still on record after the run has ended.
  EXPECT_TRUE(window->stop_requested());
}

TEST_F(Window, StopDuringTheLastDocumentEndsWithoutTheNotice) {
  picture_document("1.docx");
  window->pause_worker_at("1.docx");
  dialogs->answers = {true};
  start_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // No document is left to hold back after this one, so the run counts as completed and the log
  // gives its normal totals.
  stop_button()->click();
  window->pausing->release();
  window->wait_for_worker();
  EXPECT_FALSE(logged(QStringLiteral("处理已停止")));
  EXPECT_TRUE(logged(QStringLiteral("处理完成: 共 1 个文件, 成功 1 个, 调整图片 1 张")));
  // Just the question at the start: a run that was asked to stop and yet completed shows no
  // closing notice.
  EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(Window, LogEntriesArriveInTheOrderTheWorkerSentThem) {
  // Many short documents make a long stream of messages between worker and window, in which a
  // wrong order would show.
  for (int i = 0; i < 400; ++i) text_document("d" + std::to_string(i) + ".docx");
  dialogs->answers = {true};
  start_button()->click();
  window->wait_for_worker();
  QStringList expected;
  for (const auto& path : find_files(window->search_settings())) {
    expected << QString::fromStdString("⚠ " + base_name(path) + ": 没有检测到图片，跳过");
  }
  // The filter keeps the warnings, one per document, and leaves out the other lines, whose number
  // does not matter here.
  EXPECT_EQ(entries().filter(QStringLiteral("⚠ ")), expected);
}

TEST_F(Window, OptionsChangedDuringARunApplyFromTheNextUse) {
  picture_document("1.docx");
  picture_document("2.docx");
  const auto order = find_files(window->search_settings());
  // The second document is already at 10 cm: rebuilt only while forced.
  testing::write_docx(order[1], testing::document_xml(testing::vml_picture("width:283.5pt;height:141.7pt")),
                      {"word/media/image1.png"});
  // Holding the first document gives the test a moment when the run has begun and the second
  // document has not been looked at.
  window->pause_worker_at(base_name(order[0]));
  dialogs->answers = {true};
  start_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // The worker is mid-document.
  debug_check()->setChecked(false);
  // The second document has its target size already. Without forcing, the run finds nothing to
  // change there and leaves no backup, as checked below.
  force_check()->setChecked(false);
  window->pausing->release();
  window->wait_for_worker();
  // Even the document in progress when the box was cleared leaves out its debug line, so the
  // option is read at the time of use.
  EXPECT_FALSE(entries().contains(QStringLiteral("  修改了 1 个v:shape元素的尺寸")));
  EXPECT_TRUE(fs::exists(order[0].string() + ".bak"));
  // 10 cm are 283.465 points, close enough to the 283.5 stored there for the picture to count as
  // fitting.
  EXPECT_FALSE(fs::exists(order[1].string() + ".bak"));
  EXPECT_TRUE(logged(QString::fromStdString("✓ " + base_name(order[1]) + ": 没有调整图片")));
}

TEST_F(Window, ClosingWhileIdleAsksNothing) {
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(Window, ClosingDuringARunAsksAndNoKeepsItGoing) {
  picture_document("1.docx");
  picture_document("2.docx");
  window->pause_worker_at("1.docx");
  // The yes starts the run, the no answers the question that closing asks.
  dialogs->answers = {true, false};
  start_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // close() gives false when the window refuses to close.
  EXPECT_FALSE(window->close());
  EXPECT_EQ(dialogs->shown.back().title, QStringLiteral("确认退出"));
  EXPECT_EQ(dialogs->shown.back().text, QStringLiteral("处理正在进行中，确定要退出吗？"));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->processing());
  window->pausing->release();
  window->wait_for_worker();
  // Both documents are finished, so asking and staying did not disturb the run.
  EXPECT_TRUE(logged(QStringLiteral("处理完成: 共 2 个文件, 成功 2 个, 调整图片 2 张")));
}

TEST_F(Window, ClosingDuringARunAbandonsTheDocumentInProgress) {
  for (int i = 0; i < 4; ++i) picture_document(std::to_string(i) + ".docx");
  const auto order = find_files(window->search_settings());
  const std::string second_before = testing::read_file(order[1]);
  window->pause_worker_at(base_name(order[1]));
  // Yes to the start and yes to leaving in the middle of the run.
  dialogs->answers = {true, true};
  start_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // The worker goes on only once closing has asked it to abandon.
  const auto release = window->release_when_abandoned();
  // The run is over when close() returns, so the pause has to be let go from inside that call; the
  // callback registered above does it.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->processing());

  // The second document was left before it was touched; nothing temporary
  // remains and the run went no further.
  EXPECT_EQ(testing::read_file(order[1]), second_before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // One backup is expected, that of the document finished before the pause. Comparing the full
  // listing would also show a temporary file left behind.
  std::vector<std::string> expected = {"0.docx", "1.docx", "2.docx", "3.docx", base_name(order[0]) + ".bak"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(Window, DetectImagesLogsTheFirstThree) {
  for (const char* name : {"a.docx", "b.docx", "c.docx", "d.docx"}) picture_document(name);
  // With debug lines off, the log is short enough to be counted line by line.
  debug_check()->setChecked(false);
  detect_button()->click();
  // It reads the documents on the worker; the window is locked meanwhile.
  EXPECT_FALSE(start_button()->isEnabled());
  EXPECT_FALSE(stop_button()->isEnabled());
  ASSERT_TRUE(wait_until([&] { return idle_buttons(); }));
  const QStringList log = entries();
  // An opening line, one line for each of the three documents read and a closing line; the fourth
  // document is not read.
  ASSERT_EQ(log.size(), 5);
  EXPECT_EQ(log.front(), QStringLiteral("开始检测文档中的图片..."));
  EXPECT_EQ(log.back(), QStringLiteral("检测完成，共在 3 个文件中找到 12 张图片"));
  EXPECT_TRUE(idle_buttons());
}

TEST_F(Window, TestSingleFileChoosesAmongTheFirstTen) {
  picture_document("only.docx");
  test_button()->click();
  ASSERT_TRUE(wait_until([&] { return idle_buttons(); }));
  EXPECT_TRUE(dialogs->shown.empty());  // one document: no prompt
  // The report starts with a newline, so its first line is empty once the stamp is removed.
  EXPECT_EQ(entries().front(), QStringLiteral(""));
  EXPECT_EQ(entries()[1], QStringLiteral("=== 详细分析文件（v:shape格式）: only.docx ==="));

  // Twelve documents in all now, two more than the prompt offers.
  for (int i = 0; i < 11; ++i) picture_document("m" + std::to_string(i) + ".docx");
  const auto order = find_files(window->search_settings());
  window->clear_log();
  test_button()->click();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].title, QStringLiteral("选择文件"));
  QStringList list;
  // The prompt counts from 1 while the list counts from 0: item 10 is order[9].
  for (int k = 1; k <= 10; ++k) list << QString::fromStdString(std::to_string(k) + ". " + base_name(order[k - 1]));
  EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("请选择要测试的文件（1-10）:\n\n") + list.join('\n'));
  EXPECT_EQ(dialogs->bounds, std::make_pair(1, 10));
  // clear_log() leaves its own entry, so one line means that the cancelled prompt added none.
  EXPECT_EQ(entries(), QStringList{QStringLiteral("日志已清除")});  // cancelled: nothing logged

  // Stands for the second item of the prompt, which is order[1].
  dialogs->chosen_integer = 2;
  test_button()->click();
  ASSERT_TRUE(wait_until([&] { return idle_buttons(); }));
  EXPECT_TRUE(logged(QString::fromStdString("=== 详细分析文件（v:shape格式）: " + base_name(order[1]) + " ===")));
}

// While a run goes, only the three options the worker reads at each use
// and 停止 can be used: what the confirmation said stays true.
TEST_F(Window, ControlsAreLockedDuringARun) {
  picture_document("1.docx");
  picture_document("2.docx");
  // Switched on so that the rule controls are usable before the start; only then does finding them
  // disabled show that the run locked them.
  all_pictures_check()->setChecked(true);
  window->pause_worker_at(base_name(find_files(window->search_settings())[0]));
  dialogs->answers = {true};
  start_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // The other controls must be disabled; the loop below checks both directions with one
  // comparison.
  const std::set<QString> live = {QStringLiteral("keep_aspect_check"), QStringLiteral("force_check"),
                                  QStringLiteral("debug_check"), QStringLiteral("stop_button")};
  std::vector<QWidget*> controls;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
        qobject_cast<QComboBox*>(widget)) {
      // Ours, not Qt's own inner buttons.
      if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QStringLiteral("qt_"))) {
        controls.push_back(widget);
      }
    }
  }
  // Guards the loop below, which would pass without checking anything if the search found no
  // controls.
  ASSERT_GE(controls.size(), 20u);
  for (QWidget* widget : controls) {
    EXPECT_EQ(widget->isEnabled(), live.contains(widget->objectName())) << widget->objectName().toStdString();
  }
  window->pausing->release();
  window->wait_for_worker();
  EXPECT_TRUE(idle_buttons());
  EXPECT_TRUE(all_pictures_check()->isEnabled());
  // The rules come back as well, because the all-pictures mode is still on.
  EXPECT_TRUE(control<QComboBox>(*window, "size_mode_combo")->isEnabled());
}

// The rules belong to the all-pictures mode: usable only with it, and a
// scale or the text width stand in for the size fields.
TEST_F(Window, RulesAreEnabledOnlyWithAllPictures) {
  auto* mode = control<QComboBox>(*window, "size_mode_combo");
  const std::vector<QWidget*> rules = {
      mode, control<QCheckBox>(*window, "shrink_only_check"), control<QCheckBox>(*window, "min_size_check"),
      control<QLineEdit>(*window, "min_size_entry"), control<QCheckBox>(*window, "headers_footers_check")};
  for (QWidget* rule : rules) {
    // A disabled rule must still carry a tooltip, and so must an enabled one, as the text is there
    // from the start.
    EXPECT_FALSE(rule->isEnabled()) << rule->objectName().toStdString();
    EXPECT_FALSE(rule->toolTip().isEmpty()) << rule->objectName().toStdString();
  }
  all_pictures_check()->setChecked(true);
  for (QWidget* rule : rules) EXPECT_TRUE(rule->isEnabled()) << rule->objectName().toStdString();
  // The mode alone does not open the scale field; a scale has to be chosen as the way of sizing
  // first.
  EXPECT_FALSE(control<QLineEdit>(*window, "scale_entry")->isEnabled());
  mode->setCurrentIndex(1);  // 按比例
  EXPECT_TRUE(control<QLineEdit>(*window, "scale_entry")->isEnabled());
  EXPECT_FALSE(width_entry()->isEnabled());
  EXPECT_FALSE(height_entry()->isEnabled());
  // The unit of the smallest size follows the unit chosen.
  unit_combo()->setCurrentIndex(1);
  EXPECT_EQ(control<QLabel>(*window, "min_size_unit_label")->text(), QStringLiteral("英寸"));
  all_pictures_check()->setChecked(false);
  // The way of sizing is still set to a scale, but without the all-pictures mode it has no say
  // over the size fields.
  EXPECT_TRUE(width_entry()->isEnabled());
  for (QWidget* rule : rules) EXPECT_FALSE(rule->isEnabled()) << rule->objectName().toStdString();
}

// 预览 plans the run without writing, row by row with the totals; its
// 开始调整 asks, naming what the preview found, and writes exactly that.
TEST_F(Window, PreviewListsEveryPictureAndItsStartWritesThePlan) {
  // At 360,000 EMU to the centimetre the body picture is 5 by 2 cm, the header picture 0.34 by
  // 0.66 cm and the one in b.docx about 0.03 cm. The last falls under the 1 cm minimum. The header
  // picture is small as well, but is reported as lying in a header.
  testing::write_docx_with_parts(
      dir / "a.docx", testing::document_xml(testing::drawing_picture(1800000, 720000)),
      {{"header1.xml", "header", testing::header_xml(testing::drawing_picture(122400, 237600))}});
  testing::write_docx_with_parts(dir / "b.docx", testing::document_xml(testing::drawing_picture(9525, 9525)), {});
  text_document("c.docx");
  const std::string a_before = testing::read_file(dir / "a.docx");
  all_pictures_check()->setChecked(true);
  control<QPushButton>(*window, "preview_button")->click();
  auto* preview = window->findChild<QDialog*>(QStringLiteral("preview_dialog"));
  ASSERT_NE(preview, nullptr);
  // The plan is worked out on the worker; the table is complete after this wait.
  window->wait_for_worker();
  EXPECT_EQ(testing::read_file(dir / "a.docx"), a_before);  // nothing written

  auto* table = control<QTableView>(*preview, "preview_table");
  const QAbstractItemModel* rows = table->model();
  ASSERT_EQ(rows->rowCount(), 3);  // the body's picture, the header's logo, the spacer
  QStringList decisions;
  for (int row = 0; row < rows->rowCount(); ++row) decisions << rows->index(row, 5).data().toString();
  // Sorted, so the check depends on which decisions there are and not on the order of the rows.
  decisions.sort();
  EXPECT_EQ(decisions, (QStringList{QStringLiteral("保持原尺寸（小于最小尺寸）"),
                                    QStringLiteral("保持原尺寸（页眉页脚中的图片）"), QStringLiteral("调整")}));
  EXPECT_EQ(control<QLabel>(*preview, "preview_totals")->text(),
            QStringLiteral(
                "共 3 个文件: 将调整 1 个文件中的 1 张图片；保持原尺寸: 小于最小尺寸 1 张，页眉页脚中的图片 1 张"));
  // Only the rows that change.
  control<QCheckBox>(*preview, "preview_only_resized")->setChecked(true);
  // The same model now has fewer rows, so the box filters what the table shows; row 0 below is the
  // picture to be resized.
  ASSERT_EQ(rows->rowCount(), 1);
  EXPECT_EQ(rows->index(0, 3).data().toString(), QStringLiteral("5.00 × 2.00 cm"));
  // The height field is empty, so 2 cm grow with the width: 2 × 10 / 5 is 4.
  EXPECT_EQ(rows->index(0, 4).data().toString(), QStringLiteral("10.00 × 4.00 cm"));
  // The thumbnail is drawn from the picture's media part, or says it has none.
  ASSERT_TRUE(wait_until([&] {
    // Thumbnails may arrive after the rows. Either an image or a text in the cell ends the wait.
    return !rows->index(0, 0).data(Qt::DisplayRole).isNull() || !rows->index(0, 0).data(Qt::DecorationRole).isNull();
  }));

  // Queued only now: opening the preview asks nothing, and a question at that stage would have
  // failed the test.
  dialogs->answers = {true};
  control<QPushButton>(*preview, "preview_start")->click();
  window->wait_for_worker();
  ASSERT_FALSE(dialogs->shown.empty());
  EXPECT_NE(dialogs->shown[0].text.indexOf(QStringLiteral("预览结果: 将调整 1 个文件中的 1 张图片")), -1)
      << dialogs->shown[0].text.toStdString();
  // The 10 by 4 cm of the plan in EMU: 10 × 360,000 and 4 × 360,000.
  EXPECT_EQ(testing::entry_content(dir / "a.docx", "word/document.xml"),
            testing::document_xml(testing::drawing_picture(3600000, 1440000)));
  // The picture under the minimum size keeps its numbers exactly.
  EXPECT_EQ(testing::entry_content(dir / "b.docx", "word/document.xml"),
            testing::document_xml(testing::drawing_picture(9525, 9525)));
}

// Settings are remembered: a second window starts as the first was left,
// in its folder; a folder given on the command line wins.
TEST_F(Window, SettingsAreKeptForTheNextWindow) {
  width_entry()->setText(QStringLiteral("7.5"));
  height_entry()->setText(QStringLiteral("3"));
  unit_combo()->setCurrentIndex(2);
  types_entry()->setText(QStringLiteral("*.docx, *.docm"));
  subdirs_check()->setChecked(false);
  all_pictures_check()->setChecked(true);
  control<QComboBox>(*window, "size_mode_combo")->setCurrentIndex(2);
  control<QCheckBox>(*window, "headers_footers_check")->setChecked(true);
  window->close();

  // The two windows share nothing but the saved settings, so the values below must have come from
  // there.
  TestWindow next(std::make_unique<ScriptedDialogs>());
  EXPECT_EQ(control<QLineEdit>(next, "dir_entry")->text().toStdString(), dir.path().string());
  EXPECT_EQ(control<QLineEdit>(next, "width_entry")->text(), QStringLiteral("7.5"));
  EXPECT_EQ(control<QLineEdit>(next, "height_entry")->text(), QStringLiteral("3"));
  // The drop-down index 2 set above comes back as its unit.
  EXPECT_EQ(next.img_unit(), "毫米");
  EXPECT_EQ(control<QLineEdit>(next, "types_entry")->text(), QStringLiteral("*.docx, *.docm"));
  EXPECT_FALSE(control<QCheckBox>(next, "subdirs_check")->isChecked());
  EXPECT_TRUE(control<QCheckBox>(next, "all_pictures_check")->isChecked());
  EXPECT_EQ(control<QComboBox>(next, "size_mode_combo")->currentIndex(), 2);
  EXPECT_TRUE(control<QCheckBox>(next, "headers_footers_check")->isChecked());
  // The restored check box also has to switch on the controls that depend on it, not just show its
  // tick.
  EXPECT_TRUE(control<QComboBox>(next, "size_mode_combo")->isEnabled());

  const fs::path named = dir / "named";
  fs::create_directories(named);
  // Settings with another folder exist by now, so this shows that the folder passed in is
  // preferred to the saved one.
  TestWindow started_in(std::make_unique<ScriptedDialogs>(), QString::fromStdString(named.string()));
  EXPECT_EQ(control<QLineEdit>(started_in, "dir_entry")->text().toStdString(), named.string());
}

// The log is a record: typing, pasting and undo do nothing, Tab moves on,
// and a reader scrolled up keeps their place while entries arrive.
TEST_F(Window, TheLogIsReadOnlyAndKeepsTheReadersPlace) {
  // Enough entries for the log to scroll; the check on the scroll bar's maximum below relies on
  // it.
  for (int i = 0; i < 200; ++i) window->log("第 " + std::to_string(i) + " 条");
  const QString before = log_text()->toPlainText();
  log_text()->setFocus();
  QTest::keyClicks(log_text(), QStringLiteral("typed"));
  // Undo is tried too, since it could take back entries that the program itself added.
  QTest::keyClick(log_text(), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(log_text(), Qt::Key_Backspace);
  EXPECT_EQ(log_text()->toPlainText(), before);
  EXPECT_TRUE(log_text()->isReadOnly());
  EXPECT_TRUE(log_text()->tabChangesFocus());

  QScrollBar* bar = log_text()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 10);
  // Any place away from the end plays a reader who has scrolled up; the new entry must not move
  // it.
  bar->setValue(3);
  window->log("新的一条");
  EXPECT_EQ(bar->value(), 3);
  // At the end the view follows: the maximum grows with the new entry, and the bar has to grow
  // with it.
  bar->setValue(bar->maximum());
  window->log("又一条");
  EXPECT_EQ(bar->value(), bar->maximum());

  // Saved as UTF-8 text where the user says.
  dialogs->chosen_file = QString::fromStdString((dir / "log.txt").string());
  window->save_log();
  const std::string saved = testing::read_file(dir / "log.txt");
  // The bracket before the text is the end of the time stamp, so the file must hold the stamps as
  // well.
  EXPECT_NE(saved.find("] 又一条"), std::string::npos);
  EXPECT_TRUE(logged(QStringLiteral("日志已保存到 ") + QString::fromStdString((dir / "log.txt").string())));
}

// It fits a 1366 × 768 screen at 100 %, and long names in the status line
// never widen it.
TEST_F(Window, FitsACommonLaptopScreen) {
  // The larger of the layout's smallest size and the minimum set on the window, for width and
  // height separately.
  const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
  EXPECT_LE(smallest.width(), 1366);
  EXPECT_LE(smallest.height(), 740);
  // At 150 % on 1920 × 1080 the same layout takes 1.5 times as much.
  EXPECT_LE(smallest.width() * 3 / 2, 1920);
  // The stricter limit of the two: whole-number division lets 693 pass, as 693 * 3 / 2 is 1039,
  // while 694 gives 1041.
  EXPECT_LE(smallest.height() * 3 / 2, 1040);
  const std::string name = std::string(200, 'n') + ".docx";
  picture_document(name);
  // Measured before the run, when the status line is still short, to be compared while it shows
  // the long name.
  const int width = window->width();
  const int hint = window->sizeHint().width();
  window->pause_worker_at(name);
  dialogs->answers = {true};
  start_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));
  // Looks for a piece of the name only, so a status line that shortens it passes too.
  EXPECT_TRUE(wait_until([&] { return status_label()->text().contains(QStringLiteral("nnnn")); }));
  EXPECT_EQ(window->sizeHint().width(), hint);
  EXPECT_EQ(window->width(), width);
  window->pausing->release();
  window->wait_for_worker();
}

// Starting a run from the keyboard: Enter presses the focused button, and
// the focus moves to 停止, so that a second key stops rather than clears.
TEST_F(Window, EnterPressesTheFocusedButtonAndARunFocusesStop) {
  picture_document("1.docx");
  window->pause_worker_at("1.docx");
  dialogs->answers = {true};
  // A widget holds the keyboard focus only while its window is active, and the check on 停止 needs
  // that focus.
  window->activateWindow();
  start_button()->setFocus();
  QTest::keyClick(start_button(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return window->pausing && window->pausing->paused(); }));
  // The start button is disabled by the run, so the focus has to be handed on deliberately to land
  // here.
  EXPECT_TRUE(stop_button()->hasFocus());
  window->pausing->release();
  window->wait_for_worker();
}

// A folder dropped on the folder field sets the folder; its path is not
// typed into the field.
TEST_F(Window, AFolderDroppedOnTheFolderFieldSetsTheFolder) {
  const fs::path other = dir / "other";
  fs::create_directories(other);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
  // The centre of the field in the window's coordinates, so that the drop falls on the field and
  // not beside it.
  const QPointF at = dir_entry()->mapTo(window.get(), dir_entry()->rect().center());
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Sent to the native window's object and not to the widget, so Qt itself finds the target under
  // the point, as in a real drop. The handle exists because SetUp has shown the window.
  QCoreApplication::sendEvent(window->windowHandle(), &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->windowHandle(), &drop);
  EXPECT_EQ(dir_entry()->text().toStdString(), other.string());
}

// A document open in Word or LibreOffice (their files beside it) is left
// alone and the log says why.
TEST_F(Window, ADocumentOpenElsewhereIsRefused) {
  picture_document("report.docx");
  const std::string before = testing::read_file(dir / "report.docx");
  // LibreOffice marks an open document with a file of this form beside it; its presence is enough,
  // as no other program runs here.
  testing::write_file(dir / ".~lock.report.docx#", "someone,host,2026");
  dialogs->answers = {true};
  start_button()->click();
  window->wait_for_worker();
  EXPECT_EQ(testing::read_file(dir / "report.docx"), before);
  EXPECT_FALSE(entries().filter(QStringLiteral("正在被其他程序使用")).isEmpty());
}

// Removing backups: a choice, then a question that names the folder and
// the counts; only then do they go.
TEST_F(Window, RemovingBackupsAsksFirst) {
  picture_document("a.docx");
  dialogs->answers = {true};
  start_button()->click();
  window->wait_for_worker();
  ASSERT_TRUE(fs::exists(dir / "a.docx.bak"));
  dialogs->shown.clear();
  // Stays chosen for both clicks, so the two rounds differ in the answer to the question alone.
  dialogs->chosen_choice = 0;
  dialogs->answers = {false};
  control<QPushButton>(*window, "remove_backups_button")->click();
  // The choice comes first and the question second; refusing the second keeps the backup.
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1].kind, "question");
  EXPECT_NE(dialogs->shown[1].text.indexOf(QString::fromStdString(dir.path().string())), -1);
  EXPECT_TRUE(fs::exists(dir / "a.docx.bak"));
  dialogs->answers = {true};
  control<QPushButton>(*window, "remove_backups_button")->click();
  // The backups are deleted on the worker, so the file is looked for after it has finished.
  window->wait_for_worker();
  EXPECT_FALSE(fs::exists(dir / "a.docx.bak"));
  EXPECT_TRUE(logged(QStringLiteral("✓ a.docx: 已删除 a.docx.bak")));
}

// The window as assistive technology sees it: every visible object with
// its role and name, found the way a screen reader or an automation tool
// finds them, never by object name.
struct Seen {
  QAccessible::Role role;
  QString name;
  // Borrowed from Qt's accessibility cache: do not delete it, and do not use it once the widget is
  // gone.
  QAccessibleInterface* object;
};

void collect(QAccessibleInterface* object, std::vector<Seen>& seen) {
  // An invisible object ends its branch, so whatever lies below it is left out as well.
  if (object == nullptr || object->state().invisible) return;
  // The parent is added before its children, so the list is in depth-first order.
  seen.push_back({object->role(), object->text(QAccessible::Name), object});
  for (int i = 0; i < object->childCount(); ++i) collect(object->child(i), seen);
}

std::vector<Seen> accessible_tree(QWidget& window) {
  std::vector<Seen> seen;
  collect(QAccessible::queryAccessibleInterface(&window), seen);
  return seen;
}

// The one visible object with this role and name; fails unless there is
// exactly one.
QAccessibleInterface* find_accessible(QWidget& window, QAccessible::Role role, const QString& name) {
  std::vector<QAccessibleInterface*> found;
  for (const auto& seen : accessible_tree(window)) {
    if (seen.role == role && seen.name == name) found.push_back(seen.object);
  }
  // Two matches are as much a failure as none, because a user of such a tool could not tell them
  // apart.
  if (found.size() != 1) {
    ADD_FAILURE() << found.size() << " objects of role " << role << " named " << name.toStdString();
    return nullptr;
  }
  return found.front();
}

// Whom a screen reader names as the object's label.
QString labelled_by(QAccessibleInterface* object) {
  // Returns in the first round: the first label counts, and an object without one gives an empty
  // text.
  for (const auto& [label, relation] : object->relations(QAccessible::Label)) return label->text(QAccessible::Name);
  return {};
}

QString all_text(QAccessibleInterface* object) {
  QAccessibleTextInterface* text = object->textInterface();
  // An object without a text interface reads as empty instead of failing the test.
  return text == nullptr ? QString() : text->text(0, text->characterCount());
}

void type_into(QAccessibleInterface* field, const QString& text) {
  QAccessibleEditableTextInterface* editable = field->editableTextInterface();
  ASSERT_NE(editable, nullptr);
  // Replaces everything from the first character to the last, so text that was already in the
  // field does not remain in front.
  editable->replaceText(0, field->textInterface()->characterCount(), text);
}

void press(QAccessibleInterface* button) {
  ASSERT_NE(button, nullptr);
  // Triggers the action a screen reader would use, with no mouse or key event sent by the test.
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

TEST_F(Window, EveryControlIsFoundByItsRoleAndItsOwnName) {
  using Role = QAccessible::Role;
  const std::vector<std::pair<Role, const char*>> controls = {
      {Role::EditableText, "目录:"},      {Role::EditableText, "宽度:"},
      {Role::EditableText, "高度:"},      {Role::EditableText, "文件类型:"},
      {Role::EditableText, "比例（%）"},  {Role::EditableText, "最小尺寸"},
      {Role::EditableText, "操作日志"},   {Role::CheckBox, "保持宽高比"},
      {Role::CheckBox, "包含子目录"},     {Role::CheckBox, "强制调整所有图片"},
      {Role::CheckBox, "显示调试信息"},   {Role::CheckBox, "所有图片（含DrawingML与页眉页脚）"},
      {Role::CheckBox, "只缩小"},         {Role::CheckBox, "忽略小于"},
      {Role::CheckBox, "含页眉页脚"},     {Role::PushButton, "浏览..."},
      {Role::PushButton, "开始调整"},     {Role::PushButton, "停止"},
      {Role::PushButton, "预览"},         {Role::PushButton, "检测图片"},
      {Role::PushButton, "测试单个文件"}, {Role::PushButton, "清除日志"},
      {Role::PushButton, "恢复备份"},     {Role::PushButton, "删除备份"},
      {Role::ProgressBar, "进度"},        {Role::StaticText, "状态"},
  };
  for (const auto& [role, name] : controls) {
    SCOPED_TRACE(name);
    // find_accessible() accepts exactly one match, so this also proves that the name is not used
    // twice for the role.
    EXPECT_NE(find_accessible(*window, role, QString::fromUtf8(name)), nullptr);
  }
  // No two text fields share a name: width and height are told apart.
  std::set<QString> field_names;
  for (const auto& seen : accessible_tree(*window)) {
    if (seen.role == Role::EditableText) {
      // insert() reports false for a name already in the set, which is how a duplicate shows.
      EXPECT_TRUE(field_names.insert(seen.name).second) << seen.name.toStdString();
    }
  }
  // The drop-down boxes are labelled by their labels, and read out their
  // choice.
  int combos = 0;
  for (const auto& seen : accessible_tree(*window)) {
    if (seen.role != Role::ComboBox) continue;
    ++combos;
    EXPECT_TRUE(labelled_by(seen.object) == QStringLiteral("单位:") ||
                labelled_by(seen.object) == QStringLiteral("尺寸方式:"))
        << labelled_by(seen.object).toStdString();
  }
  // The loop would pass without finding any box, so their number is checked too.
  EXPECT_EQ(combos, 2);
  // The log is a record to read, not a text to edit.
  QAccessibleInterface* log = find_accessible(*window, Role::EditableText, QStringLiteral("操作日志"));
  ASSERT_NE(log, nullptr);
  // An editing role with a read-only state: the text can be read and selected, but is not offered
  // for typing.
  EXPECT_TRUE(log->state().readOnly);
  EXPECT_FALSE(log->state().editable);
  QAccessibleInterface* progress = find_accessible(*window, Role::ProgressBar, QStringLiteral("进度"));
  ASSERT_NE(progress, nullptr);
  ASSERT_NE(progress->valueInterface(), nullptr);
  EXPECT_EQ(progress->valueInterface()->currentValue().toInt(), 0);
  QAccessibleInterface* status = find_accessible(*window, Role::StaticText, QStringLiteral("状态"));
  ASSERT_NE(status, nullptr);
  // The name stays 状态 while the message itself is in the description, so the label can be found
  // whatever it says.
  EXPECT_EQ(status->text(QAccessible::Description), QStringLiteral("就绪"));
}

TEST_F(Window, ARunIsDrivenThroughTheAccessibilityInterface) {
  // A folder below the fixture's own, with a name that is not ASCII, so the run succeeds only if
  // the typed path is really used.
  const fs::path folder = dir / "文档";
  fs::create_directory(folder);
  for (const char* name : {"1.docx", "2.docx", "3.docx", "4.docx", "5.docx"}) {
    testing::write_docx(folder / name, testing::document_xml(testing::vml_picture("width:144pt;height:72pt")),
                        {"word/media/image1.png"});
  }
  using Role = QAccessible::Role;
  type_into(find_accessible(*window, Role::EditableText, QStringLiteral("目录:")),
            QString::fromStdString(path_to_utf8(folder)));
  type_into(find_accessible(*window, Role::EditableText, QStringLiteral("宽度:")), QStringLiteral("5"));
  type_into(find_accessible(*window, Role::EditableText, QStringLiteral("高度:")), QStringLiteral("2.5"));

  auto settings = window->search_settings();
  // Looked up after the folder was typed in, because the search settings are read from the
  // window's fields.
  const std::string second = base_name(find_files(settings)[1]);
  window->pause_worker_at(second);
  dialogs->answers = {true};
  // A pressed button clicks as it is drawn pressed, a moment later.
  press(find_accessible(*window, Role::PushButton, QStringLiteral("开始调整")));
  // The press returns before the click has happened, so the question is waited for, unlike after
  // click().
  ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
  EXPECT_TRUE(
      dialogs->shown[0].text.contains(QStringLiteral("文件夹: ") + QString::fromStdString(path_to_utf8(folder))));
  EXPECT_TRUE(dialogs->shown[0].text.contains(QStringLiteral("宽度: 5.0 cm\n高度: 2.5 cm")));
  ASSERT_TRUE(wait_until([&] { return window->pausing->paused(); }));

  QAccessibleInterface* stop = find_accessible(*window, Role::PushButton, QStringLiteral("停止"));
  ASSERT_NE(stop, nullptr);
  // The focus has moved from the start button to 停止 by itself; the test did not set it.
  EXPECT_TRUE(stop->state().focused);
  press(stop);
  // The stop also arrives a moment after the press. Releasing the worker earlier could let it go
  // on to the third document.
  ASSERT_TRUE(wait_until([&] { return window->stop_requested(); }));
  window->pausing->release();
  window->wait_for_worker();

  const QString stopped = QStringLiteral("已停止: 已处理 2/5 个文件");
  EXPECT_EQ(find_accessible(*window, Role::StaticText, QStringLiteral("状态"))->text(QAccessible::Description),
            stopped);
  EXPECT_EQ(
      find_accessible(*window, Role::ProgressBar, QStringLiteral("进度"))->valueInterface()->currentValue().toInt(),
      20);
  const QString log = all_text(find_accessible(*window, Role::EditableText, QStringLiteral("操作日志")));
  EXPECT_TRUE(log.contains(QString::fromStdString("✓ " + second + ": 调整了 1 张v:shape图片")));
  // Trimmed because the log ends with a newline after its last entry.
  EXPECT_TRUE(log.trimmed().endsWith(stopped));
  EXPECT_TRUE(fs::exists(folder / (second + ".bak")));
  // The third document has no backup, so the run did not get that far.
  EXPECT_FALSE(fs::exists(folder / (base_name(find_files(settings)[2]) + ".bak")));
}

}  // namespace
}  // namespace dorvanel

int main(int argc, char** argv) {
  // An existing choice in the environment is kept. It must be set before QApplication is
  // constructed, which loads the platform plugin.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings go to a folder of the tests' own, never the user's.
  const QString settings =
      QDir::temp().filePath(QStringLiteral("dorvanel_window_settings_%1").arg(QCoreApplication::applicationPid()));
  // Comes before any QSettings object is made, since the path does not affect existing ones. The
  // process id in the folder name keeps test programs running at the same time apart.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The result is kept while the settings folder is removed, so that failed tests still give a
  // failing exit code.
  const int status = RUN_ALL_TESTS();
  QDir(settings).removeRecursively();
  return status;
}
