// The sync preview dialog against the server program: a preview scan of 100,000 empty files
// (1,000 directories) is paged into the dialog with its refresh run back to back, so the
// figure is what paging, the list's appends, the display feeder and the view cost, not the
// 200 ms timer. Counters: seconds to all pages, seconds until the view is complete (the
// first MaxPreviewActions rows), pages and actions per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimerEvent>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench_server.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrlui/krl_application.h"
#include "libpanes/drx_clientpreviewdlg.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kDirs = 1000;
constexpr u32 kFilesPerDir = 100;

bench::ServerProcess g_server;
u32 g_command = DRX_INVALID_ID;

std::string Source() { return g_server.dir + "/trees/src"; }
std::string Dest() { return g_server.dir + "/trees/dst"; }

void Tick(DRX_ClientPreviewDlg& dialog) {
  QTimerEvent event(dialog.GetRefreshTimerId());
  QCoreApplication::sendEvent(&dialog, &event);
}

void BM_PreviewPaging100k(benchmark::State& state) {
  auto client = bench::Login(g_server);
  if (!client) return state.SkipWithError("login failed");
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);
  for (auto _ : state) {
    // The scan itself is not timed: the dialog starts on a finished preview.
    if (!client->StartCommand(g_command, 0, 1)) return state.SkipWithError("preview scan refused");
    tagDRX_SYNC_COMMAND_STATUS status;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!client->GetCommandStatus(g_command, 1, &status)) return state.SkipWithError("status failed");
    } while (status.B != 0 || status.A == 10 || status.A == 11 || status.A == 12 || status.A == 14);

    const auto start = std::chrono::steady_clock::now();
    DRX_ClientPreviewDlg dialog(nullptr, &config, &user, &params, client.get(), g_command, "Preview");
    if (!dialog.UpdateDialog()) return state.SkipWithError("the dialog could not start");
    u32 ticks = 2;
    while (dialog.GetActionList()->GetActionCount() < dialog.GetCommandStatus().F) Tick(dialog), ++ticks;
    const double pages = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (dialog.IsDisplayActive()) {
      Tick(dialog);
      QCoreApplication::processEvents();
    }
    const double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(pages);
    const double actions = dialog.GetActionList()->GetActionCount();
    state.counters["actions"] = actions;
    state.counters["refreshes"] = ticks;
    state.counters["all_pages_s"] = pages;
    state.counters["view_done_s"] = shown;
    state.counters["actions_per_s"] = actions / pages;
  }
}
BENCHMARK(BM_PreviewPaging100k)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

bool StartServer() {
  if (!bench::StartServerProgram(CORVANS_PROGRAM, "preview_dialog_bench", &g_server)) return false;
  for (u32 d = 0; d < kDirs; ++d) {
    const fs::path dir = fs::path(Source()) / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (u32 f = 0; f < kFilesPerDir; ++f) std::ofstream(dir / ("f" + std::to_string(f) + ".dat"));
  }
  auto client = bench::Login(g_server);
  if (!client) return false;
  g_command = bench::AddCommand(client.get(), "Preview", Source(), Dest(), 0);
  return g_command != DRX_INVALID_ID;
}

void StopServer() {
  if (g_server.pid > 0) kill(g_server.pid, SIGTERM);
  bench::EndServer(g_server.pid, g_server.dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  KRL_SetupApplication();
  u32 unused = 0;
  return bench::RunAroundServer(
      argc, argv, &unused, [] { return StartServer(); }, StopServer,
      "preview_dialog_bench: the server did not start or take its command");
}
