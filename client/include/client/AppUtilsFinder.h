// Which window's work-request utilities serve a dataset (the owner-to-
// utilities hook the session installs for the shared units): each window
// that computes the work-request fields names its utilities here, with the
// logged-in user's id, its lookup cache and its target list, and names
// itself as the owner of its filtered tables (TFilterTable::SetOwner). A
// query made for a filtered table (its browse page, its filter query) is
// served as the table is, the table by its window's utilities.
//
//   - a table of the main window, of the session or of no window: the main
//     window's utilities; before the main window has them, the session's;
//   - a table of another window that named its utilities: those;
//   - a table of a window that named none (or is gone): none, and the
//     dataset then shows empty calculated fields.
//
// Windows are matched by the key they gave their tables and only while
// they live; the table never reads the key.
#pragma once

class QObject;
class TDataSet;
class TFilterTable;
class TMyAppUtils;

// The utilities that serve the dataset, or null (rules above).
TMyAppUtils* FindAppUtils(TDataSet& dataSet);
// The utilities that serve a window's tables, the window given by the key
// its tables hold (rules above).
TMyAppUtils* FindOwnerAppUtils(const void* owner);

// Names the window as the owner of the table (by its QObject, the key the
// finder matches).
void SetTableWindow(TFilterTable& table, const QObject* window);

// The session's utilities: they serve until the main window has named its
// own (null: none). Not owned.
void SetSessionAppUtils(TMyAppUtils* utils);
// Installs FindAppUtils as the shared units' hook (InstallAppUtilsHooks);
// RemoveAppUtilsFinder takes the hooks away again.
void InstallAppUtilsFinder();
void RemoveAppUtilsFinder();

// A window's entry in the finder: the window names its utilities through it
// (Set, again when it makes new ones) and leaves when it goes. Declare it
// after the utilities it names, so that it goes before them.
class TWindowAppUtils {
 public:
  TWindowAppUtils() = default;
  ~TWindowAppUtils();
  TWindowAppUtils(const TWindowAppUtils&) = delete;
  TWindowAppUtils& operator=(const TWindowAppUtils&) = delete;
  // The window's utilities from now on (not owned; null: none).
  void Set(QObject* window, TMyAppUtils* utils);

 private:
  const void* FKey = nullptr;
};
