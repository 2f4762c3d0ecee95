/*
 * Turns the build-time download address into a constant and hands it out, refusing to compile
 * unless callers can append a path such as kLatestFolder directly to it.
 */
#include "ostrel_core/agent_download.h"

#ifndef OSTREL_AGENT_DOWNLOAD_BASE
#error "OSTREL_AGENT_DOWNLOAD_BASE is set by the build"
#endif

namespace ostrel::agentsite {

namespace {

constexpr std::string_view kDownloadBase = OSTREL_AGENT_DOWNLOAD_BASE;
static_assert(kDownloadBase.starts_with("https://"), "the agent is downloaded over HTTPS");
static_assert(!kDownloadBase.ends_with('/'), "the base address has no trailing slash");

}  // namespace

std::string_view downloadBase() {
    return kDownloadBase;
}

}  // namespace ostrel::agentsite
