// Test helper: collects the reports made while it lives (level and text, from any thread),
// then restores the previous report sink. Shared by the tests of every module.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_report.h"

class DRX_ReportCapture {
 public:
  using Record = std::pair<u32, std::string>;

  DRX_ReportCapture() {
    previous_ = DRX_SetReportSink([this](const DRX_ReportRecord& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.emplace_back(r.level, r.text);
    });
  }
  ~DRX_ReportCapture() { DRX_SetReportSink(previous_); }
  DRX_ReportCapture(const DRX_ReportCapture&) = delete;
  DRX_ReportCapture& operator=(const DRX_ReportCapture&) = delete;

  std::vector<Record> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // The texts alone, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (Record& r : Records()) texts.push_back(std::move(r.second));
    return texts;
  }
  // The texts of the reports of this level, in order.
  std::vector<std::string> Texts(u32 level) const {
    std::vector<std::string> texts;
    for (Record& r : Records()) {
      if (r.first == level) texts.push_back(std::move(r.second));
    }
    return texts;
  }
  // A report of exactly this level and text was made.
  bool Has(u32 level, const std::string& text) const {
    for (const Record& r : Records()) {
      if (r.first == level && r.second == text) return true;
    }
    return false;
  }
  // Some report's text contains `part`.
  bool Contains(const std::string& part) const {
    for (const Record& r : Records()) {
      if (r.second.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Some report of this level contains `part`.
  bool Contains(u32 level, const std::string& part) const {
    for (const Record& r : Records()) {
      if (r.first == level && r.second.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  DRX_ReportSink previous_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;  // guarded by mutex_
};
