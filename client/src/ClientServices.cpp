/*
 * Shared services for the client's windows: exporting views, arranging columns, status bars and
 * buttons, starting the database utility, and passing messages between windows. ExportView picks a
 * writer by file format; its CSV path narrows what is read, writes through a part file and puts
 * the cursor back. The message functions take their targets from the window registry, hold them in
 * guarded pointers and deliver one by one, since a handler may destroy a later target. Opening
 * requests and lookups is left to ClientHost(). Several helpers undo temporary state in
 * destructors, so the order of declarations matters.
 */
#include "client/ClientServices.h"

#include "data/DBIutils.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "client/ClientHost.h"
#include "client/StandardMenus.h"
#include "controls/Buttons.h"
#include "controls/Calendar.h"
#include "controls/CountPanel.h"
#include "controls/Dialogs.h"
#include "controls/FilterGrid.h"
#include "controls/FormGlobals.h"
#include "controls/SmallControls.h"
#include "controls/StatusBars.h"
#include "controls/VeskForm.h"
#include "data/Bookkeeping.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/KestroDBNames.h"
#include "data/StringList.h"
#include "platform/RegistryIni.h"
#include "platform/WholeFile.h"
#include "data/Globals.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskLookupCache.h"
#include "data/VeskPerm.h"
#include "data/VeskSQL.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"
#include "engine/Table.h"
#include "engine/Types.h"

// When set, this path is used as it stands; when empty, DatabaseUtilityPath looks beside the
// running application.
std::string DatabaseUtilityProgram;
// Writes the detail formats for ExportView, which passes the view, the format index, the file name
// and the view's title. It must be set before formats 3 to 5 are chosen.
std::function<void(TFilterTable&, int, const std::string&, const std::string&)> SaveDetailDocument;

namespace {

bool SameText(const std::string& a, const std::string& b) {
  // Comparing as QString folds case for letters outside ASCII too, which a byte by byte comparison
  // of UTF-8 text would miss.
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Appends a text in double quotes, its own quotes doubled.
void AppendQuotedCSV(std::string& line, const std::string& text) {
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

// Appends the CSV value of a displayable field; nothing for other types. A
// blank value (null or empty text) writes nothing whatever the field's type,
// so that a blank text, date, time or number all leave the same empty column.
void AppendCSVValue(std::string& line, const TField& field) {
  const TFieldType type = field.DataType();
  if (!IsDisplayableType(type) || field.IsNull()) return;
  const std::string text = field.AsString();
  if (text.empty()) return;
  switch (type) {
    case ftString:
    case ftTime:
    case ftDateTime:
      AppendQuotedCSV(line, text);
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    // Numbers, booleans and plain dates go out without quotes, while text, times and date-times
    // are quoted above.
    case ftDate:
    case ftAutoInc:
      line += text;
      break;
    default:
      break;
  }
}

// While a list is written out, each row reads only the stored fields that
// are written (and the target date a shown target shows). When a written,
// sorted or filtered field is calculated, the calculations need their
// sources and whole rows are read, as the list reads them: empty then.
std::string WrittenFields(TFilterTable& table, const std::vector<TField*>& written) {
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields(i);
    const std::string& name = field.FieldName();
    // A hidden calculated field still counts when the table is sorted or filtered by it, because
    // its value then decides which rows appear and in what order.
    if (field.Calculated() && (field.Visible() || table.FieldIsSorted(name) || table.FieldHasFilter(name))) return {};
  }
  std::string names;
  auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ";") + name; };
  for (const TField* field : written)
    if (!field->Calculated()) add(field->FieldName());
  if (const TField* target = table.FindField(fldTarget); target && target->Visible() && table.FindField(fldTargetDate))
    add(fldTargetDate);
  return names;
}

