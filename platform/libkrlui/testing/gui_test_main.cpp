// The main of every GUI test program: one QApplication on the offscreen platform (unless the
// environment names another, as the Xvfb runner does), the programs' common look, then the
// tests.
#include <QApplication>

#include <gtest/gtest.h>

#include "libkrlui/krl_application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  KRL_SetupApplication();
  return RUN_ALL_TESTS();
}
