// The page header and footer of a report: each is three blocks of text lines
// (left, centre, right) with a font of their own. Lines may hold macros for
// the drawing date and time, the page number and count, the user and the
// report file; every occurrence of a macro is replaced by a blank, its value
// and a blank.
//
// Stored form, in a settings memo's section (a report file's [Report] or the
// shared settings' [Report] for the default format): for "Header" and then
// "Footer", for each block n (0 left, 1 centre, 2 right), under the prefix
// "<Header|Footer>.Section.<n>": LineCount, Line<i>, AlignMent (written only:
// each block's alignment is fixed) and the block font's keys (FontName,
// FontColor, FontSize, FontBold, FontItalic). A line count that is missing,
// not a number, negative or above MaxHeaderFooterLines reads as 0.
#pragma once

#include <QDateTime>
#include <QFont>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QPainter;
class QPaintDevice;
class TIniMemo;

// ---- macros ------------------------------------------------------------------------

enum THeaderFooterMacro : int {
  hfDate = 0,
  hfDateLong = 1,
  hfTime = 2,
  hfPage = 3,
  hfPageCount = 4,
  hfUserName = 5,
  hfFile = 6,
  hfFileLong = 7,
};
inline constexpr int HeaderFooterMacroCount = 8;
// The macros in the order in which they are replaced.
extern const std::array<const char*, HeaderFooterMacroCount> HeaderFooterMacros;
using THeaderFooterValues = std::array<std::string, HeaderFooterMacroCount>;

// The line with the first occurrence of each macro replaced by " " + value +
// " ", read once left to right; a later occurrence of the same macro stays as
// typed, and a value is never searched for macros.
std::string ExpandHeaderFooterMacros(const std::string& line, const THeaderFooterValues& values);

// The most lines a block keeps from a stored file.
inline constexpr int MaxHeaderFooterLines = 100;

// ---- blocks ------------------------------------------------------------------------

enum THeaderFooterAlign : int { hfaLeft = 0, hfaRight = 1, hfaCentre = 2 };

struct THeaderFooterBlock {
  std::vector<std::string> Lines;
  QFont Font = DefaultBlockFont();
  int Alignment = hfaLeft;
  static QFont DefaultBlockFont();
};

// Where and how the blocks are drawn: the device (for the font metrics), the
// painter (null: measure only), the page width and side margins in pixels
// and the zoom percent (fonts are scaled by it when it is not 100).
struct THeaderFooterCanvas {
  QPaintDevice* Device = nullptr;
  QPainter* Painter = nullptr;
  int PageWidth = 0;
  int LeftMargin = 0;
  int RightMargin = 0;
  int Zoom = 100;
};

class THeaderFooter {
 public:
  explicit THeaderFooter(bool header);
  bool IsHeader() const { return FHeader; }
  // 0 left, 1 centre, 2 right.
  std::array<THeaderFooterBlock, 3> Blocks;
  // The gap between the header (footer) and the table, in pixels.
  int Offset = 0;
  // The heights the last Height call found.
  const std::array<int, 3>& BlockHeights() const { return FHeights; }

  // The block's font as drawn on the canvas (scaled by the zoom).
  static QFont CanvasFont(const QFont& font, int zoom);
  // k lines of h (the height of "ABCDEFGHIJKLMNOPQRSTUVWXYZ0") plus (h / 4)
  // x (k - 1) from two lines on; 0 for an empty block.
  static int BlockHeight(const THeaderFooterBlock& block, const THeaderFooterCanvas& canvas);
  // The tallest block + Offset; 0 + Offset when every block is empty.
  int Height(const THeaderFooterCanvas& canvas);
  // The tallest block (without the offset).
  int BlocksHeight(const THeaderFooterCanvas& canvas);
  // Header: each block's last line ends at y + m (m the tallest block); y
  // advances by m + Offset. Footer: each block starts at y - m; y stays.
  void Draw(const THeaderFooterCanvas& canvas, const THeaderFooterValues& values, int& y);

  void Save(TIniMemo& memo, const std::string& section) const;
  void Load(TIniMemo& memo, const std::string& section);
  const char* KeyName() const { return FHeader ? "Header" : "Footer"; }

 private:
  void DrawBlock(const THeaderFooterCanvas& canvas, const THeaderFooterValues& values, int index, int top);
  bool FHeader;
  std::array<int, 3> FHeights{};
};

class TPageHeaderFooter {
 public:
  TPageHeaderFooter();
  THeaderFooter Header{true};
  THeaderFooter Footer{false};
  int PageNumber = 0;
  int PageCount = 0;
  std::string UserName;
  QDateTime Drawn;
  // The report file's name (full path); empty for none.
  std::function<std::string()> FileName;

  // The values of the macros for the current page.
  THeaderFooterValues MacroValues() const;
  void DrawHeader(const THeaderFooterCanvas& canvas, int& y) { Header.Draw(canvas, MacroValues(), y); }
  void DrawFooter(const THeaderFooterCanvas& canvas, int y) { Footer.Draw(canvas, MacroValues(), y); }

  // Both halves into / from the section; nothing without a memo.
  void Save(TIniMemo* memo, const std::string& section = "Report") const;
  void Load(TIniMemo* memo, const std::string& section = "Report");
};
