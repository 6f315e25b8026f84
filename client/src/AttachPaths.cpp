/*
 * Rewrites the folder part of linked attachment names in the attachment table after the files have
 * been moved to another folder. The dialog takes the current and the new folder; Find Links only
 * counts the rows below the current one, while Change Links posts a new name for each such row
 * whose file already exists at the new place. Both runs bring the typed paths to slash form, check
 * them, open the same filtered table and walk it once, sharing the three counters and their
 * labels. IsUnderPath and ChangePathPrefix hold the pure text rules, so counting and changing
 * agree on which names match.
 */
#include "client/AttachPaths.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "controls/AppHandlers.h"
#include "controls/ModalDialogs.h"
#include "data/DBIutils.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskPerm.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "platform/DialogService.h"

namespace {

// Works on a copy because AppendSlash changes its argument in place.
std::string WithSlash(const std::string& path) {
  std::string text = path;
  AppendSlash(text);
  return text;
}

std::string EditText(const QLineEdit* edit) { return edit->text().toStdString(); }

}   // namespace

// The comparison runs against the prefix with its slash, so a folder that merely starts with the
// same letters does not match: with prefix "/srv/att", the name "/srv/att/a.txt" is under it but
// "/srv/attic/a.txt" is not. The name must be longer than the slashed prefix, so the folder itself
// does not count. Letter case matters, and a prefix that gives empty text matches nothing.
bool IsUnderPath(const std::string& name, const std::string& prefix) {
  std::string folder = WithSlash(prefix);
  if (folder.empty()) return false;
  std::string trimmed = TrimBlanks(name);
  return trimmed.size() > folder.size() && trimmed.compare(0, folder.size(), folder) == 0;
}

// Cuts as many characters as the slashed old prefix has and puts the slashed new one in front,
// keeping any subfolders: "/srv/a/x/y.doc" from "/srv/a" to "/mnt/b" becomes "/mnt/b/x/y.doc". A
// name outside the old prefix comes back untouched, blanks included; a moved name loses its outer
// blanks.
std::string ChangePathPrefix(const std::string& name, const std::string& oldPrefix, const std::string& newPrefix) {
  if (!IsUnderPath(name, oldPrefix)) return name;
  return WithSlash(newPrefix) + TrimBlanks(name).substr(WithSlash(oldPrefix).size());
}

// ------------------------------------------------------ TChangeAttachPathForm

