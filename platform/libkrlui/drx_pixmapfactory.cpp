// File-type icons: one table of extensions.
#include "libkrlui/drx_pixmapfactory.h"

#include <QByteArray>
#include <QImageReader>
#include <QPixmap>
#include <QString>

namespace {

// Chooses a small icon for a file and tells whether it can be previewed, going by the extension
// alone; the file itself is not opened. Both functions share one helper that yields the extension
// in lower case, so table entries must be lower case too.
struct TypeRow {
  const char* extension;
  const char* icon;
};
constexpr TypeRow kTypes[] = {
    {"txt", ":/images/file_text_16px.png"}, {"log", ":/images/file_text_16px.png"},
    {"csv", ":/images/file_csv_16px.png"},  {"xls", ":/images/file_excel_16px.png"},
    {"xlsx", ":/images/file_excel_16px.png"}, {"htm", ":/images/file_html_16px.png"},
    {"html", ":/images/file_html_16px.png"}, {"xml", ":/images/file_xml_16px.png"},
    {"json", ":/images/file_json_16px.png"}, {"pdf", ":/images/file_pdf_16px.png"},
    {"png", ":/images/file_png_16px.png"},  {"jpg", ":/images/file_jpg_16px.png"},
    {"jpeg", ":/images/file_jpg_16px.png"}, {"gz", ":/images/gzip_file_16px.png"},
    {"zip", ":/images/gzip_file_16px.png"},
};

// The dot must follow at least one character of the last path part: "a/b.TXT" gives "txt", while
// ".log", "dir.d/readme" and a null name give an empty string.
QString Extension(const char* fileName) {
  const QString name = QString::fromUtf8(fileName != nullptr ? fileName : "");
  const int slash = name.lastIndexOf(QLatin1Char('/'));
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > slash + 1 ? name.mid(dot + 1).toLower() : QString();
}

}  // namespace

int DRX_PixmapFactory::CreateFileTypeIconSmall(const char* fileName, QPixmap* pixmap) {
  if (pixmap == nullptr) return 0;
  const QString extension = Extension(fileName);
  // The text icon stands for unknown or absent extensions.
  const char* icon = ":/images/file_text_16px.png";
  for (const TypeRow& row : kTypes) {
    if (extension == QLatin1String(row.extension)) icon = row.icon;
  }
  *pixmap = QPixmap(QString::fromUtf8(icon));
  // A null pixmap means the icon could not be loaded.
  return pixmap->isNull() ? 0 : 1;
}

int DRX_IsImagePreviewSupported(const char* fileName) {
  // The formats depend on the Qt image plugins present at run time.
  const QString extension = Extension(fileName);
  return !extension.isEmpty() && QImageReader::supportedImageFormats().contains(extension.toLatin1()) ? 1 : 0;
}
