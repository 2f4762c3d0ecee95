#pragma once

// Start-up's part of the updater: the one updater of the process with the real network and
// system, told by the settings whether to check and install by itself, and told that the app
// is idle while no terminal workspace is open.

#include <memory>

namespace ostrel {

class AppSettings;
class DesktopUpdater;
class UpdateHttp;
class UpdateSystem;

class RunningUpdater {
public:
    explicit RunningUpdater(AppSettings& settings);
    ~RunningUpdater();
    RunningUpdater(const RunningUpdater&) = delete;
    RunningUpdater& operator=(const RunningUpdater&) = delete;

    DesktopUpdater& updater() { return *updater_; }

private:
    std::unique_ptr<UpdateHttp> http_;
    std::unique_ptr<UpdateSystem> system_;
    std::unique_ptr<DesktopUpdater> updater_;
};

}  // namespace ostrel
