// The program keeps its texts as UTF-8 in std::string; Qt keeps them in
// QString. These are the one pair of conversions between the two.
#pragma once

#include <QString>

#include <string>

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }
