// File-type icons of the lists (by the name's extension) and whether a file can be shown as
// an image preview.
#pragma once

class QPixmap;

class DRX_PixmapFactory {
 public:
  // The 16 x 16 icon of the file's type; non-zero when one was given.
  static int CreateFileTypeIconSmall(const char* fileName, QPixmap* pixmap);
};

// 1 when the file's extension names an image format Qt can read.
int DRX_IsImagePreviewSupported(const char* fileName);
