#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// The file operations whose safety depends on the platform, for a program
// that often runs with more rights than the owner of the folder it works
// in. Every file of a document is reached through its open folder, never
// through a link; only regular files are opened, and no open blocks; owner,
// permissions and extended attributes are set on open descriptors; files
// are flushed and renamed atomically. One POSIX and one Windows
// implementation of the system calls (file_system_posix.cpp,
// file_system_windows.cpp), and what both do alike written once
// (file_system.cpp). Failures throw EngineError.
namespace dorvanel {

// What tells one state of a file from another: the file itself, its size
// and its modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
  bool same_file(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

// A file this program opened, closed when it goes.
struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// An open folder. The files of a document are reached through it, so that
// a folder swapped for a link during a run cannot lead the run elsewhere.
// Copies share the open folder, which is closed when the last one goes.
class Folder {
 public:
  // The folder a user chose, following links in its own path.
  explicit Folder(const std::filesystem::path& path);
  // The folders of `relative` below `root`, one at a time, none through a
  // link.
  Folder(const Folder& root, const std::filesystem::path& relative);

  const std::filesystem::path& path() const;
  std::intptr_t handle() const;
  // Flushes the folder's entries (renames, new files) to disk.
  void flush() const;
  // A batch puts off the flush after each replacement: the next backup's
  // flush in the folder commits it along with that backup, and the batch
  // flushes what is left before it reports the folder's last document.
  // Nothing depends on it but when the replacement is on disk: a crash
  // before leaves the document old, with its backup. Unflushed
  // replacements are flushed at the latest when the folder is closed.
  void defer_flushes_after_replacing() const;
  void flush_after_replacing() const;
  bool has_unflushed() const;
  void flush_if_unflushed() const;
  // Backups linked ahead of their documents' turns (stage_backup) are
  // flushed together, by the first turn that needs one of them on disk.
  // Each is counted (the count it makes is its ticket); a flush that
  // started once a backup was counted, and succeeded, put its name on disk.
  std::uint64_t staged_backup() const;
  void flush_staged_backups_through(std::uint64_t ticket) const;
  // Whether a backup here may be a second name of its document: no longer
  // once the file system refused one (FAT, exFAT, some network shares), so
  // that a run asks once per folder.
  bool takes_links() const;
  void refuses_links() const;

 private:
  struct Opened;
  std::shared_ptr<Opened> opened_;
};

// A regular file opened for reading, never through a link and without
// blocking (a FIFO named like a document fails with not_a_regular_file).
OpenFile open_for_reading(const Folder& folder, const std::filesystem::path& name);
OpenFile open_for_reading(const std::filesystem::path& path);

// The identity of an open file.
FileIdentity file_identity(std::FILE* file);

// Where `document` is below `folder`; fails with folder_is_link when it is
// not below it.
std::filesystem::path path_below(const std::filesystem::path& folder, const std::filesystem::path& document);

// The regular file `document`, found under `folder`: the folder is opened
// as named, every folder below it without following a link. With an empty
// `folder`, `document` is opened as named (its last name never followed).
OpenFile open_below(const std::filesystem::path& folder, const std::filesystem::path& document);

// Creates `name` in the folder for writing: exclusively (it must not exist),
// never through a link, readable by its owner only. `identity` receives
// the new file's identity.
OpenFile create_exclusively(const Folder& folder, const std::filesystem::path& name, FileIdentity& identity);

// Removes a file (a link itself, never its target) if it exists; never throws.
void remove_quietly(const Folder& folder, const std::filesystem::path& name) noexcept;
// Removes `name` only while it is still the file `written` describes: a
// file someone put at that name meanwhile is theirs.
void remove_if_written(const Folder& folder, const std::filesystem::path& name, const FileIdentity& written) noexcept;
void remove_quietly(const std::filesystem::path& path) noexcept;

// True when `name` exists in the folder (a link counts; it is not followed).
bool exists_in(const Folder& folder, const std::filesystem::path& name);

// A document opened for a rewrite or a restore: reached through its
// folder, refused when it is a link (document_is_link) or not a regular
// file (not_a_regular_file), and locked, so that two runs (two windows, two
// commands) never work on the same document at once; its temporary files
// belong to whoever holds it. Fails with document_busy when another run
// holds it.
class DocumentFile {
 public:
  DocumentFile(const Folder& folder, std::filesystem::path name);
  ~DocumentFile();
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;

  const Folder& folder() const { return folder_; }
  const std::filesystem::path& name() const { return name_; }
  std::filesystem::path path() const { return folder_.path() / name_; }
  // The document as it was when it was opened.
  const FileIdentity& identity() const { return identity_; }
  // A new reading stream on the locked file itself, from its start.
  OpenFile reopen_for_reading() const;
  // The locked file, open for reading: what is backed up is what was read.
  std::intptr_t handle() const { return handle_; }
  // Closes the locked file just before the document is replaced: Windows
  // refuses to replace a file that is open. Nothing elsewhere.
  void release_before_replacing() const;

 private:
  Folder folder_;  // shared: it stays open while the document is
  std::filesystem::path name_;
  mutable std::intptr_t handle_ = -1;
  FileIdentity identity_;
};

// Removes what a crashed run left at the temporary name `temporary` beside
// the locked document (a link itself, never its target); never throws. A
// second name of the document's own file is left for back_up to take up:
// Windows keeps one name of a file that is held open until it is closed.
void remove_leftover(const DocumentFile& document, const std::filesystem::path& temporary) noexcept;

// What a folder entry is, as its folder's listing tells.
enum class EntryKind { file, link, folder, other };
struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::other;
};

// The entries of an open folder, in the system's order, found without
// following a link or opening an entry; nothing when the folder cannot be
// read.
std::vector<FolderEntry> list_folder(const Folder& folder);

// `path` as the system's file functions take it at any length: itself on
// POSIX systems, the "\\?\" form on Windows, where a plain path stops at
// 260 characters.
std::filesystem::path system_path(const std::filesystem::path& path);

// Fails unless the document may be replaced: its owner-write bit is set
// (whoever runs the program, root included), the process may write it, and
// on Windows it is not marked read-only. The error code is the platform's
// own permission error.
void ensure_replaceable(const DocumentFile& document);

// Fails with document_changed unless the document's name still holds the
// file that was opened, unchanged: a document saved by another program
// meanwhile must not be replaced by the rewrite of its older content.
void ensure_unchanged(const DocumentFile& document);

// Makes `backup` beside the document hold the document as it is. Where
// the file system makes links, the backup is the document's own file under
// a second name: flushed, linked as `temporary` (created exclusively),
// checked to be the locked document, renamed over `backup`, and the folder
// flushed; no byte is copied, and content, times, owner, permissions and
// attributes are the document's because the file is. Elsewhere it is a
// copy: content, times, permission bits, owner and group where the process
// may set them, extended attributes, written under `temporary`, flushed,
// then renamed over `backup`. Either way a backup is never seen partial.
// Before a backup whose bytes differ from the document is replaced, and
// while `original` does not exist, the old backup is renamed to `original`:
// the first original survives every later run. Fails, touching nothing,
// when `backup` or `original` exists but cannot have been made by this
// program (ensure_backups_trusted). On failure `temporary` is removed; when
// `stop` is requested the copy ends there and throws Cancelled.
void back_up(const DocumentFile& document, const std::filesystem::path& backup, const std::filesystem::path& original,
             const std::filesystem::path& temporary, std::stop_token stop = {});

// Makes the backup of a document whose turn is still to come, while it has
// no backup yet (neither `backup` nor `original` exists): a second name
// `backup` of its locked file, whose data is started for the disk, left for
// its turn (finish_staged_backup) to put on disk with the others made
// ahead; returns its ticket (Folder::staged_backup). Nothing where none is
// made (links refused, set-id bits, a backup exists, or not on this
// platform): the document's turn makes it as usual. Until that turn the
// backup is the document itself: a run that ends first removes it
// (remove_if_written with the document's identity).
std::optional<std::uint64_t> stage_backup(const DocumentFile& document, const std::filesystem::path& backup,
                                          const std::filesystem::path& original);

// At the document's turn: true when the backup made by stage_backup (with
// that `ticket`) still stands, once it is on disk (with every backup made
// ahead since the folder's last flush; `on_disk`: a FlushAhead put it there
// already); false when the turn must make the backup itself.
bool finish_staged_backup(const DocumentFile& document, const std::filesystem::path& backup, std::uint64_t ticket,
                          bool on_disk = false);

// When the document's owner, permissions and attributes were copied, and
// whether the written file was flushed after that (by a FlushAhead).
struct ReadyStamp {
  std::int64_t document_changed_ns = 0;
  bool on_disk = false;
};

// A file this run created, kept open from its creation until it takes its
// place: while it is open its number cannot be given to another file, so
// the open file is what tells it from a file put at its name meanwhile.
struct WrittenFile {
  OpenFile file;
  FileIdentity identity;
};

// The flushes a document's turn waits for, made ahead on another thread
// while the turns go on: the package written ahead (once ready, make_ready)
// and, where its backup was linked ahead (stage_backup), the document's
// bytes and the folder's names. It holds handles of its own: the files may
// go meanwhile. Calling it returns true once all of them are on disk, false
// where one failed (the turn flushes again and meets the failure) or where
// the platform leaves them to the turn.
class FlushAhead {
 public:
  // `staged`: the ticket of the backup linked ahead, if one was.
  FlushAhead(const DocumentFile& document, const WrittenFile& package, std::optional<std::uint64_t> staged);
  // Not a yes or no: false would pass for ticket 0, which never flushes.
  FlushAhead(const DocumentFile&, const WrittenFile&, bool) = delete;
  ~FlushAhead();
  FlushAhead(const FlushAhead&) = delete;
  FlushAhead& operator=(const FlushAhead&) = delete;
  bool operator()() const;

