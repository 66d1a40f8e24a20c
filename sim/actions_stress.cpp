// Background file traffic for stress runs: game threads that keep opening files while the script goes on
// driving the window, as the real game streams data while the player uses the overlay.
#include <memory>
#include <string>

#include "sim/actions.h"
#include "sim/file_traffic.h"
#include "sim/game_files.h"

namespace sim {
namespace {

std::unique_ptr<FileTraffic>& traffic() {
    static std::unique_ptr<FileTraffic> running;
    return running;
}

// open-traffic-start N PATH...: N threads open the paths in turn, without pause, until open-traffic-stop;
// each counts the first line of what it opened.
ActionRegistration start("open-traffic-start", [](Game&, const ActionArgs& args) -> std::string {
    return startTraffic(traffic(), args, "usage: open-traffic-start N PATH...", readFirstLineAndClose);
});

// open-traffic-stop: ends the traffic; the totals and, per path, how often each first line came back.
ActionRegistration stop("open-traffic-stop",
                        [](Game&, const ActionArgs&) -> std::string { return stopTraffic(traffic()); });

}  // namespace
}  // namespace sim
