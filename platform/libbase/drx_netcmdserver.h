// DRX_NetServer<T>: a command server that dispatches each request by its name to a member
// function of its owner T. The table is filled while the derived server is constructed and
// only read afterwards (the base accepts no connection before Start()).
#pragma once

#include <cinttypes>

#include "libbase/drx_hash.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_report.h"

template <class T>
class DRX_NetServer : public DRX_VirtualCmdServer {
 public:
  using Handler = int (T::*)(DRX_NetServerAgent* agent, DRX_NetMessage* request, DRX_NetMessage* reply);

  DRX_NetServer(T* owner, const char* version, u16 port, u32* error, const DRX_NetServerSettings& settings)
      : DRX_VirtualCmdServer(version, port, error, settings), owner_(owner) {}
  ~DRX_NetServer() override { StopAll(); }

  // Appends a handler under a name; a name registered twice keeps reaching the first
  // handler. A null handler is refused (0); a null name registers nothing (1).
  int RegisterCommand(const char* name, Handler handler) {
    if (handler == nullptr) {
      DRX_Report()(5, "Invalid callback function !!!");
      return 0;
    }
    if (name == nullptr) return 1;
    handlers_.Add(handler, name);
    return 1;
  }

  // Starts accepting connections once the derived server has registered its handlers;
  // a failure is reported and leaves the server invalid.
  int Start() {
    u32 error = 0;
    if (!IsValid() || !Lock(&error)) {
      DRX_Report()(5, "DRX_NetServer::DRX_NetServer: Cannot start process thread (ERR:%" PRIu32 ")", error);
      SetValid(0);
      return 0;
    }
    return 1;
  }

  int DoCommand(DRX_NetServerAgent* agent, DRX_NetMessage* request, DRX_NetMessage* reply) override {
    Handler handler = nullptr;
    if (!handlers_.Lookup(request->GetCommandName(), &handler)) {
      // Once per connection: a peer cannot fill the server's log with unknown names.
      if (agent->TakeRefusalReport()) {
        DRX_Report()(5, "DRX_NetServer::DoCommand: Invalid command - %s", request->GetCommandName());
      }
      return 0;
    }
    return (owner_->*handler)(agent, request, reply);
  }
  int ConnectEvent(DRX_NetServerAgent* agent) override { return owner_->ConnectEvent(agent); }
  int DisconnectEvent(DRX_NetServerAgent* agent) override { return owner_->DisconnectEvent(agent); }
  u32 GetServerLoginMode() override { return owner_->GetLoginMode(); }

 private:
  T* const owner_;
  DRX_NameHashTable<Handler> handlers_;  // written while constructing, read-only afterwards
};
