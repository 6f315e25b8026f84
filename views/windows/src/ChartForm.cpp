// The chart window. The crosstab is built from TabSource (or copied from a
// crosstab window), then its result is read from the last row back to the
// first into series, so that the legend, drawn in reverse, lists them in
// the crosstab's order. Building is guarded by the Refresh button's down
// state and a flag, so a second build never starts inside the first.
#include "views/ChartForm.h"

#include "ViewInstall.h"
#include "client/ClientHost.h"
#include "client/ClientServices.h"
#include "client/EditUtils.h"
#include "client/FormSetup.h"
#include "client/StandardMenus.h"
#include "client/TableOpen.h"
#include "controls/ButtonPanels.h"
#include "controls/Buttons.h"
#include "controls/CountPanel.h"
#include "controls/Dialogs.h"
#include "controls/FormGlobals.h"
#include "controls/FormPlacement.h"
#include "controls/QtDialogService.h"
#include "data/AppUtils.h"
#include "data/Crosstab.h"
#include "data/FilterTable.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/MsgBox.h"
#include "data/PrinterSetup.h"
#include "data/RecordSets.h"
#include "data/StringList.h"
#include "data/VeskLookupCache.h"
#include "data/VeskTrace.h"
#include "data/VeskUtil.h"
#include "platform/DialogService.h"
#include "platform/QtText.h"
#include "platform/WholeFile.h"
#include "views/PrintJob.h"
#include "views/ChartProps.h"
#include "views/CrossTabForm.h"
#include "views/DataPropForm.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QGraphicsSimpleTextItem>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QHorizontalPercentBarSeries>
#include <QtCharts/QHorizontalStackedBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPercentBarSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

// Serves as window caption, placement key, trace heading and title suffix; UpdateCaption compares
// titles with this exact text.
const char* const ChartKind = "Chart";

// Only the low 24 bits count, so a stored value with a high byte set still gives a plain colour.
QColor BGR(int color) { return ColorFromBGR(unsigned(color) & 0xFFFFFFu); }

// A size of zero or less is raised to 1, because Qt does not accept such point sizes.
QFont ChartFont(const TChartFont& font) {
  QFont result(Q(font.Name));
  result.setPointSize(std::max(1, font.Size));
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  return result;
}

// The label of a field of the crosstab's source, else the name.
std::string SourceLabel(TCrosstab& crosstab, const std::string& name) {
  if (TFilterTable* source = crosstab.SourceDataSet())
    if (TField* field = source->FindField(name)) return field->DisplayLabel();
  return FieldNameToLabel(name);
}

// Null and values that do not convert to a number count as 0, so that each row keeps one value per
// charted column and the indexes stay in step.
double CellValue(const TField& field) {
  if (field.IsNull()) return 0;
  try {
    return field.AsFloat();
  } catch (const std::exception&) {
    return 0;
  }
}

// Whether the crosstab's fields or the source's sorts and conditions use a
// calculated field of the source.
bool UsesCalculatedFields(TCrosstab& crosstab, TFilterTable& source) {
  // BuildCrosstab hands the answer to its narrow read. One use as row, column, summary, sort or
  // condition is enough for the calculated fields to be worked out.
  for (int i = 0; i < source.FieldCount(); ++i) {
    const TField& field = source.Fields(i);
    if (!field.Calculated()) continue;
    const std::string& name = field.FieldName();
    if (SameText(name, crosstab.RowFieldName()) || SameText(name, crosstab.ColumnFieldName()) ||
        SameText(name, crosstab.SummaryFieldName()) || source.FieldIsSorted(name) || source.FieldHasFilter(name))
      return true;
  }
  return false;
}

// The save dialog's file types, in the order the dialog lists them.
const char* const SaveFilter =
    "Charts (*.pkc);;CSV (Comma Separated Values) Files (*.csv);;Bitmap Files (*.bmp);;"
    "Windows Metafiles (*.wmf);;Enhanced Windows Metafiles (*.emf);;GIF (*.gif)";

// The relative luminance of a colour (0 black to 1 white).
double Luminance(const QColor& color) {
  // Undoes the gamma curve of an sRGB channel, since the weights below hold for linear light only.
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

}   // namespace

QColor ChartSeriesColor(int index) {
  // Hues a golden angle apart: each colour lies far round the colour wheel
  // from the one before, and later ones fall into the gaps. Three steps of
  // lightness and two of saturation part series of near hues. A colour too
  // light to stand out on white is darkened.
  const int n = std::max(0, index);
  // Index 0 gives 0 degrees, 1 gives 137.5, 2 gives 275 and 3 gives 412.5 - 360 = 52.5. A negative
  // index was raised to 0 above.
  const double hue = std::fmod(n * 137.50776405, 360.0) / 360.0;
  static const double lightness[] = {0.45, 0.30, 0.58};
  static const double saturation[] = {0.90, 0.65};
  // Lightness changes with each index and saturation after every third, so the pairs repeat after
  // six: index 4 takes lightness 0.30 and saturation 0.65.
  double light = lightness[n % 3];
  QColor color = QColor::fromHslF(float(hue), float(saturation[(n / 3) % 2]), float(light));
  // Hue and saturation stay while the lightness falls by 0.04 a turn. The lower bound ends the
  // loop even for a hue that stays bright.
  while (Luminance(color) > 0.30 && light > 0.1) {
    light -= 0.04;
    color = QColor::fromHslF(float(hue), float(saturation[(n / 3) % 2]), float(light));
  }
  return color.toRgb();
}

// The chart's legend: the entries in columns of the chart's height; when the
// columns do not fit beside the chart, the last line says which ones show,
// and a click on its left or right half (or the wheel) moves by a column.
class TChartLegend : public QGraphicsRectItem {
 public:
  // The rectangle itself is invisible; what shows are the child items that LayoutLegend puts into
  // it. Only the left button is accepted here.
  explicit TChartLegend(QGraphicsItem* parent) : QGraphicsRectItem(parent) {
    setPen(Qt::NoPen);
    setBrush(Qt::NoBrush);
    setAcceptedMouseButtons(Qt::LeftButton);
  }
  // The first column shown. Scroll moves it, LayoutLegend pulls it back into range and DrawSeries
  // resets it to 0.
  int FirstColumn = 0;
  // This count and the next are written by LayoutLegend and read by Scroll as its limits, so they
  // must belong to the layout on screen.
  int Columns = 0;
  int VisibleColumns = 0;
  // In the legend's own coordinates, the same ones the mouse events below use.
  QRectF ScrollLine;   // empty while every column shows
  // Must lay the legend out again, since Scroll changes nothing but the number of the first
  // column.
  std::function<void()> OnScroll;

  void Scroll(int by) {
    // With 5 columns of which 2 show, the first one stays between 0 and 3. At either end the value
    // does not change and no new layout is made.
    const int first = std::clamp(FirstColumn + by, 0, std::max(0, Columns - VisibleColumns));
    if (first == FirstColumn) return;
    FirstColumn = first;
    if (OnScroll) OnScroll();
  }

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
    if (ScrollLine.isEmpty() || !ScrollLine.contains(event->pos())) {
      // Passes the click on to whatever lies below, so that the legend's entries do not swallow
      // it.
      event->ignore();
      return;
    }
    event->accept();
    Scroll(event->pos().x() < ScrollLine.center().x() ? -1 : 1);
  }
  void wheelEvent(QGraphicsSceneWheelEvent* event) override {
    if (ScrollLine.isEmpty() || event->delta() == 0) {
      event->ignore();
      return;
    }
    event->accept();
    // Turning the wheel up goes back. One event moves one column, however large its delta is.
    Scroll(event->delta() > 0 ? -1 : 1);
  }
};

// ---- the series of a crosstab ---------------------------------------------------------

std::vector<int> ChartValueColumns(TCrosstab& crosstab) {
  // Returns field indexes of the crosstab, not positions among the charted columns;
  // ChartDataFromCrosstab uses them to fetch both values and labels.
  std::vector<int> columns;
  if (!crosstab.Active()) return columns;
  const std::string& totals = crosstab.TotalsColumn();
  // Field 0 holds the row's label, so the values start at 1.
  for (int i = 1; i < crosstab.FieldCount(); ++i) {
    const TField& field = crosstab.Fields(i);
    // The totals column ends the walk: neither it nor a field behind it is charted.
    if (!totals.empty() && SameText(field.FieldName(), totals)) break;
    if (field.Visible() && !field.Calculated()) columns.push_back(i);
  }
  return columns;
}

// Reads the rows once, last to first, and then arranges them. With rows A, B and columns X, Y, By
// Rows gives the series B, A with the points X, Y each; By Columns gives the series Y, X with the
// points B, A each; a pie gives one series B-Y, B-X, A-Y, A-X. An inactive crosstab gives empty
// data.
TChartData ChartDataFromCrosstab(TCrosstab& crosstab, bool byRows, bool pie) {
  TChartData data;
  if (!crosstab.Active() || crosstab.FieldCount() == 0) return data;
  const std::vector<int> allColumns = ChartValueColumns(crosstab);
  const std::string rowLabel = SourceLabel(crosstab, crosstab.RowFieldName());
  const std::string colLabel = SourceLabel(crosstab, crosstab.ColumnFieldName());
  TField& label = crosstab.Fields(0);
  // The rows from the last back to the first.
  struct TRow {
    std::string Label;
    std::vector<double> Values;
  };
  std::vector<TRow> rows;
  // Keeps attached controls from following the cursor through the walk. Both the normal and the
  // failing path must enable them again.
  crosstab.DisableControls();
  try {
    for (crosstab.Last(); !crosstab.Bof(); crosstab.Prior()) {
      // The totals row sums the others: no series or slice of its own.
      if (crosstab.IsTotalsRow()) continue;
      TRow row;
      row.Label = label.AsString();
      // Values are stored by position in allColumns, so Values[c] belongs to allColumns[c] until
      // the blank column is taken out below.
      for (int column : allColumns) row.Values.push_back(CellValue(crosstab.Fields(column)));
      rows.push_back(std::move(row));
      if (crosstab.Bof()) break;
    }
  } catch (...) {
    crosstab.EnableControls();
    throw;
  }
  // The walk leaves the crosstab on its first row, not on the row that was current before.
  crosstab.First();
  crosstab.EnableControls();

  // The blank column that "all possible columns" adds is charted only when
  // some request has the value blank: no empty "Blank" category.
  std::vector<int> columns = allColumns;
  // Counts down so that erasing an entry leaves the indexes still to come valid.
  for (size_t c = columns.size(); c-- > 0;) {
    const TField& field = crosstab.Fields(columns[c]);
    if (!SameText(field.FieldName(), crosstab.BlankString()) && !SameText(field.DisplayLabel(), crosstab.BlankString()))
      continue;
    bool any = false;
    // Null cells were read as 0, so one value other than 0 in any row keeps the column.
    for (const TRow& row : rows) any = any || row.Values[c] != 0;
    if (any) continue;
    // The column and its value in each row go together; otherwise the values behind it would be
    // charted under the wrong label.
    columns.erase(columns.begin() + long(c));
    for (TRow& row : rows) row.Values.erase(row.Values.begin() + long(c));
  }

  // Taken after the blank column is gone, so that the labels match the remaining columns one to
  // one.
  std::vector<std::string> columnLabels;
  for (int column : columns) columnLabels.push_back(crosstab.Fields(column).DisplayLabel());
  // Series and slices are added from the last back to the first, so that
  // the reversed legend lists them in the crosstab's order.
  if (pie) {
    // One slice per cell, cells of 0 included. Categories stay empty, as a pie has no axis to put
    // them on.
    TChartSeriesData series;
    for (const TRow& row : rows)
      for (size_t c = columns.size(); c-- > 0;)
        series.Points.push_back({"[" + row.Label + ", " + columnLabels[c] + "]", row.Values[c]});
    data.Series.push_back(std::move(series));
    data.LegendHeading = "[" + rowLabel + ", " + colLabel + "]";
    return data;
  }
  if (byRows) {
    data.Categories = columnLabels;
    for (const TRow& row : rows) {
      TChartSeriesData series;
      series.Title = row.Label;
      for (size_t c = 0; c < columns.size(); ++c) series.Points.push_back({columnLabels[c], row.Values[c]});
      data.Series.push_back(std::move(series));
    }
    data.LegendHeading = rowLabel;
    data.CategoryTitle = colLabel;
  } else {
    // The categories run from the last row to the first, the same order in which each series below
    // takes its points.
    for (const TRow& row : rows) data.Categories.push_back(row.Label);
    for (size_t c = columns.size(); c-- > 0;) {
      TChartSeriesData series;
      series.Title = columnLabels[c];
      for (const TRow& row : rows) series.Points.push_back({row.Label, row.Values[c]});
      data.Series.push_back(std::move(series));
    }
    data.LegendHeading = colLabel;
    data.CategoryTitle = rowLabel;
  }
  return data;
}