// Puts a table back on the record it was on; other datasets go back by
// their record number when they know it.
class TCursorKeeper {
 public:
  explicit TCursorKeeper(TDataSet& dataSet) : FDataSet(dataSet) {
    // The filter table comes first so that it is restored through its own bookmark record. An
    // empty TTable has no record to mark and falls through to the record number.
    if (auto* filtered = dynamic_cast<TFilterTable*>(&dataSet)) {
      FFiltered = filtered;
      FFilterMark = filtered->GetBookmarkRec();
    } else if (auto* table = dynamic_cast<TTable*>(&dataSet); table && !dataSet.IsEmpty()) {
      FTable = table;
      FMark = table->GetBookmark();
    } else {
      FRecNo = dataSet.RecNo();
    }
  }
  ~TCursorKeeper() {
    try {
      // The dataset may have been closed in the meantime, and a closed one has no cursor to move.
      if (!FDataSet.Active()) return;
      if (FFiltered) {
        FFiltered->GotoBookmarkRec(FFilterMark);
      } else if (FTable) {
        if (FTable->BookmarkValid(FMark)) FTable->GotoBookmark(FMark);
      } else if (FRecNo > 0) {
        FDataSet.First();
        // Record numbers count from 1 and First() already stands on record 1, so going back to
        // record 5 takes a move of 4. A number of 0 or less means no known position, and the
        // cursor stays put.
        FDataSet.MoveBy(FRecNo - 1);
      }
    } catch (...) {
      // the record may be gone; the dataset stays where the export left it
    }
  }
  // A copy would restore the cursor a second time, when the first copy dies.
  TCursorKeeper(const TCursorKeeper&) = delete;
  TCursorKeeper& operator=(const TCursorKeeper&) = delete;

 private:
  TDataSet& FDataSet;
  TFilterTable* FFiltered = nullptr;
  TFilterBookMarkRec FFilterMark{};
  TTable* FTable = nullptr;
  TBookmark FMark{};
  int FRecNo = -1;
};

}   // namespace

int AskSaveChanges(bool changed, const std::string& kind, const std::string& fileName, bool quote) {
  // An unchanged document asks nothing and returns 0, so callers must tell 0 apart from the
  // answers of the message box.
  if (!changed) return 0;
  std::string text;
  if (!fileName.empty()) {
    // Only the last part of the path is shown: "/data/week.txt" with quote set reads "the changes
    // you made to 'week.txt'?".
    std::string name = QFileInfo(QString::fromStdString(fileName)).fileName().toStdString();
    std::string q = quote ? "'" : "";
    text = "Do you want to save the changes you made to " + q + name + q + "?";
  } else {
    text = "Do you want to save the changes to the " + kind + "?";
  }
  return ShowMsgBox("Save " + kind, text, mtConfirmation, 0, mbYes | mbNo | mbCancel);
}

std::string RequestCaption(long long id) { return id == 0 ? "New Work Request" : "Work Request " + std::to_string(id); }

std::string RequestCaption(const std::string& id) {
  // Both an empty id and "0" mean a request not yet saved, matching the numeric overload; "42"
  // gives "Work Request 42".
  return id.empty() || id == "0" ? "New Work Request" : "Work Request " + id;
}

std::string DatabaseUtilityPath() {
  if (!DatabaseUtilityProgram.empty()) return DatabaseUtilityProgram;
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestroadm")).toStdString();
}

std::vector<std::string> DatabaseUtilityArguments(int page, const std::string& extra) {
  // Each switch and value is an element of its own, so folders with spaces need no quoting. Page 2
  // without an extra ends in "/T", "2"; a non-empty extra follows as one last argument.
  std::vector<std::string> arguments{"/P", ServerDir, "/F", SystemIniFile, "/T", std::to_string(page)};
  if (!extra.empty()) arguments.push_back(extra);
  return arguments;
}

