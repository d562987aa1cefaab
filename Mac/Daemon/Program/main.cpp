// The main application: brings the device layer up on the desktop, runs until terminated and shuts
// down in order (devices, then the device library).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "App/AZApplicationDelegate.h"
#include "App/AZDefaultApplicationServices.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "PFPresenterFeatureController.h"
#include "Presentation/PFPresentationMonitor.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {

void reportUncaughtException() {
    if (auto error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-presentation: uncaught exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "velmora-presentation: uncaught exception\n");
        }
    }
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(reportUncaughtException);
    if (platform::Bundle::main().bundlePath().empty())
        if (auto bundle = platform::Bundle::locateApplication("Velmora Presentation")) platform::Bundle::setMain(bundle);
    AZApplicationDelegate::initialize();

    PFPresenterFeatureController::instance();
    AZDefaultApplicationServices services([] { PFPresentationMonitor::instance().startMonitoring(); });
    AZApplicationDelegate delegate(services, platform::DistributedNotificationCenter::defaultCenter(),
                                   std::vector<std::string>(argv, argv + argc));
    auto& app = platform::Application::shared();
    app.setDelegate(&delegate);
    app.run();
    app.setDelegate(nullptr);
    return 0;
}