// Clears the option that leaves out the thousands separator. The chart's axes and the value texts
// both use this locale, so they write a number alike.
QLocale ChartLocale() {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale;
}

// In an English locale 1234.5 becomes "1,234.500" and then "1,234.5", and 12 becomes "12.000" and
// then "12".
std::string ChartValueText(double value, bool percent) {
  const QLocale locale = ChartLocale();
  QString text = locale.toString(value, 'f', 3);
  // Up to three decimals: the zeros after the last significant one go.
  const QString point = locale.decimalPoint();
  const qsizetype at = text.lastIndexOf(point);
  if (at >= 0) {
    qsizetype end = text.size();
    while (end > at + point.size() && text.at(end - 1) == locale.zeroDigit().at(0)) --end;
    // When no decimal is left, the decimal point goes too.
    if (end == at + point.size()) end = at;
    text.truncate(end);
  }
  // A small negative value such as -0.0001 has come down to "-0" here and is shown as plain zero.
  if (text == locale.negativeSign() + locale.zeroDigit()) text = locale.zeroDigit();
  if (percent) text += locale.percent();
  return S(text);
}

// Rounds to three decimals: 2.34567 becomes 2.346. A result of negative zero compares equal to 0
// and is replaced by a positive one.
double ChartLabelValue(double value) {
  const double rounded = std::round(value * 1000.0) / 1000.0;
  return rounded == 0 ? 0.0 : rounded;   // never "-0"
}

// A count in percent is captioned just "Percent"; another summary keeps its own text in front of
// the word.
std::string ChartValueCaption(TCrosstab& crosstab, bool percent) {
  if (!percent) return crosstab.GetSummaryText();
  if (crosstab.SummaryType() == xtCount) return "Percent";
  return crosstab.GetSummaryText() + " Percent";
}

// ---- GIF pictures ---------------------------------------------------------------------

void WriteGifFile(const std::string& path, const QImage& image, const std::string& comment) {
  if (image.isNull()) throw std::runtime_error("There is no picture to write.");
  // Up to 256 colours; the palette grows to the power of two GIF needs.
  const QImage indexed =
      image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  const QList<QRgb> table = indexed.colorTable();
  // The palette size must be a power of two: 100 colours take 7 bits, hence 128 entries. Eight
  // bits are the limit, which an indexed image does not exceed.
  int bits = 1;
  while ((1 << bits) < table.size() && bits < 8) ++bits;
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (!map) throw std::runtime_error("Out of memory for the GIF palette.");
  for (int i = 0; i < (1 << bits); ++i) {
    // Entries past the image's own colours are filled with black; no pixel refers to them.
    const QRgb rgb = i < table.size() ? table[i] : 0;
    map->Colors[i].Red = GifByteType(qRed(rgb));
    map->Colors[i].Green = GifByteType(qGreen(rgb));
    map->Colors[i].Blue = GifByteType(qBlue(rgb));
  }
  int error = 0;
  // Written beside the file under a hidden name (the mode every other export
  // gets) and renamed when whole and on the disk; a write that fails keeps
  // the system's reason.
  TPartFile part(path);
  std::string writeFailure;
  // Reaches the callback through the library's UserData pointer, so it has to live until the file
  // is closed.
  struct TSink {
    TPartFile* Part;
    std::string* Failure;
  } sink{&part, &writeFailure};
  // The callback is called from C code, which an exception must not cross. A write error is
  // therefore kept in the sink and reported as 0 bytes written.
  auto write = [](GifFileType* file, const GifByteType* bytes, int length) -> int {
    auto* to = static_cast<TSink*>(file->UserData);
    // After the first failure nothing more is written, so the first reason is the one that is
    // kept.
    if (!to->Failure->empty()) return 0;
    try {
      to->Part->Write(reinterpret_cast<const char*>(bytes), size_t(length));
    } catch (const EFileWriteError& failure) {
      *to->Failure = failure.what();
      return 0;
    }
    return length;
  };
  GifFileType* gif = EGifOpen(&sink, write, &error);
  if (!gif) {
    // The palette is freed by hand on each way out, as the library only borrows it.
    GifFreeMapObject(map);
    throw std::runtime_error("Cannot write " + path + ": " + GifErrorString(error));
  }
  // The comment block exists only in the newer GIF89a version.
  EGifSetGifVersion(gif, true);
  // Each step runs only while those before it have worked, so ok is false from the first failure
  // on.
  bool ok = EGifPutScreenDesc(gif, indexed.width(), indexed.height(), bits, 0, map) == GIF_OK;
  if (ok && !comment.empty()) ok = EGifPutComment(gif, comment.c_str()) == GIF_OK;
  ok = ok && EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < indexed.height(); ++y)
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(indexed.constScanLine(y)), indexed.width()) == GIF_OK;
  // Read before closing, because EGifCloseFile frees the structure.
  const int writeError = gif->Error;
  const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  GifFreeMapObject(map);
  // The system's own reason comes before the library's general error text.
  if (!writeFailure.empty()) throw std::runtime_error(writeFailure);
  // When the picture was written but closing failed, the error comes from the close call;
  // otherwise it is the one saved before it.
  if (!ok || !closed) throw std::runtime_error("Cannot write " + path + ": " + GifErrorString(ok ? error : writeError));
  // Reached only when everything succeeded. Each throw above leaves the target file unreplaced.
  part.Commit();
}

// ---- metafiles ------------------------------------------------------------------------

namespace {

// Little-endian writing of the metafile records.
struct TLittleEndian {
  std::string Bytes;
  // Writes the low 16 bits only, low byte first; higher bits are dropped.
  void U16(uint32_t value) {
    Bytes += char(value & 0xFF);
    Bytes += char((value >> 8) & 0xFF);
  }
  // The low half goes first: 0x00CC0020 is written as the bytes 20 00 CC 00.
  void U32(uint32_t value) {
    U16(value & 0xFFFF);
    U16(value >> 16);
  }
  // Cuts the value to 16 bits, so callers must keep it in range; WriteMetafile checks the
  // picture's size for that.
  void I16(int value) { U16(uint32_t(uint16_t(int16_t(value)))); }
  void I32(int value) { U32(uint32_t(value)); }
};

// The picture as a device-independent bitmap: the 40-byte header and the
// 24-bit rows from the bottom up, each padded to four bytes.
std::string DeviceIndependentBitmap(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  // Rounds the row up to a multiple of four: 5 pixels take 15 bytes and become 16, while 4 pixels
  // take 12 and stay 12.
  const int stride = (rgb.width() * 3 + 3) & ~3;
  TLittleEndian out;
  out.U32(40);
  out.I32(rgb.width());
  // A positive height announces rows from the bottom up, which is the order of the loop below.
  out.I32(rgb.height());
  out.U16(1);    // planes
  out.U16(24);   // bits per pixel
  out.U32(0);    // no compression
  out.U32(uint32_t(stride * rgb.height()));
  out.I32(3780);   // 96 pixels an inch, as pixels a metre
  out.I32(3780);
  out.U32(0);
  out.U32(0);
  for (int y = rgb.height() - 1; y >= 0; --y) {
    const uchar* line = rgb.constScanLine(y);
    // Filled with zeros to the full stride, so the padding bytes need no step of their own.
    std::string row(size_t(stride), '\0');
    for (int x = 0; x < rgb.width(); ++x) {   // blue, green, red
      row[size_t(3 * x)] = char(line[3 * x + 2]);
      row[size_t(3 * x + 1)] = char(line[3 * x + 1]);
      row[size_t(3 * x + 2)] = char(line[3 * x]);
    }
    out.Bytes += row;
  }
  return out.Bytes;
}

constexpr uint32_t SourceCopy = 0x00CC0020;

}   // namespace