TChangeAttachPathForm::TChangeAttachPathForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ChangeAttachPathForm");
  setWindowTitle(tr("Change Attachment Paths"));
  setProperty("helpContext", 875);
  auto* layout = new QVBoxLayout(this);

  auto* curLabel = new QLabel(tr("Current Linked Attachment Path (should be a network directory path)"), this);
  FCurLinkPath = new QLineEdit(this);
  FCurLinkPath->setObjectName("CurLinkPath");
  curLabel->setBuddy(FCurLinkPath);
  auto* newLabel = new QLabel(tr("New Linked Attachment Path (should be a network directory path)"), this);
  FNewLinkPath = new QLineEdit(this);
  FNewLinkPath->setObjectName("NewLinkPath");
  newLabel->setBuddy(FNewLinkPath);
  FBrowseButton = new QPushButton(tr("&Browse"), this);
  FBrowseButton->setObjectName("BrowseBtn");
  // Browse takes no focus: the edit last entered stays its target.
  FBrowseButton->setFocusPolicy(Qt::NoFocus);
  auto* paths = new QGridLayout;
  paths->addWidget(curLabel, 0, 0);
  paths->addWidget(FCurLinkPath, 1, 0);
  paths->addWidget(FBrowseButton, 1, 1);
  paths->addWidget(newLabel, 2, 0);
  paths->addWidget(FNewLinkPath, 3, 0);
  layout->addLayout(paths);
  FPathInfo = new QLabel(this);
  FPathInfo->setObjectName("PathInfo");
  layout->addWidget(FPathInfo);

  auto* lower = new QHBoxLayout;
  auto* statistics = new QGroupBox(tr("Statistics"), this);
  auto* counts = new QGridLayout(statistics);
  // Makes one statistics row, a caption and a right-aligned number starting at 0, and returns the
  // number's label for ShowCount to update.
  auto addCount = [&](int row, const char* caption, const char* name) {
    counts->addWidget(new QLabel(tr(caption), statistics), row, 0);
    auto* label = new QLabel(QStringLiteral("0"), statistics);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counts->addWidget(label, row, 1);
    return label;
  };
  FMatchingPaths = addCount(0, "Links Found:", "MatchingPaths");
  FLinksChanged = addCount(1, "Links Changed:", "LinksChanged");
  FLinksSkipped = addCount(2, "Links Skipped:", "LinksSkipped");
  lower->addWidget(statistics, 1);

  auto* buttons = new QVBoxLayout;
  FFindLinksButton = new QPushButton(tr("&Find Links"), this);
  FFindLinksButton->setObjectName("FindLinksBtn");
  FChangeLinksButton = new QPushButton(tr("Change &Links"), this);
  FChangeLinksButton->setObjectName("ChangeLinksBtn");
  auto* cancel = new QPushButton(tr("&Cancel"), this);
  cancel->setObjectName("CancelBtn");
  auto* help = new QPushButton(tr("&Help"), this);
  help->setObjectName("HelpBtn");
  for (QPushButton* button : {FFindLinksButton, FChangeLinksButton, cancel, help}) {
    // Without auto-default, Enter pressed in a path edit cannot start one of these four, so links
    // are not rewritten by a stray key.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  lower->addLayout(buttons);
  layout->addLayout(lower);

  // The filter watches the controls that can take focus, so eventFilter can keep Browse in step
  // with them. Browse itself is left out, as it takes no focus.
  for (QWidget* control : {static_cast<QWidget*>(FCurLinkPath), static_cast<QWidget*>(FNewLinkPath),
                           static_cast<QWidget*>(FFindLinksButton), static_cast<QWidget*>(FChangeLinksButton),
                           static_cast<QWidget*>(cancel), static_cast<QWidget*>(help)})
    control->installEventFilter(this);
  FTarget = FCurLinkPath;

  connect(FCurLinkPath, &QLineEdit::textChanged, this, &TChangeAttachPathForm::PathsChange);
  connect(FNewLinkPath, &QLineEdit::textChanged, this, &TChangeAttachPathForm::PathsChange);
  connect(FBrowseButton, &QPushButton::clicked, this, &TChangeAttachPathForm::Browse);
  connect(FFindLinksButton, &QPushButton::clicked, this, &TChangeAttachPathForm::FindLinks);
  connect(FChangeLinksButton, &QPushButton::clicked, this, &TChangeAttachPathForm::ChangeLinks);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  BindHelpButton(*help, [] { ClientHost().ShowHelp(875); });

  // The table is only prepared here and opened by each run. The main database may still be null at
  // this point; OpenAttachTable then asks for it again.
  FAttachTable = std::make_unique<TTable>(ClientHost().MainDatabase());
  FAttachTable->SetTableName(tblLogAtt);

  setMinimumSize(565, 305);
  resize(565, 305);
  // Both edits are empty now and no textChanged has fired, so this call gives the buttons their
  // first, disabled state.
  PathsChange();
}

TChangeAttachPathForm::~TChangeAttachPathForm() = default;

QLineEdit* TChangeAttachPathForm::BrowseTarget() const { return FTarget; }

bool TChangeAttachPathForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    // ControlEnter: an edit becomes Browse's target; any other control
    // leaves Browse nothing to fill.
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
      FTarget = edit;
      FBrowseButton->setEnabled(true);
    } else {
      FBrowseButton->setEnabled(false);
    }
  }
  // Focus events are only observed and passed on; swallowing them would break the controls' own
  // focus handling.
  return QDialog::eventFilter(watched, event);
}

