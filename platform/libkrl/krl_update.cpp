// KRL_Update's descriptor reader and KRL_UpdateManager's check: one HTTPS GET through
// libcurl (TLS verified, https only, size capped, stoppable), then a version compare.

#include "libkrl/krl_update.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <pugixml.hpp>
#include <string_view>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_config.h"

// ---- versions ----

u32 DRX_GetAbsVersion(const char* version) {
  // Each part is weighted so that comparing two totals orders the versions: "2.5.13" becomes
  // 2005013. Missing parts count as 0, so "2.6" becomes 2006000 and ranks above it.
  if (version == nullptr) return 0;
  std::string_view rest(version);
  static constexpr u32 kScale[] = {1000000, 1000, 1};
  u64 total = 0;
  for (u32 part = 0; part < 3; ++part) {
    const size_t dot = rest.find('.');
    u32 number = 0;
    // On the last part dot is npos, so substr takes all that is left. The limit of 999 stops a
    // part from carrying into the one before it: "1.1000.0" would otherwise equal "2.0.0". The
    // major number has no such limit here.
    if (!DRX_ParseU32(rest.substr(0, dot), &number) || (part > 0 && number > 999)) return 0;
    total += static_cast<u64>(number) * kScale[part];
    if (dot == std::string_view::npos) {
      // The sum is 64 bits wide so that a large major number shows up here instead of wrapping:
      // "4294.967.295" just fits, while "4295" gives 4295000000 and is refused with 0.
      return total <= std::numeric_limits<u32>::max() ? static_cast<u32>(total) : 0;
    }
    rest.remove_prefix(dot + 1);
  }
  return 0;  // more than three numbers
}

// ---- the descriptor ----

const char* KRL_Update::GetPackageTypeName() const {
  switch (d_.package_type_) {
    case KRL_UPDATE_PACKAGE_UPDATE:
      return "Update";
    case KRL_UPDATE_PACKAGE_SETUP:
      return "Setup";
    default:
      return "INV";
  }
}

// The descriptor's elements and the members they fill.
struct KRL_UpdateFields {
  // Pointers to members let one loop in ParseDescriptor fill every text field; a new text element
  // needs a member in Data and a row in kTexts.
  struct Text {
    const char* key;
    std::string KRL_Update::Data::*member;
    u32 size;  // the field's size, terminator included
  };
  static constexpr u32 kName = DRX_MAX_NAME;
  static constexpr u32 kPath = DRX_MAX_PATH;
  static constexpr Text kTexts[] = {
      {"PlatformName", &KRL_Update::Data::platform_name_, kName},
      {"ProductName", &KRL_Update::Data::product_name_, kName},
      {"Version", &KRL_Update::Data::version_, kName},
      {"Date", &KRL_Update::Data::date_, kName},
      {"ServerName", &KRL_Update::Data::server_name_, kName},
      {"Url", &KRL_Update::Data::url_, kName},
      {"ReleaseNotesUrl", &KRL_Update::Data::release_notes_url_, kName},
      {"SHA256", &KRL_Update::Data::sha256_, kName},
      {"LocalFileName", &KRL_Update::Data::local_file_name_, kPath},
      {"RemoteFileName", &KRL_Update::Data::remote_file_name_, kPath},
      {"RemoteDir", &KRL_Update::Data::remote_dir_, kPath},
      {"FtpServer", &KRL_Update::Data::ftp_server_, kName},
      {"FtpUser", &KRL_Update::Data::ftp_user_, kName},
      {"FtpPassword", &KRL_Update::Data::ftp_password_, kName},
  };
  // Only u32 members fit this table. PortNumber (u16) and FileSize (u64) are therefore read one by
  // one in ParseDescriptor.
  struct Number {
    const char* key;
    u32 KRL_Update::Data::*member;
  };
  static constexpr Number kNumbers[] = {
      {"PackageType", &KRL_Update::Data::package_type_},
      {"ProductType", &KRL_Update::Data::product_type_},
      {"RefId", &KRL_Update::Data::ref_id_},
  };
};