void WriteMetafile(const std::string& path, const QImage& image, bool enhanced) {
  if (image.isNull()) throw std::runtime_error("There is no picture to write.");
  const int width = image.width(), height = image.height();
  // The plain metafile stores sizes as signed 16-bit numbers, hence the limit of 32767. The
  // enhanced one uses 32 bits and is not limited here.
  if (!enhanced && (width > 32767 || height > 32767)) throw std::runtime_error("The picture is too large.");
  const std::string dib = DeviceIndependentBitmap(image);
  // The bitmap string holds header and pixels together; the enhanced record wants their lengths
  // apart.
  const uint32_t headerBytes = 40, bitsBytes = uint32_t(dib.size()) - headerBytes;
  TLittleEndian out;
  if (enhanced) {
    // Header, one stretched bitmap, end of file.
    const uint32_t headerSize = 108, bitmapSize = 80 + uint32_t(dib.size()), eofSize = 20;
    // Turns pixels at 96 an inch into hundredths of a millimetre: 600 pixels give 600 * 2540 / 96
    // = 15875, that is 158.75 mm.
    const int frameX = width * 2540 / 96, frameY = height * 2540 / 96;   // hundredths of a millimetre
    out.U32(1);   // EMR_HEADER
    out.U32(headerSize);
    // The bounds include their last pixel, hence width - 1 and height - 1.
    for (int value : {0, 0, width - 1, height - 1}) out.I32(value);   // bounds
    for (int value : {0, 0, frameX - 1, frameY - 1}) out.I32(value);   // frame
    out.U32(0x464D4520);                                                 // " EMF"
    out.U32(0x00010000);
    // The header names the length of the whole file, so the sizes of all three records have to be
    // known before the first byte is written.
    out.U32(headerSize + bitmapSize + eofSize);
    out.U32(3);   // records
    out.U16(1);   // handles
    out.U16(0);
    out.U32(0);   // no description
    out.U32(0);
    out.U32(0);   // no palette
    for (int value : {1920, 1080, 508, 286}) out.I32(value);   // reference device: pixels, millimetres
    out.U32(0);   // no pixel format, no OpenGL
    out.U32(0);
    out.U32(0);
    // The device's size once more in finer units: 508 mm over 1920 pixels, which comes to 96
    // pixels an inch and agrees with the frame above.
    out.I32(508000);   // micrometres
    out.I32(285750);
    out.U32(81);   // EMR_STRETCHDIBITS
    out.U32(bitmapSize);
    for (int value : {0, 0, width - 1, height - 1}) out.I32(value);
    for (int value : {0, 0, 0, 0, width, height}) out.I32(value);   // destination, source
    out.U32(80);   // the bitmap header follows the record's own fields
    out.U32(headerBytes);
    // Offsets count from the start of the record: 80 bytes of fields, then the 40-byte bitmap
    // header, so the pixels begin at 120.
    out.U32(80 + headerBytes);
    out.U32(bitsBytes);
    out.U32(0);   // DIB_RGB_COLORS
    out.U32(SourceCopy);
    out.I32(width);
    out.I32(height);
    out.Bytes += dib;
    out.U32(14);   // EMR_EOF
    out.U32(eofSize);
    out.U32(0);
    out.U32(16);
    // The end record repeats its own size as its last field.
    out.U32(eofSize);
  } else {
    // The placeable header (96 units an inch), then the metafile in words:
    // header, window origin and extent, one stretched bitmap, end.
    TLittleEndian placeable;
    placeable.U32(0x9AC6CDD7);
    placeable.U16(0);
    for (int value : {0, 0, width, height}) placeable.I16(value);
    placeable.U16(96);
    placeable.U32(0);
    // The exclusive or of the ten 16-bit words already written, each read low byte first. It must
    // be taken before the checksum itself is appended.
    uint16_t checksum = 0;
    for (size_t i = 0; i + 1 < placeable.Bytes.size(); i += 2)
      checksum ^= uint16_t(uint8_t(placeable.Bytes[i]) | (uint8_t(placeable.Bytes[i + 1]) << 8));
    placeable.U16(checksum);
    // Sizes are counted in 16-bit words: 28 bytes of size, function and parameters, then the
    // bitmap. The bitmap's length is a multiple of four, so the division leaves no rest.
    const uint32_t bitmapWords = uint32_t((4 + 2 + 4 + 2 + 8 * 2 + dib.size()) / 2);
    // Nine words of header, five for each of the two window records, the bitmap and three for the
    // end. The placeable header is not part of the count.
    const uint32_t totalWords = 9 + 5 + 5 + bitmapWords + 3;
    out.Bytes = placeable.Bytes;
    out.U16(1);   // in memory
    out.U16(9);
    out.U16(0x0300);
    out.U32(totalWords);
    out.U16(0);
    // The header's field for the largest record, which is the bitmap here.
    out.U32(bitmapWords);
    out.U16(0);
    out.U32(5);   // META_SETWINDOWORG: y, x
    out.U16(0x020B);
    out.I16(0);
    out.I16(0);
    out.U32(5);   // META_SETWINDOWEXT: y, x
    out.U16(0x020C);
    out.I16(height);
    out.I16(width);
    out.U32(bitmapWords);   // META_STRETCHDIB
    out.U16(0x0F43);
    out.U32(SourceCopy);
    out.U16(0);   // DIB_RGB_COLORS
    for (int value : {height, width, 0, 0, height, width, 0, 0}) out.I16(value);   // source, then destination
    out.Bytes += dib;
    out.U32(3);   // META_EOF
    out.U16(0);
  }
  // The file is built whole in memory and written in one step.
  WriteWholeFile(path, out.Bytes);
}

// ---- creation -------------------------------------------------------------------------

TChartForm::TChartForm() : FRecordSetNames(std::make_unique<TStringList>()) {
  setObjectName("ChartForm");
  setAttribute(Qt::WA_DeleteOnClose, true);
  setWindowTitle(ChartKind);
  // The tables come before the window: building the window already reads the crosstab's title
  // lines and connects the status panel.
  PrepareTables();
  BuildWindow();
  SetupVeskForm(*this, FChartView);
  resize(600, 400);
  RestoreFormPlacement(this, RegIni, ChartKind, true);
  RegisterClientWindow(this, TWindowKind::Chart);
  if (TFilterTable* shared = SharedTable()) LoadRecordSetNames(*shared, FRecordSetNames.get());
  // The panel gets a bare pointer, so the list of names must stay alive as long as the panel uses
  // it.
  FStatusPanel->RecordSets = FRecordSetNames.get();
  // Stands until there is something to show; ApplyChartLook compares with this text and leaves it
  // alone while the crosstab is inactive and has no title.
  FChart->setTitle("Creating Chart...");
  SetButtons();
}

TChartForm::~TChartForm() {
  // The dialog was made with a reference to this chart, so it has to go first.
  if (FProperties) delete FProperties.data();
  // The placement is saved only while RegIni is the program's own registry object. A failure is
  // traced, as an exception must not leave the destructor.
  if (RegIni && RegIni == AppInfo.Registry) {
    try {
      SaveFormPlacement(this, RegIni, ChartKind, true);
      RegIni->UpdateFile();
    } catch (const std::exception& error) {
      WriteTrace(ChartKind, error.what());
    }
  }
  // Takes the crosstab out of the status panel before the crosstab is freed.
  FStatusPanel->SetTable(nullptr);
  FreeTempTable(FCrosstab);
  FTabSource->Close();
  UnregisterClientWindow(this);
}

TChartForm* CreateChartForm() {
  THourglass wait;
  return new TChartForm();
}

void TChartForm::PrepareTables() {
  TDatabase* database = ClientHost().MainDatabase();
  // The helper for rights, lookups and user ranges. The handlers below call it through this, so it
  // is made before the tables that use it.
  FUtils = std::make_unique<TMyAppUtils>(database, LoginInfo.UserName);
  FUtils->Permission = ClientHost().Permission();
  FUtils->LookupCache = ClientHost().LookupCache();
  FUtilsEntry.Set(this, FUtils.get());

  FTabSource = std::make_unique<TFilterTable>(database);
  SetTableWindow(*FTabSource, this);
  FTabSource->Name = "TabSource";
  FTabSource->SetTableName(tblLog);
  FTabSource->SetReadOnly(true);
  FTabSource->SetUseQuery(UseSQLDatabase);
  FTabSource->SetIniOptions(excludeFields | excludeSorts | excludeTitle);
  FTabSource->BeforeOpen.Add([this](TDataSet& dataSet) { FUtils->PrepareDataSet(dataSet); });
  // Takes the field layout from the shared work-request table. Nothing is copied when that table
  // is closed or is the very one being opened.
  FTabSource->AfterOpen.Add([](TDataSet& dataSet) {
    TFilterTable* shared = SharedTable();
    if (shared && shared != &dataSet && shared->Active()) CopyFieldLayout(dataSet, *shared, false);
  });
  // Ranges that depend on the user are translated when a view is read from a file and again when
  // it is saved, each time by the view's current index.
  FTabSource->BeforeIniOpenRange.Add(
      [this](TFilterTable& view, TStringList& lines) { FUtils->OpenUserRange(view.IndexName(), lines); });
  FTabSource->BeforeIniSaveRange.Add(
      [](TFilterTable& view, TStringList& lines) { TMyAppUtils::SaveUserRange(view.IndexName(), lines); });
  FTabSource->OnPercentStart.Add(
      [this](TFilterTable& view) { FStatusPanel->StartProgress("Reading...", view.ScanTotal()); });
  FTabSource->OnPercentChange.Add([this](TFilterTable& view) {
    // A change may arrive after the panel has stopped, or without a start; it is then dropped.
    if (FStatusPanel->InProgress()) FStatusPanel->SetProgress(view.ScanCount());
  });
  FTabSource->OnPercentStop.Add([this](TFilterTable&) { FStatusPanel->StopProgress(); });

  // A new chart counts owners down the side against priorities across the top, with totals for
  // both, until a view or file brings its own setup.
  FCrosstab = std::make_unique<TCrosstab>();
  FCrosstab->Name = "Crosstab";
  FCrosstab->SetColumnFieldName(fldPriority);
  FCrosstab->SetRowFieldName(fldOwner);
  FCrosstab->SetOptions(MakeAllColumns | RowTotals | ColumnTotals);
  FCrosstab->SetTotalsColumn("Totals");
  FCrosstab->SetBlankString("Blank");
  FCrosstab->SetIniOptions(excludeFilters | excludeFields | excludeRanges);
  FCrosstab->SetSourceDataSet(FTabSource.get());
  // Gives the crosstab the known values of a field. False means the field has no lookup cache, and
  // values is then left as it was.
  FCrosstab->FindTableCache = [this](TDataSet& source, const std::string& fieldName, std::vector<std::string>& values) {
    TVeskTableCache* cache = FUtils->LookupCacheForField(source, fieldName);
    if (!cache) return false;
    TStringList list;
    cache->GetValues(list, 0);
    for (int i = 0; i < list.Count(); ++i) values.push_back(list[i]);
    return true;
  };
  FCrosstab->OnSortorFilter.Add([this](TFilterTable&) { SetButtons(); });
  // The status bar follows the records read (and the window is drawn
  // meanwhile).
  FCrosstab->OnBuildProgress = [this](int64_t read, int64_t expected) {
    // The panel counts in int, so a larger expected number is capped at the greatest int. The
    // count read is capped by the same maximum and cannot run past the end.
    const int maximum = int(std::min<int64_t>(expected, std::numeric_limits<int>::max()));
    // The build's last call comes after the end of the reading.
    if (read == 0)
      FStatusPanel->StartProgress("Reading...", maximum);
    else
      FStatusPanel->SetProgress(int(std::min<int64_t>(read, maximum)));
    return true;
  };
}

