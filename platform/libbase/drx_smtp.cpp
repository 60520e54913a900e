// DRX_SmtpClient: placeholder until the libcurl client lands; every send fails.
#include "libbase/drx_smtp.h"

#include "libbase/drx_errors.h"

struct DRX_SmtpClient::Impl {
  std::string error_text = "The mail client is not available in this build.";
};

DRX_SmtpClient::DRX_SmtpClient() : impl_(std::make_unique<Impl>()) {}
DRX_SmtpClient::~DRX_SmtpClient() = default;
void DRX_SmtpClient::SetProxy(const char*, u16) {}
void DRX_SmtpClient::SetCaFile(const char*) {}
void DRX_SmtpClient::SetTimeout(u32) {}
void DRX_SmtpClient::SetStopEvent(DRX_Event*) {}
int DRX_SmtpClient::Connect(const char*, u16, const char*, const char*, int, int, u32) { return 0; }
int DRX_SmtpClient::SendMessageA(const char*, const char*, const char*, DRX_StringList*, u32,
                                 DRX_ProgressInterface*) {
  return 0;
}
int DRX_SmtpClient::SendMessageA(const char*, const char*, const char*, DRX_StringList*, u32, const char*, u32,
                                 DRX_ProgressInterface*) {
  return 0;
}
u32 DRX_SmtpClient::GetLastError() const { return DRX_ERR_NOT_SUPPORTED; }
const char* DRX_SmtpClient::GetLastErrorText() const { return impl_->error_text.c_str(); }
