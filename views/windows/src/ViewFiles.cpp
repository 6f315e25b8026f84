// The view-file chooser and opener. A chosen file is told by its extension
// when it is a report (".pkr"), else by what it holds: a chart's keys, a
// crosstab's keys, or a list. The file is only ever read here: a store bound
// to the file reads it whole and nothing writes through it. A file that is
// too large, unreadable, corrupt or that names a table no view may show is
// refused with "Cannot Open File" and the window made for it is freed.
#include "views/CrossTabForm.h"

#include "client/ClientServices.h"
#include "client/MainForm.h"
#include "client/Session.h"
#include "client/StandardMenus.h"
#include "controls/Buttons.h"
#include "controls/Dialogs.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/VeskTrace.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <filesystem>

namespace {

const char* const ListPrefix = "Corrupt ListView File. ";
const char* const CrosstabPrefix = "Corrupt Crosstab File. ";

struct TFileType {
  const char* Filter;
  const char* Extension;
};
const char* const AllViewFilesFilter = "View Files (*.pkl *.pkx *.pkc *.pkr)";
const TFileType ViewFileTypes[] = {
    {"Lists (*.pkl)", ".pkl"},
    {"Crosstabs (*.pkx)", ".pkx"},
    {"Charts (*.pkc)", ".pkc"},
    {"Reports (*.pkr)", ".pkr"},
};

void CannotOpen(const std::string& prefix, const std::string& path, const std::string& reason) {
  std::string text = prefix + "\r\r\r" + path;
  if (!reason.empty()) text += "\r\r" + reason;
  WriteTrace("Open View File", text);
  ShowErrorMessage("Cannot Open File", text, 0);
}

void HoldButton(QWidget* button, bool down) {
  if (auto* speed = qobject_cast<TWin97Button*>(button)) {
    speed->SetDown(down);
  } else if (auto* plain = qobject_cast<QAbstractButton*>(button)) {
    plain->setDown(down);
  }
}

bool HasExtension(const std::string& path, const char* extension) {
  return Q(path).endsWith(QLatin1String(extension), Qt::CaseInsensitive);
}

}   // namespace

bool IsViewFileTable(const std::string& tableName) {
  if (tableName.empty()) return false;
  if (SameText(tableName, tblLog)) return true;
  if (SameText(tableName, tblPeople)) return false;
  return AllLookupTables.IndexOf(tableName) >= 0;
}

TViewFileKind RecogniseViewFile(const std::string& path, TIniMemo& memo) {
  if (HasExtension(path, ".pkr")) return vfReport;
  if (!memo.ReadString("Chart", "ChartType", "").empty() && !memo.ReadString("Chart", "ByRows", "").empty())
    return vfChart;
  if (!memo.ReadString("Crosstab", "RowField", "").empty() && !memo.ReadString("Crosstab", "ColField", "").empty())
    return vfCrosstab;
  return vfList;
}

QWidget* OpenViewFilePath(const std::string& path) {
  const TListWindowCommands& commands = ListWindowCommands();
  if (HasExtension(path, ".pkr")) {
    if (commands.OpenReportFile) return commands.OpenReportFile(path);
    CannotOpen("Reports cannot be opened in this version.", path, {});
    return nullptr;
  }
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
  if (!regular || ec) {
    CannotOpen("The file cannot be found.", path, {});
    return nullptr;
  }
  if (size > uintmax_t(MaxViewFileSize)) {
    CannotOpen("The file is too large for a view file.", path, {});
    return nullptr;
  }
  TIniMemo memo(path);
  TViewFileKind kind = vfList;
  try {
    kind = RecogniseViewFile(path, memo);
  } catch (const std::exception& error) {
    CannotOpen(ListPrefix, path, error.what());
    return nullptr;
  }
  if (kind == vfChart) {
    if (commands.OpenChartFile) return commands.OpenChartFile(path);
    CannotOpen("Charts cannot be opened in this version.", path, {});
    return nullptr;
  }
  const bool list = kind == vfList;
  QPointer<TCrossTabForm> window = list ? static_cast<TCrossTabForm*>(CreateListViewForm()) : CreateCrossTabForm();
  std::string error;
  bool loaded = false;
  try {
    loaded = window->LoadViewFile(memo, path, error);
  } catch (const std::exception& failure) {
    error = failure.what();
    loaded = false;
  }
  if (!loaded) {
    CannotOpen(list ? ListPrefix : CrosstabPrefix, path, error);
    delete window.data();
    return nullptr;
  }
  window->ShowLoadedView();
  // Parts of the view that are gone (fields, indexes) were left out: say
  // which. A field the open view has (a calculated one) is not gone.
  if (window && list) {
    std::string gone;
    const TStringList& warnings = window->TabSource().ViewWarnings();
    for (int i = 0; i < warnings.Count(); ++i) {
      const std::string& line = warnings[i];
      if (line.rfind("Field '", 0) == 0) {
        const size_t end = line.find('\'', 7);
        if (end != std::string::npos && window->TabSource().FindField(line.substr(7, end - 7))) continue;
      }
      gone += line + "\r";
    }
    if (!gone.empty()) ShowMsgBox("Open List", "Parts of the list file were left out:\r\r" + gone, mtWarning, 0, mbOK);
  }
  if (window) UpdateWindowMenu(window);
  return window;
}