void TChartForm::BuildWindow() {
  QVBoxLayout* layout = BuildToolPanelPage(FToolPanel);
  QWidget* central = layout->parentWidget();

  FChart = new QChart();
  FChart->setObjectName("Chart");
  // The chart's own legend stays hidden: it lists its entries in one
  // column, cut off at the chart's foot. Ours (FLegend) takes columns.
  FChart->legend()->setVisible(false);
  // The margins as Qt made them. LayoutLegend starts from these each time, so the room for the
  // legend is not added again and again.
  FChartMargins = FChart->margins();
  FChart->setLocale(ChartLocale());
  FChart->setLocalizeNumbers(true);
  // The view takes over the chart, and the heading and legend are children of the chart, so all of
  // them go with the window.
  FChartView = new QChartView(FChart, central);
  FChartView->setObjectName("ChartView");
  FChartView->setRenderHint(QPainter::Antialiasing);
  FChartView->setRubberBand(QChartView::RectangleRubberBand);
  layout->addWidget(FChartView, 1);
  FHeadingItem = new QGraphicsSimpleTextItem(FChart);
  FHeadingItem->setBrush(Qt::black);
  FLegend = new TChartLegend(FChart);
  FLegend->OnScroll = [this] { LayoutLegend(); };
  // A new window size or title moves the plot area, and the legend follows. LayoutLegend itself
  // changes the margins and so the plot area; its own flag stops that from going round.
  connect(FChart, &QChart::plotAreaChanged, this, [this] { LayoutLegend(); });

  FStatusPanel = new TKestroStatusPanel(this);
  FStatusPanel->setObjectName("StatusPanel");
  SetStatusBar(FStatusPanel);
  SetupRecordStatusPanel(*FStatusPanel);

  BuildMenus();
  BuildToolPanel();
  FToolPanel->SetLargeButtons(true);
  if (QAction* large = FToolPanel->BigButtonMenuItem()) large->setChecked(true);
  FToolPanel->ArrangeButtons();
  // Comes last, because it lays out the legend and heading created above.
  ApplyChartLook();
}

void TChartForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  AddNamedItem(file, "Open1", "&Open...", "Open|Opens a list, crosstab, chart or report", [this] {
    OpenViewFile(ToolButton("OpenButton"), vfChart);
  })->setShortcut(QKeySequence::Open);
  AddNamedItem(file, "Save1", "&Save", "Save|Saves the chart", [this] {
    SaveClick();
  })->setShortcut(QKeySequence::Save);
  AddNamedItem(file, "SaveAs1", "Save &As...", "Save As|Saves the chart under another name or as a picture",
               [this] { SaveAsClick(); });
  file->addSeparator();
  AddNamedItem(file, "PrintSetup1", "P&rint Setup...", "Print Setup|Chooses the printer and its orientation",
               [this] { PrintSetupClick(); });
  AddNamedItem(file, "Print1", "&Print", "Print|Prints the chart", [this] {
    PrintClick();
  })->setShortcut(QKeySequence::Print);
  file->addSeparator();
  AddNamedItem(file, "Close1", "&Close", "Close|Closes this window", [this] { close(); });

  QMenu* edit = menuBar()->addMenu("&Edit");
  edit->setObjectName("Edit1");
  AddNamedItem(edit, "CopyBitmap1", "Copy &Bitmap", "Copy Bitmap|Copies the chart as a picture",
               [this] { CopyBitmapClick(); });
  AddNamedItem(edit, "CopyMetafile1", "Copy &Windows Metafile", "Copy Windows Metafile|Copies the chart as SVG",
               [this] { CopyMetafileClick(); });
  AddNamedItem(edit, "CopyEnhanced1", "Copy &Enhanced Metafile", "Copy Enhanced Metafile|Copies the chart as SVG",
               [this] { CopyMetafileClick(); });

  QMenu* view = menuBar()->addMenu("&View");
  view->setObjectName("View1");
  AddNamedItem(view, "Refresh1", "&Refresh", "Refresh|Builds the chart anew", [this] {
    RefreshClick();
  })->setShortcut(QKeySequence(Qt::Key_F5));
  view->addSeparator();
  // A click toggles the check mark by itself, even on the choice already active. MakeSeries ends
  // in SetButtons, which sets both marks from FByRows again.
  AddNamedItem(view, "ByRows1", "By &Rows", "By Rows|One series per row", [this] {
    MakeSeries(true);
  })->setCheckable(true);
  AddNamedItem(view, "ByCols1", "By &Columns", "By Columns|One series per column", [this] {
    MakeSeries(false);
  })->setCheckable(true);
  view->addSeparator();
  AddBarItems(view, *FToolPanel);

  QMenu* format = menuBar()->addMenu("F&ormat");
  format->setObjectName("Format1");
  AddNamedItem(format, "ValueLabels1", "&Value Labels", "Value Labels|Shows the values on the chart", [this] {
    ValueLabelsClick();
  })->setCheckable(true);
  AddNamedItem(format, "Legend1", "Chart &Legend", "Chart Legend|Shows the legend", [this] {
    LegendClick();
  })->setCheckable(true);
  AddNamedItem(format, "ChartProperties1", "Chart &Properties...", "Chart Properties|Changes the chart's look",
               [this] { ShowProperties(); });

  QMenu* data = menuBar()->addMenu("&Data");
  data->setObjectName("Data1");
  // The numbers 1, 3 and 4 are the pages at which Data Properties opens: filter, records and
  // table.
  AddNamedItem(data, "Filter1", "&Filter...", "Filter|Filters the records charted", [this] { ShowDataProperties(1); });
  AddNamedItem(data, "Records1", "&Records...", "Records|Chooses the record set", [this] { ShowDataProperties(3); });
  AddNamedItem(data, "Table1", "&Table...", "Table|Sets up the crosstab", [this] { ShowDataProperties(4); });

  for (const char* name : {"Tools1", "Admin1", "Window", "Help1"}) {
    QString title = QString::fromLatin1(name);
    // The trailing 1 belongs to the object name only: "Tools1" gets the title "Tools", while
    // "Window" stays whole.
    if (title.endsWith('1')) title.chop(1);
    menuBar()->addMenu("&" + title)->setObjectName(name);
  }

  // The chart's pop-up menu.
  auto* popup = new QMenu(this);
  popup->setObjectName("ChartPopup");
  AddNamedItem(popup, "ChartProperties2", "Chart Properties...", "Chart Properties|Changes the chart's look",
               [this] { ShowProperties(); });
  AddNamedItem(popup, "CopyBitmap2", "Copy Bitmap", "Copy Bitmap|Copies the chart as a picture",
               [this] { CopyBitmapClick(); });
  // With this policy the view only reports the request; the position comes in the view's
  // coordinates and is turned into screen coordinates for the menu.
  FChartView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FChartView, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(FChartView->mapToGlobal(at)); });
}

void TChartForm::BuildToolPanel() {
  // Returns the new button, so that a caller can make it checkable in the same statement.
  // SetButtons finds the buttons by the names given here.
  auto add = [this](const char* name, const char* caption, const QString& hint, std::function<void()> handler) {
    return FToolPanel->AddToolButton(name, caption, hint, std::move(handler));
  };
  add("OpenButton", "Open", "Open|Opens a list, crosstab, chart or report",
      [this] { OpenViewFile(ToolButton("OpenButton"), vfChart); });
  add("SaveButton", "Save", "Save|Saves the chart", [this] { SaveClick(); });
  add("PrintButton", "Print", "Print|Prints the chart", [this] { PrintClick(); });
  add("RefreshButton", "Refresh", "Refresh|Builds the chart anew", [this] { RefreshClick(); });
  add("RowsButton", "Rows", "By Rows|One series per row", [this] { MakeSeries(true); })->setCheckable(true);
  add("ColsButton", "Cols", "By Columns|One series per column", [this] { MakeSeries(false); })->setCheckable(true);
  add("LabelsButton", "Labels", "Value Labels|Shows the values on the chart", [this] {
    ValueLabelsClick();
  })->setCheckable(true);
  add("LegendButton", "Legend", "Chart Legend|Shows the legend", [this] { LegendClick(); })->setCheckable(true);
  add("PropsButton", "Props", "Chart Properties|Changes the chart's look", [this] { ShowProperties(); });
  add("FilterButton", "Filter", "Filter|Filters the records charted", [this] { ShowDataProperties(1); });
  add("RecsButton", "Recs", "Records|Chooses the record set", [this] { ShowDataProperties(3); });
  add("TableButton", "Table", "Table|Sets up the crosstab", [this] { ShowDataProperties(4); });
}

TGraphProps* TChartForm::Properties() const { return FProperties.data(); }

// Look and RestoreLook go through the flags by index, so the array must have exactly as many
// places as the table has flags.
static_assert(std::tuple_size_v<decltype(TChartForm::TLook::ViewChanged)> == TFilterTable::ViewChangedFlagCount);

// A snapshot of everything RestoreLook puts back: settings, title and the marks of what has
// changed. The data is not part of it.
TChartForm::TLook TChartForm::Look() const {
  TLook look;
  look.Settings = FSettings;
  look.TitleLines = TitleLines();
  look.UserTitle = FCrosstab->UserTitle;
  look.TitleShown = FTitleShown;
  look.Changed = FChanged;
  for (size_t i = 0; i < look.ViewChanged.size(); ++i) look.ViewChanged[i] = FCrosstab->ViewChanged(int(i));
  return look;
}

void TChartForm::RestoreLook(const TLook& look) {
  FSettings = look.Settings;
  FTitleShown = look.TitleShown;
  // The lines are written directly and not through SetTitleLines, which would mark the title as
  // the user's and set a changed flag.
  FCrosstab->TitleLines().Clear();
  for (const std::string& line : look.TitleLines) FCrosstab->TitleLines().Add(line);
  FCrosstab->UserTitle = look.UserTitle;
  // Put back after the title, so that the snapshot's marks have the last word over what the steps
  // above may have set.
  for (size_t i = 0; i < look.ViewChanged.size(); ++i) FCrosstab->SetViewChanged(int(i), look.ViewChanged[i]);
  FChanged = look.Changed;
  Rebuild();
  UpdateCaption();
  SetButtons();
}

// Gives null for a name no button has, as Command does for actions; SetButtons relies on that.
TSpeedBtn* TChartForm::ToolButton(const QString& name) const { return FToolPanel->findChild<TSpeedBtn*>(name); }
QAction* TChartForm::Command(const QString& name) const { return findChild<QAction*>(name); }

// ---- state ------------------------------------------------------------------------------

void TChartForm::SetChanged(bool changed) {
  FChanged = changed;
  SetButtons();
}

// The look of the chart and the definition of its crosstab are tracked apart; a change in either
// makes the chart worth saving.
bool TChartForm::Modified() const { return FChanged || FCrosstab->IsModified(); }

