#include "client/ClientHost.h"

#include <algorithm>
#include <utility>

namespace {

TClientHost* InstalledHost = nullptr;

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

}  // namespace

TClientHost& ClientHost() {
  static TNullClientHost none;
  return InstalledHost ? *InstalledHost : none;
}

void InstallClientHost(TClientHost* host) { InstalledHost = host; }

void RegisterClientWindow(QWidget* window, TWindowKind kind) {
  if (!window) return;
  DropClosed();
  for (auto& entry : Windows())
    if (entry.Window == window) {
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

QWidget* ClientWindow(TWindowKind kind) {
  auto windows = ClientWindows(kind);
  return windows.empty() ? nullptr : windows.front();
}

TWindowKind ClientWindowKind(const QWidget* window) {
  for (auto& entry : Windows())
    if (!entry.Window.isNull() && entry.Window == window) return entry.Kind;
  return TWindowKind::Other;
}