QWidget* OpenViewFile(QWidget* button, int kind) {
  if (kind < vfList || kind > vfReport) kind = vfList;
  TFileDialogRequest request;
  request.Caption = "Open List, Crosstab, or Report";
  // Every kind of view file first, so a file saved from any window shows
  // at once; then the kind's own type and the others.
  request.Filter = AllViewFilesFilter;
  request.Filter += std::string(";;") + ViewFileTypes[kind].Filter;
  for (int i = 0; i < 4; ++i)
    if (i != kind) request.Filter += std::string(";;") + ViewFileTypes[i].Filter;
  HoldButton(button, true);
  std::optional<std::string> chosen;
  try {
    chosen = DialogService().OpenFileName(request);
  } catch (...) {
    HoldButton(button, false);
    throw;
  }
  HoldButton(button, false);
  if (!chosen || chosen->empty() || chosen->size() > 4096) return nullptr;
  std::string path = *chosen;
  if (QFileInfo(Q(path)).suffix().isEmpty() && !QFileInfo::exists(Q(path))) path += ViewFileTypes[kind].Extension;
  return OpenViewFilePath(path);
}

void InstallListWindows() {
  OpenViewFileHook = [](QWidget* button, int kind) { OpenViewFile(button, kind); };
}

std::vector<std::string> TakeViewFileArguments(std::vector<std::string>& params) {
  // A switch begins with "/" and holds no second "/" (a path may begin with
  // "/" too), as the command line's parser reads it.
  auto isSwitch = [](const std::string& argument) {
    std::error_code ec;
    return argument.size() > 1 && argument[0] == '/' && argument.find('/', 1) == std::string::npos &&
           !std::filesystem::exists(argument, ec);
  };
  auto takesArgument = [&](const std::string& argument) {
    if (!isSwitch(argument)) return false;
    const QString name = QString::fromStdString(argument).toLower();
    return name != "/trace" && name != "/t" && name != "/sql" && name != "/hidesplash" && name != "/splashnormal";
  };
  std::vector<std::string> files;
  for (size_t i = 1; i < params.size();) {
    const std::string& argument = params[i];
    bool viewFile = !argument.empty() && !isSwitch(argument);
    if (viewFile) {
      viewFile = false;
      for (const TFileType& type : ViewFileTypes)
        if (HasExtension(argument, type.Extension)) viewFile = true;
    }
    // An argument after a switch that takes one stays with its switch.
    if (viewFile && !(i > 1 && takesArgument(params[i - 1]))) {
      files.push_back(argument);
      params.erase(params.begin() + long(i));
    } else {
      ++i;
    }
  }
  return files;
}

void OpenViewFilesLater(const std::vector<std::string>& files) {
  if (files.empty()) return;
  QTimer::singleShot(0, qApp, [files] {
    for (const std::string& file : files) OpenViewFilePath(file);
  });
}

std::function<QWidget*(TSplashForm&)> MainWindowOpeningViewFiles(std::vector<std::string> files) {
  return [files = std::move(files)](TSplashForm& session) -> QWidget* {
    auto* main = new TQixForm(session.TabLog());
    OpenViewFilesLater(files);
    return main;
  };
}