void TChartForm::SetTitleShown(bool shown) {
  FTitleShown = shown;
  ApplyChartLook();
}

std::vector<std::string> TChartForm::TitleLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < FCrosstab->TitleLines().Count(); ++i) lines.push_back(FCrosstab->TitleLines()[i]);
  return lines;
}

void TChartForm::SetTitleLines(const std::vector<std::string>& lines) {
  FCrosstab->TitleLines().Clear();
  for (const std::string& line : lines) FCrosstab->TitleLines().Add(line);
  // Keeps ApplyDefaultTitle from replacing these lines at the next build.
  FCrosstab->UserTitle = true;
  FCrosstab->SetViewChanged(4, true);
  UpdateCaption();
}

void TChartForm::SetButtons() {
  // While the window is disabled the status bar is left alone; the check marks and enabled states
  // below are brought up to date in any case.
  if (isEnabled()) {
    FStatusPanel->SetTable(FCrosstab.get());
    const TFilterTable* records = FCrosstab->SourceDataSet();
    // -1 stands for no record set when the crosstab has no source.
    FStatusPanel->SetRecordSet(records ? CurrentRecordSet(*records) : -1);
    if (FCrosstab->Active()) FStatusPanel->UpdateStatus();
    UpdateStatusUser(this);
  }
  // Sets a menu item and its button together, so the two cannot show different states.
  auto check = [this](const char* item, const char* button, bool on) {
    if (QAction* action = Command(item)) action->setChecked(on);
    if (TSpeedBtn* speed = ToolButton(button)) speed->setChecked(on);
  };
  check("Legend1", "LegendButton", FSettings.Legend);
  check("ValueLabels1", "LabelsButton", FSettings.Markers);
  check("ByRows1", "RowsButton", FByRows);
  check("ByCols1", "ColsButton", !FByRows);
  const bool changed = Modified();
  if (QAction* save = Command("Save1")) save->setEnabled(changed);
  if (TSpeedBtn* save = ToolButton("SaveButton")) save->setEnabled(changed);
  // Without a source table there is nothing to filter or regroup, so those commands are off.
  const bool data = bool(FCrosstab->SourceDataSet());
  // Menu items and buttons share one list: each name is found as one of the two, and the other
  // lookup gives null and is skipped.
  for (const char* name : {"Filter1", "Records1", "Table1", "FilterButton", "RecsButton", "TableButton"}) {
    if (QAction* action = Command(name)) action->setEnabled(data);
    if (TSpeedBtn* speed = ToolButton(name)) speed->setEnabled(data);
  }
}

void TChartForm::UpdateCaption() {
  std::string title;
  const TStringList& lines = FCrosstab->TitleLines();
  // Only the first line goes into the caption; dots mark that more lines follow.
  if (lines.Count() > 0) title = lines[0] + (lines.Count() > 1 ? "..." : "");
  // The caption already begins with the kind of window, so a title "Owner by Priority Chart" is
  // cut to "Owner by Priority". A title with dots behind it does not end in the word and stays as
  // it is.
  const size_t at = title.find(ChartKind);
  if (at != std::string::npos && at + std::string(ChartKind).size() == title.size()) {
    title.erase(at);
    while (!title.empty() && title.back() == ' ') title.pop_back();
  }
  SetFileCaption(ChartKind, Q(FFileName), Q(title));
  UpdateWindowMenu(this);
  ApplyChartLook();
}

void TChartForm::ApplyDefaultTitle() {
  // A title set by the user or read from a file stays; without an open source there is nothing to
  // name the chart after.
  if (!FCrosstab->UserTitle && FCrosstab->SourceDataSet() && FCrosstab->SourceDataSet()->Active())
    FCrosstab->SetDefaultTitle(FCrosstab->GetCaption() + " " + ChartKind);
  UpdateCaption();
}

// ---- opening ----------------------------------------------------------------------------

void TChartForm::OpenChartView(TFilterTable& view, QWidget* button) {
  TButtonDown down(qobject_cast<QAbstractButton*>(button));
  TWorking working(*this);
  ShowFormCascaded(this);
  SetupRecordStatusPanel(*FStatusPanel);
  // The window shows "Creating Chart..." at once, not an empty frame, and
  // its status bar the progress of what follows.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // A crosstab is copied with its result, while a list's view becomes the source from which a new
  // crosstab is built.
  if (auto* crosstab = dynamic_cast<TCrosstab*>(&view)) {
    if (!FCrosstab->CopyFrom(*crosstab)) {
      // After the message the method goes on: the series then come from an inactive crosstab and
      // the chart stays empty.
      ShowErrorMessage("Cannot Create Crosstab", FCrosstab->LastError(), 644);
    } else {
      // Taking over the data is not a change the user would have to save.
      FCrosstab->SetModified(false);
      ApplyDefaultTitle();
      SortByTotals();
    }
  } else {
    FTabSource->Close();
    FTabSource->AssignTable(view);
    FTabSource->Sorts().Clear();
    FTabSource->SetSortOrFilter(false);
    // Leftovers would mislead the build: SortByTotals does nothing while a sort exists, and
    // ApplyDefaultTitle keeps a title marked as the user's.
    FCrosstab->Sorts().Clear();
    FCrosstab->SetSortOrFilter(false);
    FCrosstab->ForgetColumnLayout();
    FCrosstab->TitleLines().Clear();
    FCrosstab->UserTitle = false;
    if (!OpenTable(*FTabSource)) {
      // The chart stays open without data; only the buttons are brought up to date.
      SetButtons();
      return;
    }
    BuildCrosstab();
    // The build sets the title and the sort by totals itself, which must not count as a change by
    // the user.
    FCrosstab->SetModified(false);
  }
  // A chart opened from a view starts By Rows; one opened from a file keeps the choice stored
  // there.
  MakeSeries(true);
  FChanged = false;
  SetButtons();
}

bool TChartForm::OpenChartFile(const std::string& path) {
  // Set before loading so that the caption names the file at once; it is cleared again when the
  // loading fails.
  FFileName = path;
  UpdateCaption();
  ShowFormCascaded(this);
  repaint();
  std::string error;
  bool loaded = false;
  {
    // The block ends the working state before an error message is shown.
    TWorking working(*this);
    try {
      TIniMemo memo(path);
      // The crosstab's source is checked before anything of it is opened.
      const std::string source = memo.ReadString("Crosstab_Source:Table", "TableName", "");
      if (!IsViewFileTable(source)) {
        error = "The chart's source names a table no view file may show: " + source;
      } else {
        // The old result is closed before the source is exchanged and the file is read into the
        // crosstab.
        FCrosstab->Close();
        FCrosstab->SetSourceDataSet(FTabSource.get());
        TFilterTable* shared = SharedTable();
        loaded = FCrosstab->LoadFromIni(&memo, shared && shared->Active() ? shared : nullptr);
        if (!loaded) error = FCrosstab->LastError();
        // Checked a second time because loading sets up the source table: what counts now is the
        // name the table really has.
        if (loaded && !IsViewFileTable(FTabSource->TableName())) {
          loaded = false;
          error = "The chart's source names a table no view file may show: " + FTabSource->TableName();
        }
        if (loaded) LoadSettingsFrom(ReadChartSettings(memo, FSettings));
      }
    } catch (const std::exception& failure) {
      error = failure.what();
      loaded = false;
    }
    SetButtons();
  }
  FChanged = false;
  if (!loaded) {
    WriteTrace("Open Chart File", path + ": " + error);
    std::string text = "Corrupt Chart File. \r\r" + path;
    if (!error.empty()) text += "\r\r" + error;
    ShowErrorMessage("Cannot Open File", text, 0);
    FFileName.clear();
    // Lets closeEvent pass without asking about changes. The window deletes itself on closing, so
    // after false the caller must not use it any more.
    FClosing = true;
    close();
    return false;
  }
  // A title that came with the file is kept like one the user typed.
  FCrosstab->UserTitle = true;
  FCrosstab->SetModified(false);
  MakeSeries(FSettings.ByRows);
  UpdateCaption();
  if (FProperties) FProperties->LoadFromChart();
  FChanged = false;
  SetButtons();
  return true;
}

void TChartForm::LoadSettingsFrom(const TChartSettings& settings) {
  FSettings = settings;
  // FByRows and the setting say the same thing and have to change together: one drives the check
  // marks and colours, the other is saved.
  FByRows = settings.ByRows;
  ApplyChartLook();
}

// ---- building -----------------------------------------------------------------------------

