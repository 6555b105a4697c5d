#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs.hpp"
#include "app/preview_dialog.hpp"
#include "app/queued_batch_events.hpp"
#include "inspect/file_search.hpp"
#include "resize/batch_run.hpp"
#include "resize/resize_job.hpp"

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace dorvanel {

// The one window: the settings, the commands and the operation log. The
// settings live in their controls; the work is the engine's, and a batch
// runs on one worker thread whose events come back through a queue. Every
// control has an object name (its field's name without the underscore:
// "dir_entry", "start_button", ...).
class WordImageResizer : public QWidget {
  Q_OBJECT

 public:
  // Dialogs default to the real ones. The folder starts as `start_folder`,
  // else as the folder saved when the window last closed, else as the
  // working directory; every other setting as it was saved.
  explicit WordImageResizer(std::unique_ptr<Dialogs> dialogs = nullptr,
                            const std::optional<QString>& start_folder = std::nullopt);
  ~WordImageResizer() override;

  // Commands, one per button.
  void browse_directory();
  void start_process();
  void stop_process();
  void detect_images();
  void test_single_file();
  void clear_log();
  // Puts the documents' backups back, on the worker like a run.
  void restore_backups();
  // Plans the run on the worker and shows, as it comes, what it would do
  // to each picture; its 开始调整 writes exactly that.
  void preview();
  // Makes `folder` the directory, as 浏览... does.
  void set_directory(const QString& folder);
  // Removes the backups this program made, after a choice and a question
  // that names the folder and the counts.
  void remove_backup_files();
  // The log as UTF-8 text in a file the user picks, or on the clipboard.
  void save_log();
  void copy_log();
  void about();
  // Keeps the settings and the window's place for the next start.
  void save_settings() const;

  // Appends "[HH:MM:SS] message" and a line feed to the log view, following
  // the end only while the reader is at the end, and echoes the entry,
  // trimmed, to standard output. Entries from a run's events are appended
  // in batches.
  void log(const std::string& message);

  // Settings as their controls show them.
  SearchSettings search_settings() const;
  // The unit as the drop-down shows it: "cm" until the user picks an entry.
  std::string img_unit() const;

  double progress_var() const { return progress_; }
  bool processing() const { return processing_; }
  bool stop_requested() const { return user_stop_.stop_requested(); }

  // Waits for the worker to end its run, then applies every event it sent.
  void wait_for_worker();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A folder dropped on the window, or a document (meaning its folder),
  // becomes the directory.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Where the worker sends its events: the queue to the UI thread. Tests
  // wrap it to act at a chosen moment of a run.
  virtual BatchEvents& batch_events() { return *events_; }
  // Requested when the window closes during a run.
  std::stop_token abandon_token() const { return worker_.get_stop_token(); }

 private:
  void setup_ui();
  void on_closing(QCloseEvent* event);
  void apply(const BatchEvent& event);
  void set_running(bool running);
  void set_progress(double percent);
  void set_status(const QString& text);
  // The status of the last document of a batch of events, once the batch
  // is applied.
  void show_pending_status();
  void flush_log();
  void load_settings(const std::optional<QString>& start_folder);
  void log_lines(const std::vector<std::string>& lines);
  // Finds the documents, or tells the user there are none.
  std::vector<std::filesystem::path> documents_or_notice(const SearchSettings& search);
  ResizeRequest resize_request() const;
  // The checked request, or nothing after the warning.
  std::optional<ResizeJob> checked_job();
  // Asks, then runs the job over the documents; with `planned`, writes
  // those plans where they still hold.
  void run_job(const ResizeJob& job, std::vector<std::filesystem::path> documents,
               std::shared_ptr<const PlannedDocuments> planned, const BatchTotals* previewed);
  void start_from_preview();
  // The rule controls follow 所有图片 and the size mode.
  void update_rule_controls();
  // Starts `work` on the worker thread, with the run's stops; the buttons
  // show a run until its RunFinished arrives.
  void run_on_worker(std::function<void(BatchEvents&, const RunStops&)> work);
  using LineSink = std::function<void(std::vector<std::string>)>;
  void inspect_on_worker(std::function<void(const LineSink&)> work);
  void stop_worker();

  std::unique_ptr<Dialogs> dialogs_;
  LiveOptions live_options_;
  std::unique_ptr<QueuedBatchEvents> events_;
  std::stop_source user_stop_;
  // From the start of a run until the worker has sent its last event.
  std::atomic<bool> processing_{false};
  double progress_ = 0;

  QLineEdit* dir_entry_ = nullptr;
  QPushButton* browse_button_ = nullptr;
  QLineEdit* width_entry_ = nullptr;
  QLineEdit* height_entry_ = nullptr;
  QComboBox* unit_combo_ = nullptr;
  QCheckBox* keep_aspect_check_ = nullptr;
  QLineEdit* types_entry_ = nullptr;
  QCheckBox* subdirs_check_ = nullptr;
  QCheckBox* force_check_ = nullptr;
  QCheckBox* debug_check_ = nullptr;
  QCheckBox* all_pictures_check_ = nullptr;
  QComboBox* size_mode_combo_ = nullptr;
  QLineEdit* scale_entry_ = nullptr;
  QCheckBox* shrink_only_check_ = nullptr;
  QCheckBox* min_size_check_ = nullptr;
  QLineEdit* min_size_entry_ = nullptr;
  QLabel* min_size_unit_label_ = nullptr;
  QCheckBox* headers_footers_check_ = nullptr;
  QPushButton* preview_button_ = nullptr;
  // The preview shown, while it is; its job and documents, for 开始调整.
  QPointer<PreviewDialog> preview_;
  std::optional<ResizeJob> previewed_job_;
  std::vector<std::filesystem::path> previewed_documents_;
  bool running_ = false;
  QPushButton* restore_button_ = nullptr;
  QPushButton* remove_backups_button_ = nullptr;
  QAction* save_log_action_ = nullptr;
  QAction* remove_backups_action_ = nullptr;
  // Log entries not shown yet (and their echo), while a batch of events is
  // applied.
  QString pending_log_;
  std::string pending_echo_;
  bool batching_ = false;
  std::optional<std::string> pending_status_;
  QTimer log_flush_timer_;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* detect_button_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QLabel* status_label_ = nullptr;
  QPlainTextEdit* log_text_ = nullptr;

  // Last: stopped and joined first when the window goes.
  std::jthread worker_;
};

}  // namespace dorvanel
