// DRX_SyncPropDlg: what one pending action of a preview will do, with the source and the
// destination file side by side (full path, modification date, size, each date and size
// marked against the other side). From it the user opens either file or directory, views
// either file's properties and compares the two files. It changes nothing.
#pragma once

#include <QDialog>

#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_StatusLabel;
class DRX_SyncActionList;
class KRL_Config;
class KRL_ConfigUser;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
struct tagDRX_SYNC_ACTION;

class DRX_SyncPropDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // None of the pointers is owned. What the dialog shows of the action and its list is copied
  // here: the preview may rebuild the list while the dialog is open.
  DRX_SyncPropDlg(QWidget* parent, KRL_Config* config, KRL_ConfigUser* userConfig, DRX_ConfigObj* options,
                  DRX_SyncActionList* actions, tagDRX_SYNC_ACTION* action);
  ~DRX_SyncPropDlg() override;

  // Fills the names, dates and sizes and the two full paths; 1.
  int FillDialog();

  const std::string& GetSourcePath() const { return sides_[0].path; }
  const std::string& GetDestPath() const { return sides_[1].path; }
  QToolButton* GetSourceButton() const { return sides_[0].menu; }
  QToolButton* GetDestButton() const { return sides_[1].menu; }
  QToolButton* GetCompareButton() const { return compare_; }
  DRX_StatusLabel* GetActionLabel() const { return label_; }

 public Q_SLOTS:
  void ViewSourceProperties();
  void OpenSourceFile();
  void OpenSourceDir();
  void ViewDestProperties();
  void OpenDestFile();
  void OpenDestDir();
  void CompareFiles();

 protected:
  // The size text of one side ("1.50 KB"); with compare set and the sizes different,
  // " (Larger)" or " (Smaller)" against the other side. 1.
  int BuildFileSizeString(u64 size, u64 otherSize, int compare, std::string* out);

 private:
  // One side of the action: index 0 the source, 1 the destination.
  struct Side {
    u32 dirId = 0;
    u64 size = 0;
    u64 time = 0;
    std::string dir;   // the side's directory; empty when the list does not hold its id
    std::string path;  // the full path of a file action; empty for a directory action
    QLineEdit* name = nullptr;
    QLineEdit* date = nullptr;
    QLineEdit* sizeText = nullptr;
    QToolButton* menu = nullptr;
  };

  // The side's directory and the action's file name joined, normalised.
  std::string FilePath(int side) const;
  std::string DateText(int side) const;
  void FillSizes();
  void ViewProperties(int side);
  void OpenFile(int side);
  void OpenDir(int side);
  QToolButton* BuildSideMenu(int side, const char* text, int minWidth);

  KRL_Config* const config_;
  KRL_ConfigUser* const user_config_;
  DRX_ConfigObj* const options_;
  bool has_action_ = false;
  i32 action_type_ = 0;
  i32 dst_exists_ = 0;
  Side sides_[2];
  QVBoxLayout* layout_;
  DRX_StatusLabel* label_;
  QToolButton* compare_;
};