bool TChartForm::BuildCrosstab() {
  TSpeedBtn* refresh = ToolButton("RefreshButton");
  // Handlers can run during the build, which draws the window as it reads. A second call gives up
  // at once and returns false, the same result as a failed build.
  if (FBuilding || (refresh && refresh->Down())) return false;
  TFlagGuard building(FBuilding);
  TButtonDown down(refresh);
  TWorking working(*this);
  THourglass wait;
  bool built = false;
  try {
    // The new result may have other columns, so the order and widths of the old ones no longer
    // apply.
    FCrosstab->ForgetColumnLayout();
    // A counted walk of the source. Its calculated fields are worked out
    // for each record only when the crosstab, a sort or a condition uses
    // one of them.
    TFilterTable* source = FCrosstab->SourceDataSet();
    // Optional, so that restore can end the narrow read at a chosen moment and not only at the end
    // of the block.
    std::optional<TNarrowRead> narrow;
    // Remembered because the source may already be scanning for someone else; restore puts back
    // this state and not simply false.
    const bool scanning = source && source->Scanning();
    if (source) {
      source->SetScanning(true);
      narrow.emplace(*source, std::string(), UsesCalculatedFields(*FCrosstab, *source));
    }
    // Runs exactly once, after success or before the exception goes on. Otherwise the source would
    // stay in its scanning state and the progress bar would remain.
    auto restore = [&] {
      if (FStatusPanel->InProgress()) FStatusPanel->StopProgress();
      if (!source) return;
      source->SetScanning(scanning);
      narrow.reset();
    };
    try {
      built = RunCrosstab(*FCrosstab);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    TFilterTable* shared = SharedTable();
    // Only the window's own source takes the shared labels; a source that came with a copied
    // crosstab keeps its own.
    if (FCrosstab->SourceDataSet() == FTabSource.get() && shared && shared->Active() && FTabSource->Active())
      CopyDisplayLabels(*FTabSource, *shared);
    ApplyDefaultTitle();
    // An open Data Properties window gets to see the new result.
    DataPropertiesLoadFromView(this);
  } catch (const std::exception& error) {
    ShowErrorMessage("Cannot Create Crosstab", error.what(), 644);
  }
  // After a failed build the crosstab may be inactive; SortByTotals then does nothing.
  SortByTotals();
  SetButtons();
  return built;
}

void TChartForm::SortByTotals() {
  // A sort that is already there, from a file or from the user, is respected.
  if (!FCrosstab->Active() || FCrosstab->Sorts().Count() > 0) return;
  // The standard name is tried first and then the name the crosstab itself gives, which may differ
  // after a copy or a load.
  TField* totals = FCrosstab->FindField("Totals");
  if (!totals && !FCrosstab->TotalsColumn().empty()) totals = FCrosstab->FindField(FCrosstab->TotalsColumn());
  if (!totals) return;
  FCrosstab->Sorts().Add(totals->FieldName());
  try {
    FCrosstab->ReapplyView();
  } catch (const std::exception& error) {
    // The chart can be drawn in the unsorted order as well, so a failure is traced and not shown.
    WriteTrace(ChartKind, error.what());
  }
}

void TChartForm::RefreshClick() {
  if (!isEnabled()) return;
  // Must come before the build, or the build could still use what was cached.
  FUtils->ClearTargetCache();
  BuildCrosstab();
  // Drawn again even when the build failed or was refused, so the picture shows the crosstab as it
  // is now.
  Rebuild();
}

// The common way for a changed setting: mark the chart as changed, then draw it anew.
void TChartForm::SettingsChanged() {
  FChanged = true;
  Rebuild();
}

void TChartForm::ValueLabelsClick() {
  FSettings.Markers = !FSettings.Markers;
  SettingsChanged();
  // An open properties dialog takes over the new state, or it would go on showing the old one.
  if (FProperties) FProperties->LoadFromChart();
}

void TChartForm::LegendClick() {
  FSettings.Legend = !FSettings.Legend;
  // The entries stay the same, so a new layout is enough and the series need not be drawn again.
  LayoutLegend();
  SetButtons();
}

// Two steps: the crosstab is read into FData in the chosen direction, then DrawSeries turns FData
// into chart objects. The chart type matters already in the first step, since a pie needs its
// points arranged differently.
void TChartForm::MakeSeries(bool byRows) {
  TSpeedBtn* refresh = ToolButton("RefreshButton");
  TButtonDown down(refresh);
  THourglass wait;
  FByRows = byRows;
  FSettings.ByRows = byRows;
  try {
    FData = ChartDataFromCrosstab(*FCrosstab, byRows, FSettings.ChartType == ctPie);
  } catch (const std::exception& error) {
    WriteTrace(ChartKind, error.what());
    // Empty data, so that the chart does not go on showing a picture that no longer fits the
    // crosstab.
    FData = TChartData();
  }
  FLegendHeading = FData.LegendHeading;
  DrawSeries();
  SetButtons();
}

// Draws FData by the settings.
void TChartForm::DrawSeries() {
  // Deletes the old series with their bar sets and slices. The axes survive this call and are
  // removed and deleted one by one below.
  FChart->removeAllSeries();
  FLegendEntries.clear();
  // Another set of entries starts at its first column, whatever was scrolled before.
  FLegend->FirstColumn = 0;
  for (QAbstractAxis* axis : FChart->axes()) {
    FChart->removeAxis(axis);
    delete axis;
  }
  const TChartSettings& s = FSettings;
  const int type = s.ChartType;
  const QFont labelFont = ChartFont(s.LabelFont);
  const QColor labelColor = BGR(s.LabelFont.Color);
  // Stacking to 100 % means nothing for lines and pies, so both show plain values even when the
  // setting is on.
  const bool percent = s.Stacked == csStacked100 && type != ctLine && type != ctPie;
  // Numbers are grouped by thousands (the chart's locale) and keep their
  // decimals; percentages are marked as such. The series take their values
  // to three decimals (ChartLabelValue), so the value labels on bars, areas
  // and lines show no more.
  const QString valueFormat = percent ? "%.10g%" : "%.10g";
  // A single series would have a single colour; its points are coloured one by one instead.
  const bool oneSeries = FData.Series.size() == 1;

  if (type == ctPie) {
    auto* pie = new QPieSeries();
    // Without an open crosstab there is no series at all, and the pie stays empty.
    if (!FData.Series.empty()) {
      int index = 0;
      for (const TChartPoint& point : FData.Series[0].Points) {
        const QString value = Q(ChartValueText(point.Value, false));
        QPieSlice* slice = pie->append(Q(point.Label), point.Value);
        // The colour depends only on the point's place in the list, so the same data gets the same
        // colours at each drawing.
        slice->setColor(ChartSeriesColor(index++));
        slice->setLabelVisible(s.Markers);
        slice->setLabelFont(labelFont);
        slice->setLabelBrush(labelColor);
        slice->setLabel(Q(point.Label) + " " + value);
        // The legend lists the points with their values on the left.
        FLegendEntries.emplace_back(slice->color(), value + " " + Q(point.Label));
      }
    }
    FChart->addSeries(pie);
    FChart->setPlotAreaBackgroundVisible(false);
  } else {
    // ctBar lies on its side: the categories stand at the left and the values run along the
    // bottom.
    const bool horizontal = type == ctBar;
    auto* categories = new QBarCategoryAxis();
    for (const std::string& category : FData.Categories) categories->append(Q(category));
    auto* values = new QValueAxis();
    values->setLabelFormat(valueFormat);
    values->setMinorTickCount(0);
    categories->setTitleText(Q(FData.CategoryTitle));
    values->setTitleText(Q(ChartValueCaption(*FCrosstab, percent)));
    // The axes must belong to the chart before a series can be attached to them further down.
    FChart->addAxis(categories, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    FChart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    std::vector<QAbstractSeries*> added;
    if (type == ctBar || type == ctColumn) {
      QAbstractBarSeries* bars = nullptr;
      // A single series is split into one set per point, of which just one is not 0 in each
      // category. Side by side the sets would leave thin bars with gaps; stacked, the one value
      // takes the full width.
      const int stacking = oneSeries ? (s.Stacked == csStacked100 ? csStacked100 : csStacked) : s.Stacked;
      if (stacking == csStacked)
        bars =
            horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalStackedBarSeries()) : new QStackedBarSeries();
      else if (stacking == csStacked100)
        bars =
            horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalPercentBarSeries()) : new QPercentBarSeries();
      else
        bars = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries()) : new QBarSeries();
      if (oneSeries) {
        // One series: each point its own colour (a set per point). The
        // legend, drawn in reverse, lists the points in the crosstab's
        // order: By Rows the columns run first to last, so their sets go in
        // from the last; By Cols the rows already run from the last.
        const TChartSeriesData& series = FData.Series[0];
        const size_t count = series.Points.size();
        for (size_t n = 0; n < count; ++n) {
          const size_t i = FByRows ? count - 1 - n : n;
          auto* set = new QBarSet(Q(series.Points[i].Label));
          // Set i holds its value at place i and 0 elsewhere: for the values 5, 2, 7 the set with
          // i = 1 is 0, 2, 0.
          for (size_t j = 0; j < series.Points.size(); ++j)
            set->append(i == j ? ChartLabelValue(series.Points[j].Value) : 0.0);
          // Taken from the point's index and not from the order of adding, so the colour belongs
          // to the point.
          set->setColor(ChartSeriesColor(int(i)));
          FLegendEntries.emplace_back(set->color(), set->label());
          set->setLabelFont(labelFont);
          set->setLabelColor(labelColor);
          bars->append(set);
        }
      } else {
        int index = 0;
        for (const TChartSeriesData& series : FData.Series) {
          auto* set = new QBarSet(Q(series.Title));
          // A bar set has one value per category, in the order of FData.Categories.
          for (const TChartPoint& point : series.Points) set->append(ChartLabelValue(point.Value));
          set->setColor(ChartSeriesColor(index++));
          FLegendEntries.emplace_back(set->color(), set->label());
          set->setLabelFont(labelFont);
          set->setLabelColor(labelColor);
          bars->append(set);
        }
      }
      bars->setLabelsVisible(s.Markers);
      bars->setLabelsFormat("@value");
      bars->setLabelsPrecision(10);
      bars->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
      added.push_back(bars);
    } else if (type == ctArea) {
      // Areas stack only when stacked or stacked to 100 %.
      const bool stack = s.Stacked == csStacked || s.Stacked == csStacked100;
      const size_t count = FData.Categories.size();
      // The totals are the 100 % of each category; base is the height the areas drawn so far have
      // reached there.
      std::vector<double> totals(count, 0.0), base(count, 0.0);
      if (s.Stacked == csStacked100)
        for (const TChartSeriesData& series : FData.Series)
          for (size_t i = 0; i < count && i < series.Points.size(); ++i) totals[i] += series.Points[i].Value;
      int index = 0;
      // The first series added lies at the bottom of a stack.
      for (const TChartSeriesData& series : FData.Series) {
        auto* upper = new QLineSeries();
        auto* lower = stack ? new QLineSeries() : nullptr;
        for (size_t i = 0; i < count && i < series.Points.size(); ++i) {
          double value = series.Points[i].Value;
          // With 30 and 10 in a category the total is 40, so the areas take 75 and 25, the second
          // from 75 up to 100. A total of 0 gives 0 and avoids the division.
          if (s.Stacked == csStacked100) value = totals[i] != 0 ? value * 100.0 / totals[i] : 0;
          value = ChartLabelValue(value);
          const double bottom = stack ? base[i] : 0;
          upper->append(double(i), bottom + value);
          if (lower) lower->append(double(i), bottom);
          // The rounded value is added, so the next area starts exactly on the edge of this one.
          if (stack) base[i] += value;
        }
        // Without a lower line the area reaches down to the axis.
        auto* area = new QAreaSeries(upper, lower);
        area->setName(Q(series.Title));
        QColor color = ChartSeriesColor(index++);
        // The legend gets the full colour; unstacked areas overlap and are made slightly
        // transparent only after this.
        FLegendEntries.emplace_back(color, area->name());
        if (!stack) color.setAlpha(200);
        area->setColor(color);
        area->setPointLabelsVisible(s.Markers);
        area->setPointLabelsFont(labelFont);
        area->setPointLabelsColor(labelColor);
        area->setPointLabelsFormat("@yPoint");
        area->setPointLabelsClipping(true);
        added.push_back(area);
      }
    } else {
      int index = 0;
      for (const TChartSeriesData& series : FData.Series) {
        auto* line = new QLineSeries();
        line->setName(Q(series.Title));
        for (size_t i = 0; i < series.Points.size(); ++i) {
          const double value = ChartLabelValue(series.Points[i].Value);
          // Stairs: each value holds until the next point.
          if (s.LineStairs && i > 0) line->append(double(i), ChartLabelValue(series.Points[i - 1].Value));
          line->append(double(i), value);
        }
        line->setColor(ChartSeriesColor(index++));
        FLegendEntries.emplace_back(line->color(), line->name());
        line->setPointsVisible(s.LinePoints);
        line->setMarkerSize(8);
        line->setPointLabelsVisible(s.Markers);
        line->setPointLabelsFont(labelFont);
        line->setPointLabelsColor(labelColor);
        line->setPointLabelsFormat("@yPoint");
        line->setPointLabelsClipping(true);
        if (oneSeries)
          for (int i = 0; i < line->count(); ++i) {
            // Stairs put two points for each value after the first: three values give five points,
            // and the points 0 to 4 map to the values 0, 1, 1, 2, 2.
            const int point = s.LineStairs ? (i + 1) / 2 : i;
            line->setPointConfiguration(i, QXYSeries::PointConfiguration::Color, ChartSeriesColor(point));
          }
        added.push_back(line);
      }
    }
    for (QAbstractSeries* series : added) {
      // The series has to be in the chart before it is attached; the axes were added above.
      FChart->addSeries(series);
      series->attachAxis(categories);
      series->attachAxis(values);
    }
    // A percentage area is made of ordinary lines, so the axis does not know about 100 and gets
    // its range by hand.
    if (type != ctBar && type != ctColumn && percent) values->setRange(0, 100);
    // Widens the range to round numbers. Percentages are left out, as their scale should end at
    // 100.
    if (!percent) values->applyNiceNumbers();
    categories->setVisible(s.AxisVisible);
    values->setVisible(s.AxisVisible);
    // The category axis draws the upright lines and the value axis the level ones, each only while
    // the axes show.
    categories->setGridLineVisible(s.VertLines && s.AxisVisible);
    values->setGridLineVisible(s.HorzLines && s.AxisVisible);
    // With lying bars the axes have changed places, so each takes the other's setting.
    if (horizontal) {
      categories->setGridLineVisible(s.HorzLines && s.AxisVisible);
      values->setGridLineVisible(s.VertLines && s.AxisVisible);
    }
    FChart->setPlotAreaBackgroundVisible(s.ShowFrame);
  }
  // Added from the last back: listed the other way round, in the
  // crosstab's order.
  std::reverse(FLegendEntries.begin(), FLegendEntries.end());
  ApplyChartLook();
}

