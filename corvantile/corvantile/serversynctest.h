// DRX_SyncServerTest: an end-to-end test of a running server through the command protocol.
// It makes a command on the server over two empty directories that server and utility share,
// fills the source with test files, lets the server sync them (directly, then by preview and
// execution) and checks the command's counters after every run; then it removes its command
// and its files.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

class DRX_CorvantileInterface;

class DRX_SyncServerTest : public DRX_Object {
 public:
  DRX_SyncServerTest();
  ~DRX_SyncServerTest() override;
  DRX_SyncServerTest(const DRX_SyncServerTest&) = delete;
  DRX_SyncServerTest& operator=(const DRX_SyncServerTest&) = delete;

  // Makes the two directories when missing (each must then be empty), fetches the server's
  // configurations and runs the test named by -test in `options` (every test without one).
  // 1 when the tests passed; 0 after the message of the first failure. The connection stays
  // the caller's.
  int Execute(DRX_ConfigObj* options, DRX_CorvantileInterface* server, const char* commandName,
              const std::string& source, const std::string& dest);

  // The standard test: direct sync of 30 files of 4096 bytes, a second sync that finds
  // nothing, preview and execution into the emptied destination, a second preview with
  // nothing to do. 1 when every step passed.
  int StandardTest(DRX_CorvantileInterface* server, const char* commandName, const std::string& source,
                   const std::string& dest);

 private:
  KRL_Config config_{KRL_PRODUCT_SERVER};
  std::unique_ptr<DRX_SyncConfigUser> user_config_;
  DRX_ConfigObj params_{"Params"};
};
