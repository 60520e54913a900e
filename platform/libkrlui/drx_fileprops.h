// DRX_FilePropDlg: what the system knows of one file, read-only: name, type, sizes, times,
// owner, group and permission bits, the access control list and the extended attributes. A
// symbolic link is shown as a link (its own data and its target text), never followed.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class KRL_Config;
class KRL_ConfigUser;
class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
struct tagDRX_FILE_PROPERTIES;

// A file time as the dialogs show it: "YYYY-MM-DD HH:MM:SS" in local time; "NA" for 0.
std::string KRL_FormatFileTime(u64 absTime);
// A size as "1.50 KB (1,536 Bytes)"; below 1024 bytes only "N Bytes".
std::string KRL_FormatFileSize(u64 bytes);
// Permission bits as ls shows them, with the octal value: "-rw-r--r-- (0644)".
std::string KRL_FormatFileMode(u32 mode);
// An extended attribute's value: the text when it is printable UTF-8, else its bytes in hex
// (at most 64, then "...") with the byte count.
std::string KRL_FormatXattrValue(const std::string& value);

class DRX_FilePropDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations and the options record are the caller's; none is owned.
  DRX_FilePropDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* userConfig, DRX_ConfigObj* options);
  ~DRX_FilePropDlg() override;

  // Reads the entry at path and fills the dialog (mode 0, the only one). 0 when the entry
  // cannot be read: reported, with an "Error" box.
  int Init(const char* path, int mode);

  // The value shown for a caption ("Size:", "Owner:", ...); empty when there is no such row.
  QString GetValue(const char* caption) const;
  QString GetAclText() const;
  QString GetXattrNote() const;
  QTreeWidget* GetXattrList() const { return xattrs_; }

 private:
  void AddRow(QFormLayout* form, const char* caption, const std::string& value);
  void Fill(const std::string& path, const tagDRX_FILE_PROPERTIES& props);

  KRL_Config* const config_;
  KRL_ConfigUser* const user_config_;
  DRX_ConfigObj* const options_;
  QTabWidget* tabs_;
  QFormLayout* general_;
  QFormLayout* security_;
  QPlainTextEdit* acl_;
  QLabel* xattr_note_;
  QTreeWidget* xattrs_;
};