// Runs at every change of either edit. Find Links needs only the current path, Change Links needs
// both.
void TChangeAttachPathForm::PathsChange() {
  bool current = !TrimBlanks(EditText(FCurLinkPath)).empty();
  std::string newPath = TrimBlanks(EditText(FNewLinkPath));
  FFindLinksButton->setEnabled(current);
  FChangeLinksButton->setEnabled(current && !newPath.empty());
  // For information only: any full path of a folder is accepted.
  QString info;
  std::error_code error;
  // The tests run from cheap to costly, so the disk is asked only for a full path, and the
  // error_code form keeps a folder that cannot be reached from throwing while the user types.
  if (!newPath.empty() && newPath.front() == '/' && std::filesystem::is_directory(newPath, error))
    info = IsRemotePath(newPath)
               ? tr("The new path lies on a network file system.")
               : tr("The new path lies on a local file system: only users of this computer reach it.");
  FPathInfo->setText(info);
}

// Starts the folder dialog at the target edit's path. A cancelled or empty choice leaves the edit
// as it was; a chosen folder is expanded, given its slash and set, which runs PathsChange through
// textChanged.
void TChangeAttachPathForm::Browse() {
  QLineEdit* target = FTarget;
  if (!target) return;
  std::optional<std::string> folder = DialogService().SelectFolder("Attachment Path", TrimBlanks(EditText(target)));
  if (!folder || folder->empty()) return;
  std::string chosen = ExpandUNCPath(*folder);
  AppendSlash(chosen);
  target->setText(QString::fromStdString(chosen));
}

void TChangeAttachPathForm::AppendSlashToEdit(QLineEdit* edit) {
  std::string text = EditText(edit);
  AppendSlash(text);
  // Setting the text only when it differs spares the edit a needless cursor move.
  if (QString::fromStdString(text) != edit->text()) edit->setText(QString::fromStdString(text));
}

bool TChangeAttachPathForm::IsUnderCurrentPath(const std::string& name) const {
  return IsUnderPath(name, EditText(FCurLinkPath));
}

// Accepts a full path to an existing folder, local or remote. A refusal shows its message and puts
// the focus in the edit, if one is given, so the user can correct the path at once.
bool TChangeAttachPathForm::ValidateNetworkDirectory(const std::string& path, QLineEdit* edit) {
  std::string folder = TrimBlanks(path);
  std::error_code error;
  if (folder.empty() || folder.front() != '/') {
    ShowMsgBox("Invalid Directory", "Invalid Directory: \r\r" + folder + "\r\rChoose a networked file path.\r", mtError,
               0, mbOK);
  } else if (!std::filesystem::is_directory(folder, error)) {
    ShowMsgBox("Cannot Find Directory",
               "Cannot Find Directory: \r\r" + folder + "\r\rMake sure that the path is correct.\r", mtError, 0, mbOK);
  } else {
    return true;
  }
  if (edit) edit->setFocus(Qt::OtherFocusReason);
  return false;
}

// The current folder names the stored links, which may be gone from the
// disk: only its form is checked.
bool TChangeAttachPathForm::CheckCurrentPath() {
  std::string folder = TrimBlanks(EditText(FCurLinkPath));
  if (!folder.empty() && folder.front() == '/') return true;
  ShowMsgBox("Invalid Directory", "Invalid Directory: \r\r" + folder + "\r\rChoose a networked file path.\r", mtError,
             0, mbOK);
  FCurLinkPath->setFocus(Qt::OtherFocusReason);
  return false;
}

// Closes a table still open from an earlier run, then sets filter and field list before opening.
// False means that the user has already seen a message, so callers just return.
bool TChangeAttachPathForm::OpenAttachTable() {
  if (FAttachTable->Active()) FAttachTable->Close();
  try {
    if (!FAttachTable->Database()) FAttachTable->SetDatabase(ClientHost().MainDatabase());
    // Linked files only; the stored files' contents are never read.
    FAttachTable->SetFilterSQL(QuoteIdent(fldType) + " = ?", {TValue(0)});
    FAttachTable->SetReadFields(fldLogAttID + ";" + fldAttachID + ";" + fldName + ";" + fldType);
    return OpenTable(*FAttachTable);
  } catch (const EDBEngineError&) {
    return false;   // OpenTable has shown it
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Open AttachTable", error.what(), mtError, 0, mbOK);
    return false;
  }
}

