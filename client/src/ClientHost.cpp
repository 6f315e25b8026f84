/*
 * Keeps the one installed client host and a registry of open windows by kind. Callers reach the
 * host through ClientHost(), which falls back to a shared null host while none is installed.
 * Installing a host also passes it to the request session and, the first time, connects the
 * request notices to the windows. Registry entries hold guarded pointers, so a destroyed window
 * turns null and is swept out at the next registration or search by kind.
 */
#include "client/ClientHost.h"

#include "client/ClientServices.h"
#include "client/DialogPerson.h"
#include "client/ProbForm.h"
#include "client/RelationTree.h"
#include "client/TableOpen.h"
#include "controls/RuleControl.h"
#include "controls/VeskForm.h"
#include "requests/RequestNotices.h"

#include <algorithm>
#include <utility>

namespace {

// Not owned: nothing here deletes it, so a host must be replaced or uninstalled with null before
// it is destroyed.
TClientHost* InstalledHost = nullptr;

// The windows' side of the layer's notices: rows changed with no window to
// take them tell the main and list windows (message 6); a relation change
// rebuilds the relationship tree when it is shown.
void ListenToRequestNotices() {
  // A host may be installed more than once; without this flag each install would add the listeners
  // again and a notice would be handled repeatedly.
  static bool listening = false;
  if (listening) return;
  listening = true;
  RequestNotices().RequestsChanged.Add([] { BroadcastViewMessage(nullptr, WM_USER, vmRequestsChanged); });
  RequestNotices().RelationsEdited.Add([](int64_t id) { ShowRelationshipTree(id, false); });
}

struct TWindowEntry {
  QPointer<QWidget> Window;
  TWindowKind Kind;
};

std::vector<TWindowEntry>& Windows() {
  static std::vector<TWindowEntry> windows;
  return windows;
}

void DropClosed() {
  auto& windows = Windows();
  windows.erase(std::remove_if(windows.begin(), windows.end(), [](const TWindowEntry& e) { return e.Window.isNull(); }),
                windows.end());
}

}   // namespace

TClientHost& ClientHost() {
  static TNullClientHost none;
  return InstalledHost ? *InstalledHost : none;
}

void InstallClientHost(TClientHost* host) {
  InstalledHost = host;
  InstallRequestSession(host);
  if (host) ListenToRequestNotices();
}

TTableRules* TClientHost::TableRules(TDataSet& dataSet) {
  TRuleControl* control = RuleControl();
  return control ? &control->GetRules(dataSet).Data() : nullptr;
}

void TClientHost::OpenTable(TTable& table) { ::OpenTable(table); }

TRequestPerson& TClientHost::Person() {
  static TDialogPerson windows;
  return windows;
}

void TClientHost::DeleteTextQuestion(QWidget* memo, std::string& question) {
  // A null memo, or one outside a TProbForm, leaves the question unchanged.
  if (auto* form = qobject_cast<TProbForm*>(memo ? memo->window() : nullptr)) form->DeleteTextQuestion(memo, question);
}

void RegisterClientWindow(QWidget* window, TWindowKind kind) {
  if (!window) return;
  DropClosed();
  for (auto& entry : Windows())
    if (entry.Window == window) {
      // Registering again only changes the kind, so a window has one entry and keeps its place in
      // the order.
      entry.Kind = kind;
      return;
    }
  Windows().push_back({window, kind});
}

void UnregisterClientWindow(QWidget* window) {
  auto& windows = Windows();
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [window](const TWindowEntry& e) { return e.Window.isNull() || e.Window == window; }),
                windows.end());
}

std::vector<QWidget*> ClientWindows(TWindowKind kind) {
  DropClosed();
  std::vector<QWidget*> result;
  for (auto& entry : Windows())
    if (entry.Kind == kind) result.push_back(entry.Window.data());
  return result;
}

// When several windows of the kind are open, the earliest registered one is returned.
QWidget* ClientWindow(TWindowKind kind) {
  auto windows = ClientWindows(kind);
  return windows.empty() ? nullptr : windows.front();
}

TWindowKind ClientWindowKind(const QWidget* window) {
  for (auto& entry : Windows())
    if (!entry.Window.isNull() && entry.Window == window) return entry.Kind;
  return TWindowKind::Other;
}
