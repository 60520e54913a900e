// DRX_SmtpClient: the mail client of the notifications, on libcurl's SMTP. One client sends
// the messages of one connection's settings; it is made, used and destroyed by one thread.
// What "login", "secure" and the connect mode mean here is in docs/notifications.md.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_Event;
class DRX_ProgressInterface;
class DRX_StringList;

// Connect modes: how the connection is secured. They are the values of the user options'
// `EmailConnectMode`, as the web's e-mail form names them.
inline constexpr u32 DRX_SMTP_TLS_IF_AVAILABLE = 0;  // "If Available, Use Secure TLS Connection"
inline constexpr u32 DRX_SMTP_TLS = 1;               // "Use Secure TLS Connection"
inline constexpr u32 DRX_SMTP_SSL = 2;               // "Use Secure SSL Connection"
// The connect mode that the stored pair of "Use Secure Connect" (`secure`) and the connect
// mode means: without secure, DRX_SMTP_TLS_IF_AVAILABLE whatever the mode; with secure,
// DRX_SMTP_SSL stays and every other value (0, or a number no form offers) is DRX_SMTP_TLS.
u32 DRX_SmtpConnectMode(int secure, u32 mode);
// Every SMTP exchange gives up after this long unless set otherwise.
inline constexpr u32 DRX_SMTP_DEFAULT_TIMEOUT = 60000;

class DRX_SmtpClient : public DRX_Object {
 public:
  DRX_SmtpClient();
  ~DRX_SmtpClient() override;
  DRX_SmtpClient(const DRX_SmtpClient&) = delete;
  DRX_SmtpClient& operator=(const DRX_SmtpClient&) = delete;

  // Settings to use before Connect. The CA file replaces the system's certificates for
  // verifying the server (empty: system's); the stop event, when set during an exchange,
  // ends it within a moment (the send fails).
  void SetCaFile(const char* path);
  void SetTimeout(u32 milliseconds);
  void SetStopEvent(DRX_Event* stop);

  // Keeps the server and account for the sends that follow and checks that the server
  // answers (and, with login set, accepts the account). login: authenticate; secure and
  // mode: how the connection is secured, read by DRX_SmtpConnectMode: if available
  // (STARTTLS when the server offers it, else plain text), TLS required (STARTTLS; implicit
  // TLS on port 465) or SSL (implicit TLS on any port). A password goes in plain text only
  // to a server on this computer. 0 with the cause in GetLastError() and GetLastErrorText();
  // the password never appears in a report or error text.
  int Connect(const char* server, u16 port, const char* user, const char* password, int login, int secure,
              u32 mode);
  // Sends one message. `to` is one or more addresses separated by "," or ";"; the To: header
  // and the envelope recipients come from the same checked list. A subject or address with
  // CR or LF is refused. The body is lines; bodyFormat is a report format code (0 HTML,
  // 1 text). The attachment, when given, is the file's content under its base name, with
  // attachmentFormat's MIME type (6 PDF, ...). The progress interface is not used.
  int SendMessageA(const char* from, const char* to, const char* subject, DRX_StringList* body, u32 bodyFormat,
                   DRX_ProgressInterface* progress);
  int SendMessageA(const char* from, const char* to, const char* subject, DRX_StringList* body, u32 bodyFormat,
                   const char* attachment, u32 attachmentFormat, DRX_ProgressInterface* progress);

  u32 GetLastError() const;
  const char* GetLastErrorText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