// Everything is read into a local record that replaces *this only after the last check has passed,
// so a failure at any step leaves the caller's descriptor as it was. On success the operation code
// is back at KRL_UPDATE_OP_NONE, since the new record starts with it.
int KRL_Update::ParseDescriptor(const char* text, size_t size, std::string* reason) {
  auto fail = [&](const std::string& why) {
    if (reason != nullptr) *reason = "the update descriptor is invalid (" + why + ")";
    return 0;
  };
  pugi::xml_document document;
  if (text == nullptr || !document.load_buffer(text, size, pugi::parse_default, pugi::encoding_utf8)) {
    return fail("not XML");
  }
  const pugi::xml_node root = document.child("Update");
  if (!root) return fail("no Update element");
  KRL_Update next;  // a descriptor replaces every field: what it lacks is empty
  for (const KRL_UpdateFields::Text& row : KRL_UpdateFields::kTexts) {
    // child() returns the first element of that name, so a repeated element is ignored.
    const pugi::xml_node node = root.child(row.key);
    if (!node) continue;
    const std::string value = node.text().get();
    // The size counts the terminator, hence >=. The length is in UTF-8 bytes, so a text with
    // non-ASCII letters reaches the limit with fewer characters.
    if (value.size() >= row.size) return fail(std::string(row.key) + " is too long");
    next.d_.*row.member = value;
  }
  for (const KRL_UpdateFields::Number& row : KRL_UpdateFields::kNumbers) {
    const pugi::xml_node node = root.child(row.key);
    if (node && !DRX_ParseU32(node.text().get(), &(next.d_.*row.member))) return fail(std::string(row.key) + " is no number");
  }
  if (const pugi::xml_node node = root.child("PortNumber")) {
    // The port is read as 32 bits and checked before it is narrowed; a direct cast would turn
    // 65536 into port 0.
    u32 port = 0;
    if (!DRX_ParseU32(node.text().get(), &port) || port > 0xFFFF) return fail("PortNumber is no port");
    next.d_.port_number_ = static_cast<u16>(port);
  }
  if (const pugi::xml_node node = root.child("FileSize")) {
    if (!DRX_ParseU64(node.text().get(), &next.d_.file_size_)) return fail("FileSize is no number");
  }
  // The number is derived from the text and not read from the XML, so the two cannot disagree.
  // Since 0 stands for an invalid version, "0.0.0" is refused as well.
  next.d_.abs_version_ = DRX_GetAbsVersion(next.d_.version_.c_str());
  if (next.d_.abs_version_ == 0) return fail("no valid Version");
  *this = next;
  return 1;
}

// ---- fetching ----

namespace {

// Lets a unique_ptr own the curl handle, so that each early return in Check releases it.
struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// What the transfer's callbacks share with the caller.
struct Transfer {
  std::string body;
  bool too_large = false;
  DRX_Event* stop = nullptr;
};

// libcurl may call this many times for one answer, so the limit applies to the sum so far.
// Returning fewer bytes than were given makes libcurl fail with a general write error; too_large
// tells Check the real cause.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->body.size() + bytes > KRL_UPDATE_MAX_DESCRIPTOR) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// libcurl calls this during the transfer, about once a second even when no data moves, which
// bounds how long a stop takes. The wait of 0 only polls the event; a result other than 0 aborts
// the transfer.
int StopRequested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->stop != nullptr && transfer->stop->Wait(0) == 1 ? 1 : 0;
}

bool IsHttps(const std::string& url) {
  static constexpr std::string_view kScheme = "https://";
  // A bare scheme without a host is refused too, and the loop below can index the prefix without a
  // further length check.
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != kScheme[i]) return false;
  }
  return true;
}

// The update address a product configuration names; "" when it names none.
std::string UpdateUrl(KRL_Config* config) {
  if (config == nullptr) return "";
  const std::string resource = config->GetUpdateResourceName();
  // A resource that holds a scheme of its own is taken whole, whatever the scheme; Check later
  // refuses anything but https.
  if (resource.find("://") != std::string::npos) return resource;
  const std::string server = config->GetUpdateServerName();
  if (server.empty()) return "";
  std::string url = "https://" + server;
  // Ports 443 and 0 (not set) add nothing to the address. Port 8443 with the resource "app.xml"
  // appends ":8443/app.xml" to the server name, the slash being added below.
  if (config->GetUpdatePortNumber() != 443 && config->GetUpdatePortNumber() != 0) {
    url += ":" + std::to_string(config->GetUpdatePortNumber());
  }
  if (resource.empty() || resource[0] != '/') url += "/";
  return url + resource;
}

}  // namespace

// Members are initialized in the order the class declares them: product_type_ must stay declared
// before product_name_, which is looked up from it.
KRL_UpdateManager::KRL_UpdateManager(KRL_Config* config, KRL_ConfigUser* /*userConfig*/, DRX_ConfigObj* /*params*/)
    : default_url_(UpdateUrl(config)),
      ca_file_(config != nullptr ? config->GetUpdateCaFile() : ""),
      product_type_(config != nullptr ? config->GetProductType() : 0),
      product_name_(KRL_GetProductName(product_type_)) {
  SetReportThreadErrors(1);
}

