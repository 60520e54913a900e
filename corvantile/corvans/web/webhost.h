// DRX_WebHost: what the web interface needs of the server: the command service (the one way
// to the commands, the configurations and the runs), the debug log of the message console,
// the browser sessions (kept by the host across restarts of the web interface) and the
// restart request. Every member is called from the HTTP server's worker threads, many at once.
#pragma once

class DRX_CommandService;
class DRX_DebugLog;
class DRX_WebSessions;

class DRX_WebHost {
 public:
  virtual ~DRX_WebHost() = default;
  // Never null while the web interface runs; the objects lock themselves.
  virtual DRX_CommandService* GetCommandService() = 0;
  virtual DRX_DebugLog* GetDebugLog() = 0;
  // Lives as long as the host, longer than any web server object made on it.
  virtual DRX_WebSessions* GetWebSessions() = 0;
  // Asks the controller's loop to stop and start the server's parts again.
  virtual void RequestRestart() = 0;
};
