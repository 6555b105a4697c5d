#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <thread>

#include "app/dialogs.hpp"
#include "app/queued_batch_events.hpp"
#include "base/live_options.hpp"
#include "base/log.hpp"
#include "inspect/file_search.hpp"
#include "resize/batch_run.hpp"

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
// runs on one worker thread whose events come back through a queue.
class WordImageResizer : public QWidget {
  Q_OBJECT

 public:
  // Dialogs default to the real ones.
  explicit WordImageResizer(std::unique_ptr<Dialogs> dialogs = nullptr);
  ~WordImageResizer() override;

  // Commands, one per button.
  void browse_directory();
  void start_process();
  void stop_process();
  void detect_images();
  void test_single_file();
  void clear_log();

  // Appends "[HH:MM:SS] message" and a line feed to the log view, scrolls to
  // the end, and echoes the entry, trimmed, to standard output.
  void log(const std::string& message);

  // Settings as their controls show them.
  SearchSettings search_settings() const;
  std::string img_unit() const;

  double progress_var() const { return progress_; }
  bool processing() const { return flags_.processing; }
  bool stop_requested() const { return flags_.stop_requested; }

  // Waits for the worker to end its run, then applies every event it sent.
  void wait_for_worker();

  // The controls.
  QLineEdit* dir_entry = nullptr;
  QPushButton* browse_button = nullptr;
  QLineEdit* width_entry = nullptr;
  QLineEdit* height_entry = nullptr;
  QComboBox* unit_combo = nullptr;
  QCheckBox* keep_aspect_check = nullptr;
  QLineEdit* types_entry = nullptr;
  QCheckBox* subdirs_check = nullptr;
  QCheckBox* force_check = nullptr;
  QCheckBox* debug_check = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* detect_button = nullptr;
  QPushButton* test_button = nullptr;
  QPushButton* clear_button = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* status_label = nullptr;
  QPlainTextEdit* log_text = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Where the worker sends its events: the queue to the UI thread. Tests
  // wrap it to act at a chosen moment of a run.
  virtual BatchEvents& batch_events() { return *events_; }
  const RunFlags& run_flags() const { return flags_; }

 private:
  void setup_ui();
  void on_closing(QCloseEvent* event);
  void set_running(bool running);
  void set_progress(double percent);
  // Finds the documents, or tells the user there are none.
  std::vector<std::filesystem::path> documents_or_notice();
  Log log_function();
  void join_worker();

  std::unique_ptr<Dialogs> dialogs_;
  LiveOptions live_options_;
  RunFlags flags_;
  std::unique_ptr<QueuedBatchEvents> events_;
  std::thread worker_;
  double progress_ = 0;
};

}  // namespace dorvanel