// The thread uses the members and the virtual ThreadFunc, so it must have ended before this part
// of the object is destroyed.
KRL_UpdateManager::~KRL_UpdateManager() { StopAll(); }

int KRL_UpdateManager::CheckUpdates(u32* error, const char* banner) {
  // A running thread may be reading banner_, so it is left alone then; Start refuses the call in
  // that case.
  if (GetThreadStatus() != DRX_THREAD_STATUS_RUNNING) banner_ = banner != nullptr ? banner : "";
  return Start(default_url_, 1, nullptr, error);
}

int KRL_UpdateManager::GetUpdateEx(KRL_Update* update, u32* error) {
  const bool own = update != nullptr && *update->GetUrl() != '\0';
  return Start(own ? std::string(update->GetUrl()) : default_url_, 0, update, error);
}

// Both kinds of check begin here, one at a time: a second request is refused, not queued. The
// plain members may be written without a lock because no thread runs between the join and Lock.
int KRL_UpdateManager::Start(const std::string& url, int print, KRL_Update* target, u32* error) {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    if (error != nullptr) *error = DRX_ERR_THREAD_RUNNING;
    return 0;
  }
  Unlock(__FILE__);  // joins an earlier check that has ended
  url_ = url;
  print_ = print;
  target_ = target;
  // Set before Lock starts the thread. Set afterwards, it could overwrite the final status of a
  // quick check, and a caller polling for the end would wait forever.
  status_.store(KRL_UPDATE_STATUS_ACTIVE);
  if (!Lock(error)) {
    // No thread will set a final status now, so the ACTIVE set above must be taken back.
    status_.store(KRL_UPDATE_STATUS_FAILED);
    return 0;
  }
  return 1;
}

// A transfer in progress sees the stop through StopRequested and fails; the thread still stores
// that outcome, and writes the caller's record, before it ends.
int KRL_UpdateManager::StopAll() {
  Unlock(__FILE__);
  return 1;
}

// The returned copy is made before the lock is released, so the caller never sees a half-written
// result.
KRL_Update KRL_UpdateManager::GetUpdate() const {
  std::lock_guard<std::mutex> lock(result_mutex_);
  return result_;
}

std::string KRL_UpdateManager::GetStatusText() const {
  std::lock_guard<std::mutex> lock(result_mutex_);
  return status_text_;
}

int KRL_UpdateManager::Check(const std::string& url, KRL_Update* update, std::string* reason, bool* answered) {
  *answered = false;
  if (url.empty()) {
    *reason = "no update address is configured";
    return 0;
  }
  if (!IsHttps(url)) {
    *reason = "the update address must use https - " + url;
    return 0;
  }
  static std::once_flag curlInit;
  // Managers check on threads of their own, so the process-wide set-up of libcurl must run exactly
  // once, before the first handle is made.
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    *reason = "the HTTPS client cannot start";
    return 0;
  }
  Transfer transfer;
  transfer.stop = GetStopEvent();
  const long timeout = static_cast<long>(timeout_ms_.load());
  // Starts empty because libcurl does not fill it for every error; the general text for the result
  // code is used then.
  char curlError[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // IsHttps has looked only at the first address; this keeps a redirect from leaving https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host that was asked for.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a configured file libcurl keeps its default certificate store.
  if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  // This limit covers the whole transfer, connecting and redirects included. libcurl takes 0 as no
  // limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // Keeps libcurl from using signals for its time-outs, which are unsuitable in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Refuses an answer whose announced length is too large before its body is read; WriteBody
  // enforces the same limit on the bytes that arrive.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(KRL_UPDATE_MAX_DESCRIPTOR));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only when this is 0; without it a stop would go unnoticed
  // until the time-out.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopRequested);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
  const std::string agent = product_name_ + "/" + KRL_PRODUCT_VERSION;
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  const CURLcode result = curl_easy_perform(c);
  // Tested first, because a transfer ended by WriteBody also carries an error code and would
  // otherwise be reported as a plain write error.
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    *reason = "the update descriptor is larger than " + std::to_string(KRL_UPDATE_MAX_DESCRIPTOR) + " bytes";
    return 0;
  }
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    *reason = "the check was stopped";
    return 0;
  }
  if (result != CURLE_OK) {
    *reason = *curlError != '\0' ? curlError : curl_easy_strerror(result);
    return 0;
  }
  *answered = true;
  long httpStatus = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &httpStatus);
  // An error page such as a 404 is a completed transfer to libcurl, so without this test its body
  // would go to the XML reader.
  if (httpStatus != 200) {
    *reason = "the update server answered with HTTP status " + std::to_string(httpStatus);
    return 0;
  }
  if (!update->ParseDescriptor(transfer.body.data(), transfer.body.size(), reason)) return 0;
  // Type 0, also the value when the element is absent, fits every product. *update is already
  // filled when this test fails, so the caller must not use it then.
  if (update->GetProductType() != 0 && update->GetProductType() != product_type_) {
    *reason = "the update descriptor is for another product (type " + std::to_string(update->GetProductType()) + ")";
    return 0;
  }
  return 1;
}