bool StartDatabaseUtility(int page, const std::string& extra) {
  const std::string program = DatabaseUtilityPath();
  QStringList arguments;
  for (auto& argument : DatabaseUtilityArguments(page, extra)) arguments << QString::fromStdString(argument);
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  process.setArguments(arguments);
  process.setWorkingDirectory(QString::fromStdString(ServerDir));
  // The utility runs detached and lives on after this process object is gone; true means only that
  // it was started, not that it finished its work.
  if (process.startDetached()) return true;
  std::string reason = process.errorString().toStdString();
  // The system's reason is replaced when a plainer cause is found. The folder is checked first,
  // because it is the working directory and its absence stops the start even when the program
  // exists. A program name without a full path is not tested, since the system may find it on the
  // search path.
  if (!QFileInfo(QString::fromStdString(ServerDir)).isDir())
    reason = "The server folder cannot be found: " + ServerDir;
  else if (!QFileInfo::exists(QString::fromStdString(program)) &&
           QFileInfo(QString::fromStdString(program)).isAbsolute())
    reason = "The program cannot be found.";
  WriteTrace("Database Utility", "Cannot start " + program + ": " + reason);
  ShowMsgBox("Database Utility", "Cannot start the Database Utility.\r\r" + program + "\r" + reason, mtError, 0, mbOK);
  return false;
}

// ---- exporting views ----

std::function<void(TProgressForm& progress)> ExportProgressHook;

bool ExportCSV(TDataSet& dataSet, const std::string& fileName) {
  THourglass hourglass;
  // Declared before the other guards, so it is destroyed after them: the narrowed read has ended
  // by the time the cursor goes back to its record.
  TCursorKeeper keeper(dataSet);
  dataSet.DisableControls();
  struct TEnable {
    TDataSet& DataSet;
    ~TEnable() { DataSet.EnableControls(); }
  } enable{dataSet};
  // Written under a hidden name beside the file, which takes its name only
  // when every row is on the disk. The first write that fails (a full disk)
  // stops the save there, with the file's name and the system's reason: the
  // hidden file goes, nothing takes the name.
  TPartFile part(fileName);
  auto* view = dynamic_cast<TFilterTable*>(&dataSet);
  // Sets the progress range and the number shown to the user. The loop below runs to Eof and does
  // not rely on this count.
  const int rows = view ? view->RecNum() : dataSet.RecordCount();
  bool cancelled = false;
  TProgressForm progress(nullptr);
  // The form receives the address of the flag, which the row loop tests before each row; cancelled
  // must therefore outlive the form, as its earlier declaration ensures.
  progress.StartProgress("Saving...", &cancelled, rows);
  progress.SetText(
      QString("Saving %1 rows to %2").arg(rows).arg(QFileInfo(QString::fromStdString(fileName)).fileName()));
  progress.SetNote("Cancel stops saving; no file is written.");
  // Runs once the progress form is set up and before any row is read; an unset hook is skipped.
  if (ExportProgressHook) ExportProgressHook(progress);
  std::vector<TField*> fields;
  // Only visible fields are written, in the dataset's field order. The list is fixed here, and the
  // header and all rows use it.
  for (int i = 0; i < dataSet.FieldCount(); ++i)
    if (dataSet.Fields(i).Visible()) fields.push_back(&dataSet.Fields(i));
  std::optional<TNarrowRead> narrow;   // nothing calculated is written
  // An empty list of names leaves narrow unset, and whole rows are read. Otherwise the narrowing
  // lasts until the function returns, on cancel and on exceptions as well.
  if (view)
    if (const std::string names = WrittenFields(*view, fields); !names.empty()) narrow.emplace(*view, names, false);
  dataSet.First();
  std::string line;
  // Header and rows share this loop, so their columns line up. The comma depends on the field's
  // type and not on its value: an id 7, a blank date and the text Pump give 7,,"Pump". The line's
  // buffer is reused from row to row.
  auto writeLine = [&](auto&& append) {
    line.clear();
    bool written = false;
    for (TField* field : fields) {
      if (written) line += ',';
      append(*field);
      if (IsDisplayableType(field->DataType())) written = true;
    }
    line += "\r\n";
    part.Write(line);
  };
  // The header carries the display labels, which the user sees, and not the stored field names.
  writeLine([&line](TField& field) {
    if (IsDisplayableType(field.DataType())) AppendQuotedCSV(line, field.DisplayLabel());
  });
  int row = 0;
  for (; !dataSet.Eof() && !cancelled; dataSet.Next()) {
    writeLine([&line](TField& field) { AppendCSVValue(line, field); });
    progress.SetProgress(++row);
  }
  progress.StopProgress();
  // Leaving without Commit discards the part file, so a cancelled export leaves no half-written
  // file under the chosen name.
  if (cancelled) return false;
  part.Commit();
  return true;
}

