// "Change Attachment Paths": re-points the linked attachments of every work
// request (LogAtt rows with _Type 0, whose _Name is the file's full path)
// from one folder to another after the files moved.
//
// Paths follow Linux rules: a folder prefix matches a link only letter for
// letter (case counts) and only as whole folders ("/srv/att" never matches
// "/srv/attic/x"); a rewritten link is the new folder followed by the rest of
// the old link exactly as it was; nothing is re-cased. Both folders must be
// full paths; any folder every user reaches counts as shared, and the dialog
// only tells whether the new one lies on a network file system.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TTable;

// True when the name, blanks and tabs trimmed, begins with the folder
// prefix (trimmed, a "/" appended when it lacks one), case-sensitive. An
// empty prefix matches nothing.
bool IsUnderPath(const std::string& name, const std::string& prefix);
// The name with the old prefix replaced by the new one (each given a final
// "/"); the rest keeps its letters. The name unchanged when it is not under
// the old prefix.
std::string ChangePathPrefix(const std::string& name, const std::string& oldPrefix, const std::string& newPrefix);

class TChangeAttachPathForm : public QDialog {
  Q_OBJECT
 public:
  explicit TChangeAttachPathForm(QWidget* parent = nullptr);
  ~TChangeAttachPathForm() override;

  QLineEdit* CurLinkPath() const { return FCurLinkPath; }
  QLineEdit* NewLinkPath() const { return FNewLinkPath; }
  int LinksFound() const { return FFound; }
  int LinksChanged() const { return FChanged; }
  int LinksSkipped() const { return FSkipped; }
  // The edit Browse writes into: the last edit entered.
  QLineEdit* BrowseTarget() const;

  // The trimmed path must be a full path ("Invalid Directory") of an
  // existing folder ("Cannot Find Directory"); on an error the edit takes
  // the focus and the result is false.
  bool ValidateNetworkDirectory(const std::string& path, QLineEdit* edit);
  // The edit's text trimmed and ending in "/" (an empty text stays empty).
  static void AppendSlashToEdit(QLineEdit* edit);
  // IsUnderPath with the current path's text.
  bool IsUnderCurrentPath(const std::string& name) const;

  // Counts the links under the current path (every count starts at 0).
  void FindLinks();
  // Rewrites every link under the current path whose file exists under the
  // new path; the others are counted as skipped. Both counts start at 0 with
  // each run. An invalid new path stops it before any row is touched.
  void ChangeLinks();
  // The folder choice through the dialog service, into the browse target.
  void Browse();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PathsChange();
  bool CheckCurrentPath();
  bool OpenAttachTable();
  void ShowCounts();
  static void ShowCount(QLabel* label, int count);

  QLineEdit* FCurLinkPath = nullptr;
  QLineEdit* FNewLinkPath = nullptr;
  QLabel* FMatchingPaths = nullptr;
  QLabel* FLinksChanged = nullptr;
  QLabel* FLinksSkipped = nullptr;
  QLabel* FPathInfo = nullptr;
  QPushButton* FBrowseButton = nullptr;
  QPushButton* FFindLinksButton = nullptr;
  QPushButton* FChangeLinksButton = nullptr;
  QPointer<QLineEdit> FTarget;
  std::unique_ptr<TTable> FAttachTable;
  int FFound = 0;
  int FChanged = 0;
  int FSkipped = 0;
};

// Shows "Change Attachment Paths" modally.
void ShowChangeAttachPaths();
