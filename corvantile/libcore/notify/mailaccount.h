// The mail account of the user options as every sender reads it: the notifications
// controller and the web's e-mail server test connect the same way (server, account,
// "Use Secure Connect" with the connect mode, CA file). Not the sending itself.
#pragma once

#include <string>

#include "libbase/drx_types.h"

class DRX_SmtpClient;
class KRL_ConfigUser;

struct DRX_MailAccount {
  std::string server;
  std::string user;
  std::string password;
  std::string from;
  std::string caFile;
  u16 port = 0;
  int login = 0;
  int secure = 0;
  u32 mode = 0;

  DRX_MailAccount() = default;
  DRX_MailAccount(const DRX_MailAccount&) = default;
  DRX_MailAccount& operator=(const DRX_MailAccount&) = default;
  ~DRX_MailAccount();  // the password's copy is wiped

  // Copies the account of the user options; the caller holds the configuration's lock.
  void Read(const KRL_ConfigUser* options);
  // Connects the client with the account (DRX_SmtpClient::Connect): 1, or 0 with the cause
  // in the client's GetLastErrorText().
  int Connect(DRX_SmtpClient* client) const;
};