std::function<void(QWidget* button, int kind)> OpenViewFileHook;

// Format 1 writes nothing here: the result tells the caller to handle the view file itself. Format
// 2 is CSV, the only one that can report a cancel; 3 to 5 go to the detail writer, and any other
// index throws.
TExportResult ExportView(int filterIndex, const std::string& fileName, TFilterTable& view) {
  switch (filterIndex) {
    case 1:
      return exViewFile;
    case 2:
      return ExportCSV(view, fileName) ? exWritten : exCancelled;
    case 3:
    case 4:
    case 5:
      // Tested before the call so that the error names the file; calling an empty std::function
      // would throw a bare bad_function_call.
      if (!SaveDetailDocument) throw std::runtime_error("The detail view is not available to write " + fileName);
      SaveDetailDocument(view, filterIndex, fileName, GetTitle(&view));
      return exWritten;
    default:
      throw std::runtime_error("Unknown file format");
  }
}

// ---- columns ----

void SaveColumnWidths(TRegistryIni& registry, TDataSet& table, const std::string& section) {
  // Clearing the section first removes the widths of columns that have since been hidden;
  // otherwise old entries would stay beside the new ones.
  registry.EraseSection(section);
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    if (field.Visible()) registry.WriteInteger(section, field.FieldName(), field.DisplayWidth());
  }
}

void ApplyColumnList(TStringList& list, TDataSet& dataSet, const std::string& firstField) {
  // The defaults are rebuilt from DefaultColumns on each call and handed to SetVisibleFields along
  // with the caller's list.
  TStringList defaults;
  for (auto& name : DefaultColumns) defaults.Add(name);
  SetVisibleFields(list, defaults, dataSet, firstField);
}

// Shows or hides a range of fields and gives the fields outside it the opposite state. With 10
// fields, from 2, to -1 and visible true, fields 2 to 9 are shown and 0 and 1 hidden. If from lies
// beyond to, nothing is inside and each offered field takes the opposite state.
void SetFieldRangeVisible(TDataSet& table, int from, int to, bool visible) {
  table.DisableControls();
  // Turns the controls back on however the function is left, even by an exception.
  struct TEnable {
    TDataSet& DataSet;
    ~TEnable() { DataSet.EnableControls(); }
  } enable{table};
  if (from < 0) from = 0;
  if (to < 0) to = table.FieldCount() - 1;
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& field = table.Fields(i);
    if (!IsDisplayableType(field.DataType())) {
      field.SetVisible(false);
    } else if (!(field.Tag() & tgNotOffered)) {
      bool inside = i >= from && i <= to;
      field.SetVisible(inside ? visible : !visible);
    }
  }
}

bool RunCrosstab(TCrosstab& crosstab) {
  bool built = crosstab.Build();
  // A cancel is the user's own choice and shows no error, yet the result is still false, so
  // callers cannot tell it from a failure by the result alone.
  if (!built && !crosstab.Cancelled()) ShowErrorMessage("Cannot Create Crosstab", crosstab.LastError(), 644);
  return built;
}

bool UsesDueDateFields(TFilterTable& view) {
  // Sorting or filtering by one of these four is enough; merely showing such a column does not
  // count.
  for (const std::string* name : {&fldDueDate, &fldDaysOverdue, &fldDaysLeft, &fldOverdue})
    if (view.FieldIsSorted(*name) || view.FieldHasFilter(*name)) return true;
  return false;
}

bool IsWorkRequestTable(const TDataSet& table) {
  auto* asTable = dynamic_cast<const TTable*>(&table);
  // A dataset that is not a TTable has no table name to compare and is never taken for the work
  // request table.
  return asTable && SameText(asTable->TableName(), tblLog);
}

// ---- small window services ----

void ResetSaveDialog(QWidget& window, TVeskSavedlg& dialog, const QString& kind) {
  dialog.setDirectory(QDir::currentPath());
  // The empty name drops the last chosen file, so the next save starts from the current folder
  // with no name filled in.
  dialog.selectFile(QString());
  window.setWindowTitle(kind + QStringLiteral(" - Untitled"));
  UpdateWindowMenu();
}

