// DRX_BurstReport: counted reports of events that come in floods.

#include "libbase/drx_burstreport.h"

#include <cinttypes>
#include <string_view>
#include <utility>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

// Notes are folded into one open count, and Flush turns that count into a line and starts over.
// Note ends by calling Flush, so an event can itself trigger the report that includes it.
DRX_BurstReport::DRX_BurstReport(u32 level, std::string prefix, std::string what, u64 burst, u64 interval)
    : level_(level), prefix_(std::move(prefix)), what_(std::move(what)), burst_(burst), interval_(interval) {}

void DRX_BurstReport::Note(const std::string& detail, u64 now) {
  if (count_ == 0) opened_ = now;
  ++count_;
  detail_ = detail;
  Flush(now);
}

void DRX_BurstReport::Flush(u64 now) {
  // With burst_ 2000 and a first event at 5000, an event at 6999 only counts and one at 7000
  // passes.
  if (count_ == 0 || now - opened_ < burst_) return;
  if (reported_ != 0 && now - reported_ < interval_) return;
  DRX_Report()(level_, "%s: %" PRIu32 " %s (last: %s)", prefix_.c_str(), count_, what_.c_str(),
               DRX_FormatPrintable(std::string_view(detail_).substr(0, 120)).c_str());
  reported_ = now;
  count_ = 0;
  detail_.clear();
}
