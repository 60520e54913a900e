// The refusals of one action of the user on one or more commands (start, pause, stop, ...):
// each refused request is reported at level 5 with the reason the server's reply gave, and the
// commands a permission was refused for are listed in one "Error" box over the window that
// asked. The reason is the refusal's own (the reply's "Reason"), never read from the server's
// log, which reports a connection's first refusal only and may hold other clients' lines.
#pragma once

#include <QString>

#include <string>
#include <utility>

class DRX_CorvantileInterface;
class KRL_ServerLink;
class QWidget;

// `text` followed by ": <reason>" when the last reply of `server` refused the request with a
// reason; `text` alone otherwise (no reason, no interface).
std::string KRL_WithRefusalReason(DRX_CorvantileInterface* server, const std::string& text);

// The level-5 report of a refused request on `server`: the formatted text with the reason
// added (KRL_WithRefusalReason).
void KRL_ReportRefused(DRX_CorvantileInterface* server, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The "Error" box "<what>\n\n<reasons>" over `parent`, the reasons (one a line) shown as server
// texts, "The server gave no reason." when there are none. The one box of a refusal.
void KRL_RefusalBox(QWidget* parent, const QString& what, const std::string& reasons);

// GUI thread only, one object per action of the user.
class KRL_ActionRefusals {
 public:
  // `what` heads the box: the action's text without a command ("Cannot start command").
  explicit KRL_ActionRefusals(QString what) : what_(std::move(what)) {}

  // Right after `server` refused the request for one command: `report` (the action's line,
  // naming the command) goes to level 5 with the reason added (KRL_WithRefusalReason); a
  // refused permission is kept for the box as "<label>: <reason>", `label` naming the command.
  void Refused(DRX_CorvantileInterface* server, const std::string& report, const std::string& label);

  // The box over `parent` when a permission was refused: `what`, an empty line, the kept
  // lines. Nothing otherwise. 1 when shown.
  int ShowBox(QWidget* parent) const;

  // An action on one command: its refusal reported and its box shown at once.
  static void RefusedOne(QWidget* parent, DRX_CorvantileInterface* server, const QString& what,
                         const std::string& report, const std::string& label);

 private:
  QString what_;
  std::string lines_;  // "<label>: <reason>", one a line
};

// A dialog's request for its one command `name` failed on `server` (null: there was none to
// send on): KRL_ActionRefusals::RefusedOne with `report`, and when the connection is down the
// box that says so (KRL_TellConnectionDown, "<what> - <name>").
void KRL_CommandRequestFailed(QWidget* dialog, KRL_ServerLink* link, DRX_CorvantileInterface* server,
                              const std::string& report, const char* what, const std::string& name);