void TChangeAttachPathForm::ShowCount(QLabel* label, int count) {
  QString text = QString::number(count);
  // Called for all three labels after every matching row, though usually only one number has
  // moved; the others are left alone.
  if (label->text() != text) label->setText(text);
}

void TChangeAttachPathForm::ShowCounts() {
  ShowCount(FMatchingPaths, FFound);
  ShowCount(FLinksChanged, FChanged);
  ShowCount(FLinksSkipped, FSkipped);
}

void TChangeAttachPathForm::FindLinks() {
  // A new search also clears the results of the last change run, which belonged to the earlier
  // count.
  FFound = FChanged = FSkipped = 0;
  ShowCounts();
  AppendSlashToEdit(FCurLinkPath);
  if (!CheckCurrentPath() || !OpenAttachTable()) return;
  TTable& table = *FAttachTable;
  TField& name = table.FieldByName(fldName);
  for (table.First(); !table.Eof(); table.Next()) {
    if (!IsUnderCurrentPath(name.AsString())) continue;
    ++FFound;
    ShowCounts();
  }
  table.Close();
}

void TChangeAttachPathForm::ChangeLinks() {
  // The found count stays, so the user can compare it with the changed and skipped links.
  FChanged = FSkipped = 0;
  ShowCounts();
  AppendSlashToEdit(FCurLinkPath);
  AppendSlashToEdit(FNewLinkPath);
  TVeskPermission* permission = ClientHost().Permission();
  // The right is checked before the paths and the table; without a permission object the change is
  // refused as well.
  if (!permission || !permission->HasRight(vrEditRules)) {
    ShowMsgBox("Cannot Change Links", "You have no right to change the attachment paths.", mtError, 0, mbOK);
    return;
  }
  if (!CheckCurrentPath() || !ValidateNetworkDirectory(EditText(FNewLinkPath), FNewLinkPath)) return;
  if (!OpenAttachTable()) return;

  // The slashed prefixes are taken once, after the checks, and serve the whole scan.
  const std::string current = WithSlash(EditText(FCurLinkPath));
  const std::string target = WithSlash(EditText(FNewLinkPath));
  TTable& table = *FAttachTable;
  TField& name = table.FieldByName(fldName);
  int failed = 0;
  std::string firstError;
  // Each matching row raises exactly one of the two counters. Rows are posted one by one, so those
  // already changed stay changed if a later one fails. Only the name is written, and the filter
  // tests the type, so a changed row still passes it.
  for (table.First(); !table.Eof(); table.Next()) {
    const std::string stored = name.AsString();
    if (!IsUnderPath(stored, current)) continue;
    const std::string changed = ChangePathPrefix(stored, current, target);
    std::error_code error;
    // A link is moved only when its file is already at the new place, so the files must be copied
    // there before the run; otherwise the row keeps its old name and counts as skipped.
    if (!std::filesystem::exists(changed, error)) {
      ++FSkipped;
    } else if (changed == stored) {
      // With equal old and new folders the name is already right: it counts as changed, but
      // nothing is posted.
      ++FChanged;
    } else {
      try {
        table.Edit();
        name.SetAsString(changed);
        table.Post();
        ++FChanged;
      } catch (const std::exception& e) {
        // A name too long for the field, or a row another user changed:
        // the link stays as it was.
        if (table.State() != dsBrowse) table.Cancel();
        ++FSkipped;
        // Only the first error is kept for the closing message, so a long run does not stop at a
        // box for each row; the trace gets them all.
        if (failed++ == 0) firstError = e.what();
        WriteTrace("Change Attachment Path", stored + ": " + e.what());
      }
    }
    ShowCounts();
  }
  table.Close();
  // Counts refused writes only, not missing files. With 10 matching links, 3 files missing and 2
  // posts refused, the labels show 5 changed and 5 skipped, and the message speaks of 2.
  if (failed > 0)
    ShowMsgBox("Cannot Change Links",
               std::to_string(failed) + " link(s) could not be changed and were skipped:\r\r" + firstError, mtError, 0,
               mbOK);
}

void ShowChangeAttachPaths() {
  TChangeAttachPathForm form;
  ExecModal(form);
}
