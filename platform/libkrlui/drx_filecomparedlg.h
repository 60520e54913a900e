// DRX_FileCompareDlg: compares two files on the comparator's thread (DRX_FileComparator) and
// shows its progress, the changed ranges as they are found, the count and the similarity.
// Closing the dialog stops a comparison that still runs and waits for its thread.
#pragma once

#include <QDialog>
#include <QString>

#include "libbase/drx_filecompare.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"

class DRX_ProgressBar;
class DRX_StatusLabel;
class DRX_ToolButton;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;

// "Changed", "Only In First File", "Only In Second File"; "INV" for another kind.
const char* KRL_GetFileChangeText(u32 kind);

class DRX_FileCompareDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  explicit DRX_FileCompareDlg(QWidget* parent);
  ~DRX_FileCompareDlg() override;

  // Starts comparing the files named by the first two items of the list (their names are
  // the paths). 0 when the list does not name two paths or the comparison cannot start.
  int CompareFiles(DRX_List<unsigned long>* files);
  int CompareFiles(const char* first, const char* second);

  DRX_FileComparator* GetComparator() { return &comparator_; }
  QString GetStatusText() const;
  QString GetResultText() const;
  QTreeWidget* GetChangeList() const { return changes_; }

 public Q_SLOTS:
  void reject() override;  // Escape and the close box: stop a running comparison, then close
  // Shows what changed since the last look; the timer calls it.
  void Poll();

 private Q_SLOTS:
  void StopCompare();

 private:
  DRX_FileComparator comparator_;
  u32 shown_update_ = 0xFFFFFFFFu;  // the comparator's update id last shown
  QLineEdit* first_;
  QLineEdit* second_;
  QLabel* sizes_;
  DRX_StatusLabel* status_;
  DRX_ProgressBar* bar_;
  QLabel* result_;
  QTreeWidget* changes_;
  DRX_ToolButton* stop_;
  QTimer* timer_;
};