void SetupStatusBarHeight(TVeskStatus& bar) {
  bar.SetSimpleMode(false);
  QFont font = bar.font();
  font.setPointSize(8);
  bar.setFont(font);
  int height = QFontMetrics(font).height();
  // The bar is never lower than 22 pixels: a font height of 15 or 18 gives 22, and 20 gives 24.
  bar.setFixedHeight(height < 18 ? 22 : height + 4);
  bar.SetPanelWidth(bar.GetCountPanel(), 155);
  bar.SetPanelWidth(bar.GetModePanel(), 76);
}

void SetupRecordStatusPanel(TKestroStatusPanel& panel) {
  // One list for every panel, renewed with the current labels.
  static TStringList names;
  // The panels keep a pointer to this list, so it must be static. Assigning into it keeps the
  // address, and panels set up earlier see the new labels as well.
  names = RecordSetNames();
  panel.RecordSets = &names;
  panel.RecordCaption = QStringLiteral(" Record");
  panel.RecordsCaption = QStringLiteral(" Records");
  panel.SelectedCaption = QStringLiteral(" Selected");
  SetupStatusBarHeight(panel);
  panel.ResetPanelWidths();
}

QPixmap PanelImage(const QPixmap& bitmap) {
  QPixmap image(bitmap.size());
  // Filled first so that transparent parts of the bitmap show the button colour instead of
  // undefined pixels.
  image.fill(QApplication::palette().color(QPalette::Button));
  QPainter painter(&image);
  painter.drawPixmap(0, 0, bitmap);
  return image;
}

void OpenLookupWindow(const std::string& tableName, QWidget* button, const std::string& value) {
  THourglass hourglass;
  // Lives until the host call returns. The cast gives null for a missing button or one of another
  // class.
  TButtonDown pressed(qobject_cast<TWin97Button*>(button));
  ClientHost().OpenLookupWindow(tableName, button, value);
}

void OpenWorkRequestLink(TDataSet& linked) {
  if (linked.FieldCount() == 0 || !linked.HasCurrentRecord()) return;
  // The first field of the linked dataset must hold the request's id; its text is what the host
  // receives.
  ClientHost().OpenWorkRequest(nullptr, linked.Fields(0).AsString(), true);
}

void OpenLookupLink(const std::string& tableName, const std::string& value) {
  OpenLookupWindow(tableName, nullptr, value);
}

void SetEditButtons(TDataSet& dataSet, TWin97Button* insertButton, TWin97Button* editButton,
                    TWin97Button* groupButton) {
  const TDataSetState state = dataSet.State();
  if (state == dsEdit || state == dsInsert) {
    TWin97Button* button = state == dsInsert && insertButton ? insertButton : editButton;
    // A button in group 0 belongs to no group, so it joins that of groupButton before going down.
    // With no insert button, the edit button stands for inserting too.
    if (button && groupButton && button->GroupIndex() == 0) button->SetGroupIndex(groupButton->GroupIndex());
    if (button) button->SetDown(true);
  } else if (groupButton) {
    const bool allowAllUp = groupButton->AllowAllUp();
    // Outside editing the group should end with no button down. Pressing one member and releasing
    // it again clears the group, but the release needs all-up to be allowed, so that setting is
    // switched on briefly and then put back.
    groupButton->SetAllowAllUp(true);
    groupButton->SetDown(true);
    groupButton->SetDown(false);
    groupButton->SetAllowAllUp(allowAllUp);
  }
}

void SetCalendarButton(TWin97Button* button) {
  if (!button) return;
  // The handler is stored in the button itself; the guarded pointer avoids a raw reference to it
  // and does nothing once the button is gone.
  QPointer<TWin97Button> guarded = button;
  button->SetOnClick([guarded] {
    if (guarded) ShowCalendarFor(guarded);
  });
  SetControlHint(button, QStringLiteral("Show calender"));
}

