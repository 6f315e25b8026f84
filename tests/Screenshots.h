// Pictures of windows for the project's notes: saved only when
// KESTRO_SCREENSHOT_DIR names a folder, never in a normal test run.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

inline const char* ScreenshotFolder() { return std::getenv("KESTRO_SCREENSHOT_DIR"); }

// Saves the widget as the named picture in that folder; false without the
// folder or when the picture cannot be written.
inline bool SaveScreenshot(QWidget& widget, const std::string& name) {
  const char* folder = ScreenshotFolder();
  return folder && widget.grab().save(QString::fromStdString(std::string(folder) + "/" + name));
}
