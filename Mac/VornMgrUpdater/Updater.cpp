// VornPresentationUpdater: one update-server operation per run, answered by distributed
// notifications.
#include "Mac/VornMgrUpdater/ApplicationDelegate.h"
#include "Mac/VornMgrUpdater/CommandLineParser.h"
#include "Mac/VornMgrUpdater/UpdateThread.h"
#include "platform/core/Bundle.h"
#include "platform/core/TerminationSignals.h"

int main(int argc, char** argv) {
    // Ended by SIGTERM (the application gives up on a silent run) or Ctrl-C, the run stops in order:
    // a download removes what it wrote.
    platform::routeTerminationSignals();
    demalu::RequestInfo info;
    updater::option::CommandLineStream stream(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0));
    updater::option::deserialize(stream, info, updater::CommandLineParser());
    updater::fillDefaultPublicKey(info, platform::Bundle::main());
    auto thread = std::make_unique<UpdateThread>(info);
    // An invalid request does nothing and says so with the exit status (the log has the reason).
    if (!thread->hasEngine()) return 2;
    ApplicationDelegate delegate(std::move(thread));
    platform::Application::shared().setDelegate(&delegate);
    platform::Application::shared().run();
    platform::Application::shared().setDelegate(nullptr);
    return 0;
}