 private:
  Folder folder_;
  std::intptr_t document_ = -1;
  std::intptr_t package_ = -1;
  std::optional<std::uint64_t> staged_;
};

// Gives the written file `temporary` the document's owner, group,
// permission bits and extended attributes, on its own descriptor, after
// checking that it is still the file that was written, and starts writing
// it to disk: it is ready to take the document's place.
ReadyStamp make_ready(const DocumentFile& document, const std::filesystem::path& temporary, const WrittenFile& written);

// Renames the ready file `temporary` over the document, once it is on
// disk (flushed here unless `ready` says it is), if the name still holds
// the file that was written, and flushes the
// folder (or marks it unflushed: Folder::defer_flushes_after_replacing).
// When the document's owner, permissions or attributes changed since
// `ready` (a chmod meanwhile), they are copied again first. After a crash
// the document is either the old or the new file. The written file is
// closed by then.
void move_into_place(const DocumentFile& document, const std::filesystem::path& temporary, WrittenFile& written,
                     const ReadyStamp& ready);

// make_ready, then move_into_place.
void put_in_place(const DocumentFile& document, const std::filesystem::path& temporary, WrittenFile& written);

// Fails unless each of the backups that exists beside the document could
// have been made by this program for it: a regular file, not a link, with
// one name (or two, the other being the document itself: a backup made as
// a link whose document was not replaced yet), owned by the document's
// owner (or by the user running the program, where it could not give the
// backup away), and writable by nobody the document does not let write. Anything else may be someone's planted
// file: it is neither put back, nor kept as the first original, nor
// replaced.
// An empty name is no backup.
void ensure_backups_trusted(const DocumentFile& document, const std::filesystem::path& backup,
                            const std::filesystem::path& original);

// Removes the backup `backup` beside the document if there is one and it
// could have been made by this program (ensure_backups_trusted; anything
// else is refused and left); returns whether it removed it.
bool remove_backup(const DocumentFile& document, const std::filesystem::path& backup);

// Puts the content of `backup` (a file beside the document) back in the
// document's place, with the same care: copied under `temporary`, flushed,
// renamed over the document. The document keeps its owner, group,
// permission bits and extended attributes. A backup that cannot have been
// made by this program is refused.
void restore_from(const DocumentFile& document, const std::filesystem::path& backup,
                  const std::filesystem::path& temporary, std::stop_token stop = {});

// Called between writing (or linking) a new file and renaming it into
// place; tests use it to play a folder owner who swaps names at the worst
// moment, or a crash there.
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporary)>;
void set_before_rename_hook(BeforeRenameHook hook);

// Called in each folder flush, after it counted what it commits and before
// the flush itself; tests use it to hold a flush on its way to the disk.
using FolderFlushHook = std::function<void(const std::filesystem::path& folder)>;
void set_folder_flush_hook(FolderFlushHook hook);

// Makes every backup a copy, as on a file system without links: for tests
// and benchmarks of that path. A process started with the environment
// variable DORVANEL_BACKUP_BY_COPY set begins with it on.
void set_backups_by_copy(bool by_copy);
bool backups_by_copy();

}  // namespace dorvanel
