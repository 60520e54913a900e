// Test fixture base for whole engine runs: a temporary tree whose "root" directory is the
// data root, the product configuration and a default user configuration (with the free-space
// check off). Base is ::testing::Test or a parameterized test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "libbase/testing/fs_test_util.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"

template <typename Base = ::testing::Test>
class DRX_EngineFixture : public Base {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.Root().empty());
    setenv("CORVANTILE_ROOT", tree_.Dir("root").c_str(), 1);
    KRL_ForgetSecretKeys();
    u32 error = 0;
    ASSERT_TRUE(config_.Init("corvan", &error)) << error;
    user_ = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    ASSERT_TRUE(user_->IsValid());
    ASSERT_TRUE(user_->Init(&config_, nullptr));
    ASSERT_TRUE(user_->InitDefConfig(&config_));
    user_->SetCheckDiskSpace(0);
  }
  void TearDown() override {
    user_.reset();
    unsetenv("CORVANTILE_ROOT");
    KRL_ForgetSecretKeys();
  }

  drx_test::TempTree tree_;
  KRL_Config config_;
  std::unique_ptr<DRX_SyncConfigUser> user_;
};

// The same with the pair's two directories made: "src" and "dst" below the tree.
template <typename Base = ::testing::Test>
class DRX_EnginePairFixture : public DRX_EngineFixture<Base> {
 protected:
  void SetUp() override {
    DRX_EngineFixture<Base>::SetUp();
    if (this->HasFatalFailure()) return;
    src_ = this->tree_.Dir("src");
    dst_ = this->tree_.Dir("dst");
  }

  std::string src_;
  std::string dst_;
};
