#include "libkrlui/drx_chartdlg.h"

#include <QListWidget>
#include <QStackedWidget>

#include "libcore/history/chartdata.h"

struct DRX_ChartDlgEx::Chart {
  DRX_ChartData data;
};

DRX_ChartDlgEx::DRX_ChartDlgEx(QWidget* parent, KRL_Config*, KRL_ConfigUser*, const char*) : QDialog(parent) {}
DRX_ChartDlgEx::~DRX_ChartDlgEx() = default;
int DRX_ChartDlgEx::AddChart(const char* name, const char*, const char* title, u32, u32, DRX_ChartData** chart) {
  charts_.push_back(std::make_unique<Chart>());
  charts_.back()->data.SetName(name);
  charts_.back()->data.SetTitle(title);
  if (chart != nullptr) *chart = &charts_.back()->data;
  return 1;
}
int DRX_ChartDlgEx::FillDialog() { return charts_.empty() ? 0 : 1; }
int DRX_ChartDlgEx::GetChartCount() const { return static_cast<int>(charts_.size()); }
DRX_ChartData* DRX_ChartDlgEx::GetChartData(int index) const {
  return index >= 0 && index < GetChartCount() ? &charts_[static_cast<size_t>(index)]->data : nullptr;
}