void CloseViewWindows() {
  for (TWindowKind kind : {TWindowKind::Rules, TWindowKind::Lookup})
    for (QWidget* window : ClientWindows(kind))
      if (window->isVisible()) window->close();
  for (TWindowKind kind : {TWindowKind::Crosstab, TWindowKind::List, TWindowKind::Report, TWindowKind::Chart}) {
    // Freeing a window may close others: take the list again after each one.
    for (QWidget* window = ClientWindow(kind); window; window = ClientWindow(kind)) {
      // Unregistered before it is deleted, so that nothing running during its destruction finds it
      // in the registry and the loop moves on to the next window.
      UnregisterClientWindow(window);
      delete window;
    }
  }
}

void ToggleGridOption(QAction* item, TFilterDBGrid& grid, int option) {
  // An option is a bit position from 0 to 7: option 3 gives 1u << 3, which is 8. Other numbers
  // give 0 and leave the grid's options as they are.
  const unsigned bit = option >= 0 && option <= 7 ? 1u << option : 0u;
  const bool has = bit != 0 && (grid.Options() & bit);
  if (has) {
    grid.SetOptions(grid.Options() & ~bit);
  } else if (bit != 0) {
    grid.SetOptions(grid.Options() | bit);
  }
  if (item) {
    item->setCheckable(true);
    item->setChecked(!has);
  }
}

void SendFormMessage(QWidget* window, int message, int code, long long param) {
  if (!window) return;
  TFormMessageEvent event(message, code, param);
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
  // The handler has finished when this returns.
  QCoreApplication::sendEvent(window, &event);
}

void BroadcastViewMessage(QWidget* sender, int message, int code, long long param) {
  // Collect first: a handler may open or close windows.
  std::vector<QPointer<QWidget>> targets;
  if (auto* main = ClientWindow(TWindowKind::Main); main && main != sender) targets.emplace_back(main);
  for (auto* window : ClientWindows(TWindowKind::List))
    if (window != sender) targets.emplace_back(window);
  // Code 13 concerns the change information windows as well; the other codes stop at the main and
  // list windows.
  if (code == 13)
    for (auto* window : ClientWindows(TWindowKind::ChangeInfo))
      if (window != sender) targets.emplace_back(window);
  for (auto& target : targets)
    if (target) SendFormMessage(target, message, code, param);
}

void NotifyTableWindows(TDataSet& table, int code, QWidget* owner) {
  bool workRequests = IsWorkRequestTable(table);
  std::vector<QPointer<QWidget>> targets;
  auto add = [&](TWindowKind kind) {
    for (auto* window : ClientWindows(kind))
      if (window != owner) targets.emplace_back(window);
  };
  // A change in the work request table reaches the windows that show requests; other tables matter
  // to lookups and reports only. Kinds that go through add leave out the owner.
  if (workRequests) {
    if (auto* work = ClientWindow(TWindowKind::WorkRequest)) targets.emplace_back(work);
    add(TWindowKind::Main);
    add(TWindowKind::Report);
    add(TWindowKind::List);
    add(TWindowKind::Chart);
  } else {
    add(TWindowKind::Lookup);
    add(TWindowKind::Report);
  }
  for (auto& target : targets)
    if (target) SendFormMessage(target, WM_USER, code);
}

void EnableMaintenanceCommands(QWidget* window, bool allowed) {
  if (!window) return;
  auto* permission = ClientHost().Permission();
  // A missing permission object counts as no rights, so all four commands are then disabled. The
  // utility and backup commands need a level above 0, the other two the right to edit rules.
  bool admin = allowed && permission && permission->Level() > 0;
  bool rules = allowed && permission && permission->HasRight(vrEditRules);
  auto enable = [window](const char* name, bool on) {
    // Actions are found by object name, so renaming one in a window silently detaches it from this
    // check; windows that lack one are simply passed over.
    if (auto* item = window->findChild<QAction*>(QString::fromLatin1(name))) item->setEnabled(on);
  };
  enable("DBUtility1", admin);
  enable("BackupRem1", admin);
  enable("CustomizeWorkRequest1", rules);
  enable("ChangeAttachementPaths1", rules);
}
