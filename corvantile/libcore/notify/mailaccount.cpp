// DRX_MailAccount: one reading of the user options' mail account for every sender.
#include "libcore/notify/mailaccount.h"

#include "libbase/drx_crypto.h"
#include "libbase/drx_smtp.h"
#include "libkrl/krl_configuser.h"

// Keeps a copy of the user options' mail settings between Read, which fills it, and Connect, which
// hands it to an SMTP client; the password bytes are overwritten here before the string releases
// them.
DRX_MailAccount::~DRX_MailAccount() { DRX_Cleanse(password.data(), password.size()); }

void DRX_MailAccount::Read(const KRL_ConfigUser* options) {
  server = options->GetEmailServer();
  port = options->GetEmailServerPort();
  user = options->GetEmailAccount();
  password = options->GetEmailPassword();
  login = options->GetEmailLogin();
  secure = options->GetEmailSecureConnect();
  mode = options->GetEmailConnectMode();
  from = options->GetEmailAddress();
  caFile = options->GetEmailCaFile();
}

int DRX_MailAccount::Connect(DRX_SmtpClient* client) const {
  // An empty path leaves the client's own CA setting untouched.
  if (!caFile.empty()) client->SetCaFile(caFile.c_str());
  return client->Connect(server.c_str(), port, user.c_str(), password.c_str(), login, secure, mode);
}
