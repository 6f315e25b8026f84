/*
 * Expands, measures, draws and stores a page's header and footer, each made of a left, a centre
 * and a right block of text lines. Draw measures the blocks first, which fills FHeights, then
 * places each block and expands the macros of its lines. Measuring and drawing both take the font
 * from CanvasFont and the line step from LineHeight, so Height agrees with what Draw paints on the
 * same canvas. Save and Load keep the blocks in one memo section under keys that begin with
 * KeyName.
 */
#include "views/HeadFoot.h"

#include "controls/FormPlacement.h"
#include "data/IniMemo.h"
#include "platform/QtText.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

// A macro's index here is the index of its value, so the order must match the hf constants by
// which MacroValues fills the values. The comparison is case-sensitive.
const std::array<const char*, HeaderFooterMacroCount> HeaderFooterMacros = {
    "<$date>", "<$datelong>", "<$time>", "<$page#>", "<$#ofpages>", "<$username>", "<$file>", "<$fileLong>",
};

std::string ExpandHeaderFooterMacros(const std::string& line, const THeaderFooterValues& values) {
  // One pass, left to right over the line as typed: the first occurrence of
  // each macro becomes its value between blanks, later ones stay as typed.
  // A value goes into the result and is never searched, so a value that
  // looks like a macro (a user named "<$file>") stays as it is.
  std::array<bool, HeaderFooterMacroCount> done{};
  std::string text;
  text.reserve(line.size());
  size_t at = 0;
  while (at < line.size()) {
    const size_t next = line.find("<$", at);
    if (next == std::string::npos) break;
    text.append(line, at, next - at);
    int found = -1;
    for (int i = 0; i < HeaderFooterMacroCount && found < 0; ++i)
      if (!done[size_t(i)] && line.compare(next, std::char_traits<char>::length(HeaderFooterMacros[size_t(i)]),
                                           HeaderFooterMacros[size_t(i)]) == 0)
        found = i;
    // An unknown or already used macro: only its "<$" is copied, and the search goes on behind it.
    // On page 3, "<$page#> of <$page#>" becomes " 3  of <$page#>".
    if (found < 0) {
      text += "<$";
      at = next + 2;
      continue;
    }
    done[size_t(found)] = true;
    text += " " + values[size_t(found)] + " ";
    at = next + std::char_traits<char>::length(HeaderFooterMacros[size_t(found)]);
  }
  text.append(line, std::min(at, line.size()), std::string::npos);
  return text;
}

QFont THeaderFooterBlock::DefaultBlockFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(10);
  font.setBold(true);
  return font;
}

// ---- THeaderFooter -----------------------------------------------------------------------

THeaderFooter::THeaderFooter(bool header) : FHeader(header) {
  Blocks[0].Alignment = hfaLeft;
  Blocks[1].Alignment = hfaCentre;
  Blocks[2].Alignment = hfaRight;
}

QFont THeaderFooter::CanvasFont(const QFont& font, int zoom) {
  QFont scaled = font;
  if (zoom != 100) {
    // A font sized in pixels has no point size (-1) and is scaled as if it had 10 points. Size 10
    // at zoom 75 gives 7.5, rounded to 8; the result stays at 1 or more.
    const int size = font.pointSize() > 0 ? font.pointSize() : 10;
    scaled.setPointSize(std::max(1, int(std::lround(double(size) * zoom / 100.0))));
  }
  return scaled;
}

