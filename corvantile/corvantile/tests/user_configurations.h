// Test helper: the product configuration and the user configuration of the current data root,
// loaded the way the utility loads them (the product configuration "corvan" installed when
// missing), for tests that store commands, history or options before they run the program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "libbase/drx_configobj.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace corvantile_test {

struct Configurations {
  KRL_Config config{0xFFFFFFFFu};
  DRX_ConfigObj params{"Options"};
  std::unique_ptr<DRX_SyncConfigUser> user;
};

inline std::unique_ptr<Configurations> LoadConfigurations() {
  auto c = std::make_unique<Configurations>();
  u32 error = 0;
  int created = 0;
  EXPECT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  EXPECT_EQ(c->config.Init("corvan", &error), 1);
  EXPECT_EQ(c->config.LoadConfig(&error), 1);
  c->user = std::make_unique<DRX_SyncConfigUser>(&c->config, &c->params);
  EXPECT_EQ(c->user->Init(&c->config, nullptr), 1);
  EXPECT_EQ(c->user->LoadOrResetConfig(&c->config, nullptr), 1);
  return c;
}

}  // namespace corvantile_test
