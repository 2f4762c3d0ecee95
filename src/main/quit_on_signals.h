#pragma once

namespace ostrel {

// SIGTERM and SIGINT end the event loop normally, so pending writes finish before exit.
void quitOnTerminationSignals();

}  // namespace ostrel