void TChartForm::ApplyChartLook() {
  const TChartSettings& s = FSettings;
  QStringList lines;
  // The chart reads its title as HTML: a "<" or "&" in a line has to be escaped, and only the line
  // breaks are added as tags.
  for (int i = 0; i < FCrosstab->TitleLines().Count(); ++i) lines << Q(FCrosstab->TitleLines()[i]).toHtmlEscaped();
  // Leaves the text "Creating Chart..." standing until the crosstab is open or has a title.
  if (FChart->title() != QLatin1String("Creating Chart...") || FCrosstab->Active() || !lines.isEmpty())
    FChart->setTitle(FTitleShown ? lines.join("<br>") : QString());
  FChart->setTitleFont(ChartFont(s.TitleFont));
  FChart->setTitleBrush(BGR(s.TitleFont.Color));
  if (s.Gradient) {
    QLinearGradient gradient;
    // Coordinates run from 0 to 1 over the chart, so the gradient fits at any size.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    // 0 top to bottom, 1 bottom to top, 2 left to right, 3 right to left.
    static const QPointF starts[] = {{0, 0}, {0, 1}, {0, 0}, {1, 0}};
    static const QPointF ends[] = {{0, 1}, {0, 0}, {1, 0}, {0, 0}};
    // The number may come from a file; one outside the table is moved to the nearest end, 7 to 3
    // for example.
    const int direction = std::clamp(s.GradientDirection, 0, 3);
    gradient.setStart(starts[direction]);
    gradient.setFinalStop(ends[direction]);
    gradient.setColorAt(0, BGR(s.GradientStart));
    gradient.setColorAt(1, BGR(s.GradientEnd));
    FChart->setBackgroundBrush(gradient);
  } else {
    FChart->setBackgroundBrush(palette().color(QPalette::Window));
  }
  // The plot area stays unpainted, so the chart's background or gradient shows through it; the pen
  // draws the frame.
  FChart->setPlotAreaBackgroundBrush(Qt::NoBrush);
  FChart->setPlotAreaBackgroundPen(QPen(Qt::black));
  LayoutLegend();
}

QGraphicsItem* TChartForm::LegendItem() const { return FLegend; }

void TChartForm::LayoutLegend() {
  // Setting the margins below moves the plot area, which calls this method again; the flag ends
  // such a call at once.
  if (!FLegend || FLayingOutLegend) return;
  TFlagGuard laying(FLayingOutLegend);
  // The legend is built afresh each time, so the items of the last layout are deleted first.
  for (QGraphicsItem* item : FLegend->childItems()) delete item;
  const bool shown = FSettings.Legend && !FLegendEntries.empty() && !FChart->series().isEmpty();
  FLegend->setVisible(shown);
  // Empty unless a scroll line is drawn below; the mouse handlers then let their events pass.
  FLegend->ScrollLine = QRectF();
  QMargins margins = FChartMargins;
  if (shown) {
    const QFont font = FChart->legend()->font();
    const QFontMetricsF metrics(font);
    const qreal rowHeight = std::ceil(std::max<qreal>(metrics.height(), 12) + 1);
    const qreal swatch = std::round(metrics.height() * 0.7);
    const qreal gap = swatch;
    const QRectF area = FChart->rect();
    const qreal heading = FLegendHeading.empty() ? 0 : metrics.height() + 4;
    // From the chart's top (below the heading) to its foot: the legend
    // stands in the chart's right margin, beside the title as well.
    const qreal top = area.top() + margins.top() + heading;
    const qreal bottom = area.bottom() - margins.bottom();
    const int count = int(FLegendEntries.size());
    // At least one row, even when the chart is lower than a line of text.
    int rows = std::max(1, int((bottom - top) / rowHeight));
    // Rounds up: 30 entries over 12 rows take (30 + 11) / 12 = 3 columns.
    int columns = (count + rows - 1) / rows;
    // The legend takes what its entries need, up to half the chart's width
    // (the default window lists the demo data's owners whole), each column
    // as wide as its longest text; beyond that its columns are narrowed to
    // one width (texts cut, the whole text as tool tip) down to eight
    // characters, and then a scroll line shows.
    const qreal maxWidth = std::max<qreal>(area.width() * 0.5, 8 * metrics.averageCharWidth());
    const qreal around = swatch + 5 + gap;   // a column's width beside its text
    std::vector<qreal> texts;                // each column's text width
    // Fills texts with the longest text of each column as a side effect and returns the width of
    // all columns together.
    auto naturalWidth = [&] {
      texts.assign(size_t(columns), 0);
      for (int i = 0; i < count; ++i)
        texts[size_t(i / rows)] =
            std::max(texts[size_t(i / rows)], metrics.horizontalAdvance(FLegendEntries[size_t(i)].second));
      qreal width = 0;
      for (const qreal text : texts) width += around + text;
      return width;
    };
    int visible = columns;
    if (naturalWidth() > maxWidth) {
      qreal textWidth = *std::max_element(texts.begin(), texts.end());
      // Narrows the shared text width if needed and returns how many columns fit. With 300 to fill
      // and 30 around each text, three columns get 70 each and all show; ten would get 0, so the
      // minimum of eight characters applies and only some of them show.
      auto fit = [&] {
        if (columns * (around + textWidth) > maxWidth)
          textWidth = std::max(8 * metrics.averageCharWidth(), maxWidth / columns - around);
        return std::clamp(int(maxWidth / (around + textWidth)), 1, columns);
      };
      visible = fit();
      // The scroll line needs the place of one row, which can make more columns: 30 entries take 3
      // columns at 10 rows but 4 at 9. The widths are therefore worked out again.
      if (visible < columns && rows > 1) {   // the last line scrolls
        rows -= 1;
        columns = (count + rows - 1) / rows;
        visible = fit();
      }
      texts.assign(size_t(columns), textWidth);
    }
    FLegend->Columns = columns;
    FLegend->VisibleColumns = visible;
    // A larger window may need fewer columns than before; the remembered first column is then
    // moved back so that no empty ones show.
    FLegend->FirstColumn = std::clamp(FLegend->FirstColumn, 0, columns - visible);
    const int first = FLegend->FirstColumn;
    qreal x = 0;
    for (int c = first; c < first + visible; ++c) {
      const qreal textWidth = texts[size_t(c)];
      for (int r = 0; r < rows; ++r) {
        // Entries run down a column and then on to the next: with 9 rows, the column with index 3
        // starts at entry 27.
        const int i = c * rows + r;
        if (i >= count) break;
        const auto& [color, text] = FLegendEntries[size_t(i)];
        const qreal y = r * rowHeight;
        auto* box = new QGraphicsRectItem(x, y + (rowHeight - swatch) / 2, swatch, swatch, FLegend);
        box->setBrush(color);
        box->setPen(QPen(Qt::darkGray));
        auto* label = new QGraphicsSimpleTextItem(metrics.elidedText(text, Qt::ElideRight, textWidth), FLegend);
        label->setFont(font);
        label->setBrush(Qt::black);
        label->setPos(x + swatch + 5, y + (rowHeight - metrics.height()) / 2);
        // Only a text that was cut needs its full form as a tool tip.
        if (label->text() != text) label->setToolTip(text);
      }
      x += around + textWidth;
    }
    qreal width = x;
    qreal height = rows * rowHeight;
    if (visible < columns) {
      auto* line = new QGraphicsSimpleTextItem(
          QString::fromUtf8("\u25C0 %1\u2013%2 of %3 \u25B6").arg(first + 1).arg(first + visible).arg(columns), FLegend);
      line->setFont(font);
      // Narrow columns may be smaller than the scroll line's text, so the legend grows to hold it.
      width = std::max(width, line->boundingRect().width() + 2 * gap);
      // Set only in this branch; from here on Scroll can be reached by mouse and wheel.
      FLegend->ScrollLine = QRectF(0, height, width, rowHeight);
      line->setBrush(Qt::black);
      line->setPos((width - line->boundingRect().width()) / 2, height + (rowHeight - metrics.height()) / 2);
      line->setToolTip("Columns of the legend: click left or right, or turn the wheel, for more");
      height += rowHeight;
    }
    FLegend->setRect(0, 0, width, height);
    // Placed from the original right margin, as the widened one is the room the legend itself
    // stands in.
    FLegend->setPos(area.right() - FChartMargins.right() - width, top);
    margins.setRight(margins.right() + int(std::ceil(width)) + int(gap));
  }
  // Set only when it differs: a later notice about the plot area then finds the same margins and
  // brings no further change.
  if (FChart->margins() != margins) FChart->setMargins(margins);
  PlaceLegendHeading();
}

