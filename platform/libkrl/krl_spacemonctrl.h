// DRX_SpaceMonCtrl: the thread that watches disk space. It measures the path of every
// enabled monitor of a DRX_SpaceMonList at the monitor's frequency, keeps its figures, status
// and free-space trend, and carries out the actions whose condition holds: the status shown
// to clients, an e-mail handed to a mailer, a command run with a time-out, each repeated as
// the action says. The records themselves live in krl_spacemon.h.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_valuetrend.h"

class DRX_SpaceMon;
class DRX_SpaceMonList;
class DRX_StringList;
class KRL_Config;
class KRL_ConfigUser;

// Monitor statuses (DRX_SpaceMon::GetStatus): clients show the figures only at 1.
inline constexpr u32 DRX_SPACEMON_STATUS_ERROR = 0;     // the path cannot be measured
inline constexpr u32 DRX_SPACEMON_STATUS_MEASURED = 1;  // the figures are current
inline constexpr u32 DRX_SPACEMON_STATUS_IDLE = 10;     // disabled or not measured yet
// Report statuses (DRX_SpaceMon::GetRepStatus and the actions' own).
inline constexpr u32 DRX_SPACEMON_REP_READY = 1;
inline constexpr u32 DRX_SPACEMON_REP_WARNING = 4;
inline constexpr u32 DRX_SPACEMON_REP_ERROR = 5;
// Command types of an action: the command name is a program with its arguments split at
// blanks (run without a shell), or a shell command line (run by /bin/sh -c as it stands).
inline constexpr u32 DRX_SPACEMON_COMMAND_PROGRAM = 0;
inline constexpr u32 DRX_SPACEMON_COMMAND_SHELL = 1;
// How long an action's command may run before it is ended.
inline constexpr u32 DRX_SPACEMON_COMMAND_TIMEOUT = 300000;

// Where the e-mail of an action goes: the server hands it to its notification controller.
// Called on the controller's thread without any lock of the monitor list held. The body is
// plain text, one line per entry.
class DRX_SpaceMonMailer {
 public:
  virtual ~DRX_SpaceMonMailer() = default;
  // 1 when the message was accepted for sending.
  virtual int SendSpaceMonMail(const char* address, const char* subject, DRX_StringList* body) = 0;
};

// Locking: the monitors and their actions are read and written under the list's mutex
// (GetMutex), never while a path is measured, a command runs or a mail is handed over; the
// trends under trend_mutex_ (taken inside the list's mutex, never the other way round).
// StartProcess, StopAll and the accessors may be called from any thread.
class DRX_SpaceMonCtrl : public DRX_ThreadObj {
 public:
  // The lists and configurations stay their owner's and must outlive the controller.
  DRX_SpaceMonCtrl(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SpaceMonList* monitors);
  ~DRX_SpaceMonCtrl() override;  // stops the thread
  DRX_SpaceMonCtrl(const DRX_SpaceMonCtrl&) = delete;
  DRX_SpaceMonCtrl& operator=(const DRX_SpaceMonCtrl&) = delete;

  // Starts the thread: measureAtOnce measures every enabled monitor at the start instead of
  // one interval later; sendEmail and runCommands allow those two kinds of action (the status
  // action always runs). A running controller is restarted with the new settings. 1 when
  // the thread runs; the list's ready event is set after the first round.
  int StartProcess(int measureAtOnce, u32 sendEmail, u32 runCommands);
  // Stops the thread and returns once it has ended (a command it runs is ended). 1.
  int StopAll();

  // Measures every enabled monitor now, on the caller's thread (the thread does the same on
  // its own); a monitor whose path cannot be measured gets status 0 and keeps the others
  // going.
  void MeasureAll(u64 now);

  // The free-space trend of a monitor: its status code (KRL_TREND_*) and text. 0 when the
  // monitor has not been measured.
  int GetTrend(u32 monitorId, u32* statusCode, std::string* text);

  void SetMailer(DRX_SpaceMonMailer* mailer) { mailer_.store(mailer); }
  // The thread's step in ms (1000 unless set): how often it looks whether a monitor is due.
  void SetTickInterval(u32 ms) { tick_ms_.store(ms == 0 ? 1 : ms); }
  void SetCommandTimeout(u32 ms) { command_timeout_.store(ms); }
  KRL_Config* GetConfig() const { return config_; }
  KRL_ConfigUser* GetUserConfig() const { return user_config_; }
  DRX_SpaceMonList* GetMonitorList() const { return monitors_; }

  u32 ThreadFunc() override;

 private:
  struct Work;
  // Which monitors a round measures: the due ones (and those never scheduled), all enabled
  // ones, or none (the first round without measuring at once only schedules them).
  enum class Round { kDue, kAll, kSchedule };
  struct Measurement;
  // One round: plans it, measures the due paths without the list's lock, applies the figures
  // and collects what the actions ask for.
  void Evaluate(u64 now, Round round, Work* work);
  // Under the list's lock: idles the disabled monitors, schedules, returns the due paths.
  std::vector<Measurement> Plan(u64 now, Round round);
  // Under the list's lock: the figures or the error of each path, the status and actions.
  void Apply(u64 now, const std::vector<Measurement>& measured, Work* work);
  void ApplyFigures(DRX_SpaceMon* monitor, const Measurement& m, u64 now, Work* work);
  // Sends the mails and runs the commands collected (no list lock); a command still running
  // when `stop` is set is ended.
  void Carry(Work* work, DRX_Event* stop);
  int RunCommand(u32 type, const std::string& command, DRX_Event* stop, std::string* failure);

  KRL_Config* const config_;
  KRL_ConfigUser* const user_config_;
  DRX_SpaceMonList* const monitors_;
  std::atomic<DRX_SpaceMonMailer*> mailer_{nullptr};
  std::atomic<u32> tick_ms_{1000};
  std::atomic<u32> command_timeout_{DRX_SPACEMON_COMMAND_TIMEOUT};
  std::atomic<int> measure_at_once_{1};
  std::atomic<u32> send_email_{1};
  std::atomic<u32> run_commands_{1};

  DRX_Mutex trend_mutex_;
  std::map<u32, std::unique_ptr<KRL_ValueTrend>> trends_;  // guarded by trend_mutex_: by monitor id
  std::map<u32, u64> next_due_;  // guarded by the list's mutex: when each monitor is measured next
};
