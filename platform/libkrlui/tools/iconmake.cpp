// Build-time tool: renders the GUI icons named by the icon table into PNG files and writes the
// Qt resource file that lists them. Usage: krlui_iconmake <icons.tsv> <theme dir> <out dir>.
// A Tango source "<folder>/<name>" is rendered from <theme dir>/<folder>/<name>.svg; a source
// "glyph:<letters>:<colour>" is drawn as a plain rounded badge. Not part of any program.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// Turns each row of a tab-separated icon table into a PNG under the output directory and collects
// the names in a Qt resource file. main checks the row and picks a drawing routine by the source
// prefix; both routines return a square image on a transparent ground, and a null image means
// failure. Bad rows are reported and counted while the loop goes on, so one run shows them all.
// The resource file is written only when the count is zero.
QImage DrawGlyph(const QString& letters, const QColor& colour, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // For size 16 the margin is 2, the box 12 by 12 and the outline 1 pixel wide; the margin leaves
  // room for the outline, half of which lies outside the box.
  const qreal margin = size / 8.0;
  const QRectF box(margin, margin, size - 2 * margin, size - 2 * margin);
  painter.setPen(QPen(colour.darker(140), qMax(1.0, size / 16.0)));
  painter.setBrush(colour);
  if (letters.isEmpty()) {
    painter.drawEllipse(box);  // a status lamp
  } else {
    painter.drawRoundedRect(box, size / 6.0, size / 6.0);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // Three or more letters get a smaller font to fit the width: in a 12 pixel box two letters use
    // 7 pixels and three use 5. The lower limit of 5 matters for small icons: at size 8 the box is
    // 6 high and would give 3.
    font.setPixelSize(qMax(5, static_cast<int>(box.height() * (letters.size() > 2 ? 0.42 : 0.62))));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, letters);
  }
  return image;
}

QImage RenderSvg(const QString& path, int size) {
  QSvgRenderer renderer(path);
  // An unreadable or missing SVG ends as a null image, which main counts as a failed row.
  if (!renderer.isValid()) return QImage();
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The target is the full square, so a drawing that is not square is stretched to fill it.
  renderer.render(&painter, QRectF(0, 0, size, size));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: krlui_iconmake <icons.tsv> <theme dir> <out dir>\n");
    return 2;
  }
  // Has to be set before the application object is built, as Qt chooses its platform plugin there;
  // with "offscreen" the tool runs without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString table = QString::fromUtf8(argv[1]);
  const QString theme = QString::fromUtf8(argv[2]);
  const QString outDir = QString::fromUtf8(argv[3]);
  QFile in(table);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "krlui_iconmake: cannot read %s\n", argv[1]);
    return 1;
  }
  if (!QDir().mkpath(outDir + QStringLiteral("/images"))) {
    std::fprintf(stderr, "krlui_iconmake: cannot create %s/images\n", argv[3]);
    return 1;
  }
  QByteArray qrc("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n");
  int line = 0;
  int failed = 0;
  QTextStream stream(&in);
  while (!stream.atEnd()) {
    const QString row = stream.readLine();
    // Counted before blank and comment rows are skipped, so the messages give the true line of the
    // table.
    ++line;
    if (row.isEmpty() || row.startsWith(QLatin1Char('#'))) continue;
    const QStringList cells = row.split(QLatin1Char('\t'));
    bool sizeOk = false;
    // With a cell count other than three, sizeOk stays false and the row is refused before any
    // cell is indexed.
    const int size = cells.size() == 3 ? cells[2].toInt(&sizeOk) : 0;
    if (!sizeOk || size < 8 || size > 256) {
      std::fprintf(stderr, "%s:%d: expected <name> <source> <size>\n", argv[1], line);
      ++failed;
      continue;
    }
    const QString& name = cells[0];
    const QString& source = cells[1];
    QImage image;
    if (source.startsWith(QStringLiteral("glyph:"))) {
      const QStringList parts = source.split(QLatin1Char(':'));
      // An empty middle part still counts, so "glyph::red" splits into three and draws the lamp. A
      // wrong part count or colour name leaves the image null for the check below.
      if (parts.size() == 3 && QColor::isValidColorName(parts[2])) image = DrawGlyph(parts[1], QColor(parts[2]), size);
    } else {
      image = RenderSvg(theme + QLatin1Char('/') + source + QStringLiteral(".svg"), size);
    }
    // The format is given explicitly, so the file is a PNG whatever ending the name has.
    if (image.isNull() || !image.save(outDir + QStringLiteral("/images/") + name, "PNG")) {
      std::fprintf(stderr, "%s:%d: cannot make %s from %s\n", argv[1], line, qPrintable(name), qPrintable(source));
      ++failed;
      continue;
    }
    qrc += "  <file>images/" + name.toUtf8() + "</file>\n";
  }
  qrc += "</qresource>\n</RCC>\n";
  QFile out(outDir + QStringLiteral("/krlui_icons.qrc"));
  // The order matters: with a failed row the file is not opened, so an existing resource file is
  // not truncated.
  if (failed != 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(qrc) != qrc.size()) {
    std::fprintf(stderr, "krlui_iconmake: %d icon(s) failed or the resource file cannot be written\n", failed);
    return 1;
  }
  return 0;
}
