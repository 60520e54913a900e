#include "libkrlui/drx_chartdlg.h"

#include <QListWidget>
#include <QStackedWidget>

#include "libcore/history/chartdata.h"

struct DRX_ChartDlgEx::Chart {};

DRX_ChartDlgEx::DRX_ChartDlgEx(QWidget* parent, KRL_Config*, KRL_ConfigUser*, const char*) : QDialog(parent) {}
DRX_ChartDlgEx::~DRX_ChartDlgEx() = default;
int DRX_ChartDlgEx::AddChart(const char*, const char*, const char*, u32, u32, DRX_ChartData**) { return 0; }
int DRX_ChartDlgEx::FillDialog() { return 0; }
int DRX_ChartDlgEx::GetChartCount() const { return static_cast<int>(charts_.size()); }