u32 KRL_UpdateManager::ThreadFunc() {
  if (print_ && !banner_.empty()) {
    std::printf("%s", banner_.c_str());
    // Flushed now so that the banner is visible while the check waits for the network.
    std::fflush(stdout);
  }
  KRL_Update update;
  std::string reason;
  bool answered = false;
  const int checked = Check(url_, &update, &reason, &answered);
  std::string text;
  const u32 running = DRX_GetAbsVersion(KRL_PRODUCT_VERSION);
  if (!checked) {
    // Drops what a descriptor refused after parsing may have left behind, so that a failure
    // publishes an empty record.
    update = KRL_Update();
    update.SetOpCode(KRL_UPDATE_OP_CANNOT_CHECK);
    text = "Cannot check for updates: " + reason;
    // An update server out of reach (no network, a closed machine, the placeholder address of
    // a fresh configuration) is nothing to act on: information, once per process, never
    // among the errors. A server that answered with something unusable is a warning.
    static std::atomic<bool> unreachableReported{false};
    // A printing check shows its outcome itself and reports nothing. Testing print_ first also
    // keeps it from using up the single unreachable report, which all managers of the process
    // share.
    if (!print_ && answered) {
      DRX_Report()(DRX_LEVEL_WARNING, "KRL_UpdateManager::CheckUpdates: %s", text.c_str());
    } else if (!print_ && !unreachableReported.exchange(true)) {
      DRX_Report()(DRX_LEVEL_INFO, "KRL_UpdateManager::CheckUpdates: %s", text.c_str());
    }
  } else if (update.GetAbsVersion() > running) {
    // Only a strictly higher version gets here; an equal or older one counts as current. Any
    // package type other than setup is offered as an update.
    update.SetOpCode(update.GetPackageType() == KRL_UPDATE_PACKAGE_SETUP ? KRL_UPDATE_OP_SETUP : KRL_UPDATE_OP_UPDATE);
    text = "A newer version of " + product_name_ + " is available: " + update.GetVersion() + " (installed " +
           KRL_PRODUCT_VERSION + ")";
    if (!print_) DRX_Report()(DRX_LEVEL_INFO, "KRL_UpdateManager::CheckUpdates: %s", text.c_str());
  } else {
    update.SetOpCode(KRL_UPDATE_OP_CURRENT);
    text = product_name_ + " is up to date (version " + KRL_PRODUCT_VERSION + ")";
  }
  if (print_) {
    std::printf("%s.\n", text.c_str());
    if (update.GetOpCode() == KRL_UPDATE_OP_UPDATE || update.GetOpCode() == KRL_UPDATE_OP_SETUP) {
      if (*update.GetDate() != '\0') std::printf("Release date: %s\n", update.GetDate());
      if (*update.GetUrl() != '\0') std::printf("Download: %s\n", update.GetUrl());
      if (*update.GetReleaseNotesUrl() != '\0') std::printf("Release notes: %s\n", update.GetReleaseNotesUrl());
    }
    std::fflush(stdout);
  }
  {
    std::lock_guard<std::mutex> lock(result_mutex_);
    result_ = update;
    status_text_ = text;
  }
  // Written without a lock: the caller may read its record only once the status has left ACTIVE,
  // so this must stay ahead of the store below.
  if (target_ != nullptr) *target_ = update;
  // Stored last: whoever sees DONE or FAILED finds the result, the text and the caller's record
  // complete.
  status_.store(checked ? KRL_UPDATE_STATUS_DONE : KRL_UPDATE_STATUS_FAILED);
  return checked ? 0 : 1;
}
