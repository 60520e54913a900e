// Test helpers of the product platform tests: a private temporary data root (CORVANTILE_ROOT
// points to it for the test's lifetime) and a thread-safe capture of reports.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_report.h"
#include "libkrl/krl_secret.h"

class TempDataRoot {
 public:
  TempDataRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "krl-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    base_ = made != nullptr ? made : "";
    const char* old = getenv("CORVANTILE_ROOT");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    Use("root");
  }
  ~TempDataRoot() {
    if (had_old_) {
      setenv("CORVANTILE_ROOT", old_.c_str(), 1);
    } else {
      unsetenv("CORVANTILE_ROOT");
    }
    KRL_ForgetSecretKeys();
    std::error_code ignored;
    if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
  }
  TempDataRoot(const TempDataRoot&) = delete;
  TempDataRoot& operator=(const TempDataRoot&) = delete;

  // Points CORVANTILE_ROOT at "<base>/<name>" (not created); returns that path.
  std::string Use(const std::string& name) {
    root_ = base_ + "/" + name;
    setenv("CORVANTILE_ROOT", root_.c_str(), 1);
    return root_;
  }
  const std::string& Root() const { return root_; }
  // A scratch directory beside the data root (created).
  std::string Scratch(const std::string& name) const {
    std::string path = base_ + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::string base_;
  std::string root_;
  std::string old_;
  bool had_old_ = false;
};

class ReportCapture {
 public:
  ReportCapture() {
    previous_ = DRX_SetReportSink([this](const DRX_ReportRecord& r) {
      std::lock_guard<std::mutex> hold(mutex_);
      texts_.emplace_back(r.level, r.text);
    });
  }
  ~ReportCapture() { DRX_SetReportSink(previous_); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  std::vector<std::pair<u32, std::string>> Texts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return texts_;
  }
  // 1 when a report of that level contains the text.
  bool Contains(u32 level, const std::string& part) const {
    for (const auto& [l, t] : Texts()) {
      if (l == level && t.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // 1 when any report contains the text.
  bool AnyContains(const std::string& part) const {
    for (const auto& entry : Texts()) {
      if (entry.second.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<u32, std::string>> texts_;
  DRX_ReportSink previous_;
};