namespace {

int LineHeight(const QFont& font, const THeaderFooterCanvas& canvas) {
  const QFont scaled = THeaderFooter::CanvasFont(font, canvas.Zoom);
  const QFontMetrics metrics = canvas.Device ? QFontMetrics(scaled, canvas.Device) : QFontMetrics(scaled);
  return metrics.boundingRect(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0")).height();
}

}   // namespace

int THeaderFooter::BlockHeight(const THeaderFooterBlock& block, const THeaderFooterCanvas& canvas) {
  const int lines = int(block.Lines.size());
  if (lines == 0) return 0;
  const int h = LineHeight(block.Font, canvas);
  int height = lines * h;
  // A quarter of a line between lines, none after the last: three lines of height 16 take 48 + 2 *
  // 4 = 56. DrawBlock must step by the same amount.
  if (lines >= 2) height += (h / 4) * (lines - 1);
  return height;
}

int THeaderFooter::BlocksHeight(const THeaderFooterCanvas& canvas) {
  int tallest = 0;
  for (size_t i = 0; i < Blocks.size(); ++i) {
    FHeights[i] = BlockHeight(Blocks[i], canvas);
    tallest = std::max(tallest, FHeights[i]);
  }
  return tallest;
}

int THeaderFooter::Height(const THeaderFooterCanvas& canvas) { return BlocksHeight(canvas) + Offset; }

void THeaderFooter::DrawBlock(const THeaderFooterCanvas& canvas, const THeaderFooterValues& values, int index,
                              int top) {
  const THeaderFooterBlock& block = Blocks[size_t(index)];
  if (block.Lines.empty() || !canvas.Painter) return;
  QPainter& painter = *canvas.Painter;
  const QFont font = CanvasFont(block.Font, canvas.Zoom);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const QFontMetrics metrics(font, canvas.Device ? canvas.Device : painter.device());
  const int h = LineHeight(block.Font, canvas);
  int y = top;
  for (const std::string& line : block.Lines) {
    const QString text = Q(ExpandHeaderFooterMacros(line, values));
    const int width = metrics.horizontalAdvance(text);
    int x = 0;
    // The block's index decides its place, not its Alignment. On a page 800 wide with a right
    // margin of 50, a text 100 wide starts at 648 on the right and at 350 in the centre.
    switch (index) {
      case 0:
        x = canvas.LeftMargin + 2;
        break;
      case 2:
        x = canvas.PageWidth - canvas.RightMargin - width - 2;
        break;
      default:
        x = canvas.PageWidth / 2 - width / 2;
        break;
    }
    // drawText takes the baseline, so the ascent is added to the line's top.
    painter.drawText(x, y + metrics.ascent(), text);
    y += h + h / 4;
  }
}

void THeaderFooter::Draw(const THeaderFooterCanvas& canvas, const THeaderFooterValues& values, int& y) {
  const int tallest = BlocksHeight(canvas);
  for (int i = 0; i < 3; ++i) {
    // Header blocks end on a common bottom line, footer blocks start on a common top line above y.
    // With y 100, a tallest block of 56 and one of 16, the smaller starts at 140 in a header and
    // at 44 in a footer.
    const int top = FHeader ? y + tallest - FHeights[size_t(i)] : y - tallest;
    DrawBlock(canvas, values, i, top);
  }
  if (FHeader) y += tallest + Offset;
}

void THeaderFooter::Save(TIniMemo& memo, const std::string& section) const {
  for (int n = 0; n < 3; ++n) {
    const THeaderFooterBlock& block = Blocks[size_t(n)];
    const std::string prefix = std::string(KeyName()) + ".Section." + std::to_string(n);
    memo.WriteInteger(section, prefix + ".LineCount", int(block.Lines.size()));
    for (size_t i = 0; i < block.Lines.size(); ++i)
      memo.WriteString(section, prefix + ".Line" + std::to_string(i), block.Lines[i]);
    memo.WriteInteger(section, prefix + ".AlignMent", block.Alignment);
    SaveIniMemoFont(&memo, section, block.Font, Qt::black, prefix);
  }
}

void THeaderFooter::Load(TIniMemo& memo, const std::string& section) {
  for (int n = 0; n < 3; ++n) {
    THeaderFooterBlock& block = Blocks[size_t(n)];
    const std::string prefix = std::string(KeyName()) + ".Section." + std::to_string(n);
    int count = memo.ReadInteger(section, prefix + ".LineCount", 0);
    // A negative or too large count is read as no lines, which bounds the loop below.
    if (count < 0 || count > MaxHeaderFooterLines) count = 0;
    block.Lines.clear();
    for (int i = 0; i < count; ++i)
      block.Lines.push_back(memo.ReadString(section, prefix + ".Line" + std::to_string(i), ""));
    QColor color = Qt::black;
    LoadIniMemoFont(&memo, section, block.Font, color, prefix);
  }
}

// ---- TPageHeaderFooter -----------------------------------------------------------------

TPageHeaderFooter::TPageHeaderFooter() : Drawn(QDateTime::currentDateTime()) {}

// Drawn, not the clock, gives date and time, so pages agree while it stays unchanged. An empty
// value still replaces its macro, by two blanks.
THeaderFooterValues TPageHeaderFooter::MacroValues() const {
  const QLocale locale;
  const std::string file = FileName ? FileName() : std::string();
  THeaderFooterValues values;
  values[hfDate] = S(locale.toString(Drawn.date(), QLocale::ShortFormat));
  values[hfDateLong] = S(locale.toString(Drawn.date(), QLocale::LongFormat));
  values[hfTime] = S(locale.toString(Drawn.time(), QLocale::ShortFormat));
  values[hfPage] = std::to_string(PageNumber);
  values[hfPageCount] = std::to_string(PageCount);
  values[hfUserName] = UserName;
  values[hfFile] = file.empty() ? std::string() : S(QFileInfo(Q(file)).fileName());
  values[hfFileLong] = file;
  return values;
}

void TPageHeaderFooter::Save(TIniMemo* memo, const std::string& section) const {
  if (!memo) return;
  // Both parts write to the same section, so their KeyName must differ or the footer would
  // overwrite the header.
  Header.Save(*memo, section);
  Footer.Save(*memo, section);
}

void TPageHeaderFooter::Load(TIniMemo* memo, const std::string& section) {
  if (!memo) return;
  Header.Load(*memo, section);
  Footer.Load(*memo, section);
}