// The legend heading above the legend's top-left corner.
void TChartForm::PlaceLegendHeading() {
  // May be called before the heading exists. The heading shows only together with the legend, so
  // it is placed after the legend has its final position.
  if (!FHeadingItem) return;
  const bool shown = FLegend && FLegend->isVisible() && !FLegendHeading.empty();
  FHeadingItem->setVisible(shown);
  if (!shown) return;
  FHeadingItem->setFont(FChart->legend()->font());
  FHeadingItem->setText(Q(FLegendHeading));
  // Turned into the chart's coordinates, because the heading is a child of the chart and not of
  // the legend.
  const QRectF area = FLegend->mapRectToParent(FLegend->rect());
  const qreal height = FHeadingItem->boundingRect().height();
  // Four pixels above the legend, but not beyond the chart's upper edge.
  FHeadingItem->setPos(area.left(), std::max<qreal>(0, area.top() - height - 4));
}

// ---- pictures, saving and printing ------------------------------------------------------

QImage TChartForm::ChartImage() const { return FChartView->grab().toImage(); }

QByteArray TChartForm::ChartSvg() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(FChartView->size());
  // The same size as the view, so one unit in the picture is one pixel on the screen.
  generator.setViewBox(QRect(QPoint(0, 0), FChartView->size()));
  generator.setTitle(windowTitle());
  QPainter painter(&generator);
  FChartView->render(&painter);
  // The generator completes the document when the painter ends; the bytes are whole only after
  // this.
  painter.end();
  return bytes;
}

void TChartForm::CopyBitmapClick() { QApplication::clipboard()->setImage(ChartImage()); }

void TChartForm::CopyMetafileClick() {
  auto* mime = new QMimeData();
  mime->setData("image/svg+xml", ChartSvg());
  // The clipboard takes over the object, so it is not deleted here.
  QApplication::clipboard()->setMimeData(mime);
}

void TChartForm::SaveChartFile(const std::string& path) {
  THourglass wait;
  TIniMemo memo;
  memo.SetNoFieldSync(true);
  // Failures here and in the writing are thrown; SaveClick and SaveAsClick catch them and show the
  // message.
  if (!FCrosstab->SaveToIni(&memo)) throw std::runtime_error(FCrosstab->LastError());
  // Brings the setting in line with the direction now shown before it is written.
  FSettings.ByRows = FByRows;
  WriteChartSettings(memo, FSettings);
  WriteWholeFile(path, memo.SaveToText());
  // Name and marks change only after the file is written, so a failed save leaves the chart
  // modified under its old name.
  FFileName = path;
  FCrosstab->SetModified(false);
  FChanged = false;
  UpdateCaption();
  SetButtons();
}

void TChartForm::SaveByType(const std::string& path, int fileType) {
  // The type chosen in the dialog decides, whatever the name's extension;
  // the file written is the one the dialog named.
  switch (fileType) {
    // Only this type makes the file the chart's own; the exports below leave name and changed
    // marks untouched.
    case cfChart:
      SaveChartFile(path);
      break;
    case cfCSV:
      ExportCSV(*FCrosstab, path);
      break;
    case cfBitmap: {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      // The picture is made in memory first, so a failure to make it happens before the target
      // file is touched.
      if (!buffer.open(QIODevice::WriteOnly) || !ChartImage().save(&buffer, "BMP"))
        throw std::runtime_error("Cannot write " + path + ": the picture cannot be made");
      WriteWholeFile(path, bytes.toStdString());
      break;
    }
    case cfMetafile:
    case cfEnhancedMetafile:
      WriteMetafile(path, ChartImage(), fileType == cfEnhancedMetafile);
      break;
    case cfGIF:
      // The first title line goes into the picture as its comment; without a title the comment is
      // left out.
      WriteGifFile(path, ChartImage(), FCrosstab->TitleLines().Count() > 0 ? FCrosstab->TitleLines()[0] : "");
      break;
    default:
      // Reached by a type number outside the list; SaveAsClick shows the text.
      throw std::runtime_error("Unknown file format");
  }
}

bool TChartForm::SaveClick() {
  // A chart without a file has to ask for a name first. The result matters to closeEvent, which
  // keeps the window open on false.
  if (FFileName.empty()) return SaveAsClick();
  TButtonDown down(ToolButton("SaveButton"));
  try {
    SaveChartFile(FFileName);
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Save Chart", "Unable to write Chart file: " + FFileName + "\r\r" + error.what(), mtError, 0,
               mbOK);
    return false;
  }
  return true;
}

bool TChartForm::SaveAsClick() {
  TButtonDown down(ToolButton("SaveButton"));
  TFileDialogRequest request;
  request.Caption = "Save Chart";
  request.Filter = SaveFilter;
  if (!FFileName.empty()) {
    const QFileInfo info(Q(FFileName));
    request.Folder = S(info.absolutePath());
    // Only the last extension is dropped, so "a.b.pkc" is offered as "a.b".
    request.FileName = S(info.completeBaseName());
  }
  // The dialog gives the name its type's extension before it asks about
  // replacing a file.
  const std::optional<TSaveFileChoice> chosen = DialogService().SaveFile(request);
  // A cancelled dialog counts as not saved, so closing the window stops here as well.
  if (!chosen || chosen->Path.empty()) return false;
  const std::string path = chosen->Path;
  try {
    SaveByType(path, chosen->FilterIndex);
  } catch (const std::exception& error) {
    ShowMsgBox("Cannot Save Chart", "Unable to write Chart file: " + path + "\r\r" + error.what(), mtError, 0, mbOK);
    return false;
  }
  return true;
}

void TChartForm::PrintSetupClick() {
  // The orientation is stored among the chart's settings, so a confirmed setup makes the chart
  // worth saving.
  if (ExecutePrinterSetup(FSettings.Portrait)) FChanged = true;
  SetButtons();
}

void TChartForm::PrintClick() {
  TButtonDown down(ToolButton("PrintButton"));
  // The program's printer, or where none is installed a PDF file written
  // beside the chosen one and renamed when whole and on the disk.
  TPrintJob print(S(windowTitle()), "Chart");
  try {
    if (!print.Choose()) return;
    THourglass wait;
    QPagedPaintDevice& device = *print.Device();
    // There is a printer only in the first case; a PDF device has no document name to set here.
    if (QPrinter* printer = print.Printer()) printer->setDocName(windowTitle());
    // Orientation and margins have to be set before the painter begins, as the page size read
    // below depends on them.
    device.setPageOrientation(FSettings.Portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
    device.setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
    QPainter painter;
    if (!painter.begin(&device)) throw std::runtime_error("The chart cannot be printed.");
    const QRect page = painter.viewport();
    QSize size = FChartView->size();
    // Fills the page as far as the proportions allow: a view of 600 by 400 on a page of 3000 by
    // 4500 is drawn at 3000 by 2000.
    size.scale(page.size(), Qt::KeepAspectRatio);
    FChartView->render(&painter, QRectF(QPointF(page.topLeft()), QSizeF(size)));
    // The painter is ended before the job is finished, since the output is complete only then.
    print.End(painter);
    print.Finish(true);
  } catch (const std::exception& error) {
    // Tells the job that it failed before the message appears.
    print.Finish(false);
    ShowMsgBox("Print", error.what(), mtError, 0, mbOK);
  }
}

// ---- other windows ----------------------------------------------------------------------

TGraphProps* TChartForm::ShowProperties() {
  // One dialog per chart: an open one is brought to the front. The pointer becomes null by itself
  // when the dialog is closed and deleted.
  if (FProperties) {
    FProperties->raise();
    FProperties->activateWindow();
    return FProperties;
  }
  auto* dialog = new TGraphProps(*this);
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setWindowModality(Qt::ApplicationModal);
  FProperties = dialog;
  // Filled before it is shown, so that it opens with the chart's present settings.
  dialog->LoadFromChart();
  dialog->Pages()->setCurrentIndex(0);
  dialog->show();
  return dialog;
}

void TChartForm::ShowDataProperties(int page) {
  // The same condition by which SetButtons turns these commands off.
  if (!FCrosstab->SourceDataSet()) return;
  ::ShowDataProperties(this, S(windowTitle()), *FCrosstab, dpKeyColumn | dpLogTable | dpNoSortsOrColumns, page, nullptr,
                       FCrosstab.get());
}

// ---- messages and events ----------------------------------------------------------------

bool TChartForm::FormMessage(TFormMessageEvent& message) {
  // Only a visible chart with an open crosstab answers; false leaves the message to others.
  if (message.Message != WM_USER || !isVisible() || !FCrosstab->Active()) return false;
  switch (message.Code) {
    case vmColumns:
    // New columns or rules need a fresh build but do not touch the switch for sorts and
    // conditions.
    case vmRules:
      break;
    case vmSorts:
    case vmCrosstab:
    case vmFilter:
      // The switch has to follow the lists, which may just have become empty or got their first
      // entry.
      FCrosstab->SetSortOrFilter(FCrosstab->Sorts().Count() > 0 || FCrosstab->FilterList().Count() > 0);
      break;
    default:
      return false;
  }
  BuildCrosstab();
  Rebuild();
  return true;
}

void TChartForm::changeEvent(QEvent* event) {
  TVeskForm::changeEvent(event);
  // Qt reports gaining and losing the focus alike; only the gain matters here.
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // The modal dialog blocks this window, so it is brought back in front when the chart is
  // activated.
  if (FProperties && FProperties->isVisible()) {
    FProperties->raise();
    FProperties->activateWindow();
  } else {
    UpdateStatusUser(this);
  }
}

void TChartForm::closeEvent(QCloseEvent* event) {
  // Not asked when the closing is already decided, nor when there is no open crosstab to save.
  if (!FClosing && FCrosstab->Active() && Modified()) {
    const int answer = AskSaveChanges(true, ChartKind, FFileName, true);
    // Besides Cancel, a save that failed or was given up keeps the window open, so no work is
    // lost.
    if (answer == mrCancel || (answer == mrYes && !SaveClick())) {
      event->ignore();
      return;
    }
  }
  // From here on a further close event asks nothing more.
  FClosing = true;
  // The properties window works on this chart's crosstab, so it goes before the crosstab is
  // closed.
  CloseDataPropertiesFor(this);
  FCrosstab->Close();
  FCrosstab->DeleteTempTable();
  if (FProperties) FProperties->close();
  event->accept();
}

// ---- start-up ---------------------------------------------------------------------------

void InstallChartWindows() {
  TListWindowCommands& commands = ListWindowCommands();
  // The title passed in is not used; the chart makes its own from the crosstab.
  commands.OpenChartView = [](TFilterTable& view, const std::string&) {
    TChartForm* chart = CreateChartForm();
    chart->OpenChartView(view, nullptr);
  };
  commands.OpenChartFile = [](const std::string& path) -> QWidget* {
    // A failed open closes the window, which deletes itself; the guarded pointer does not outlive
    // it as a dangling one.
    QPointer<TChartForm> chart = CreateChartForm();
    if (!chart->OpenChartFile(path)) return nullptr;
    return chart.data();
  };
}
