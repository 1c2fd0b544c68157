/*
 * Decides which server results go to and builds the addresses of its pages. Environment variables
 * win over the build options, and the host is looked up anew for each address, so a change takes
 * effect at the next call.
 */
#include "upload/results_server.h"

#include "common/report.h"
#include "common/text_helpers.h"

#include <cctype>
#include <cstdlib>

#ifndef VELTRIM_RESULTS_HOST_DEFAULT
#define VELTRIM_RESULTS_HOST_DEFAULT "results.veltrim.invalid"
#endif
#ifndef VELTRIM_RESULTS_CA_BUNDLE_DEFAULT
#define VELTRIM_RESULTS_CA_BUNDLE_DEFAULT ""
#endif

namespace {

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

bool IsPlainHostText(const std::string& host) {
    if (host.empty() || host.front() == '-' || host.front() == ':')
        return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which plain char
    // can give for non-ASCII bytes.
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
            return false;
    }
    return true;
}

std::string ResultsServerHost() {
    // Read on every call: the value is tiny and tests change it within one process.
    std::string host = EnvironmentText("VELTRIM_RESULTS_HOST");
    if (!host.empty()) {
        if (IsPlainHostText(host))
            return host;
        UserNotice("VELTRIM_RESULTS_HOST is not a host name (\"%s\"); using %s", host.c_str(),
                   VELTRIM_RESULTS_HOST_DEFAULT);
    }
    return VELTRIM_RESULTS_HOST_DEFAULT;
}

std::string ResultsServerCABundle() {
    std::string bundle = EnvironmentText("VELTRIM_RESULTS_CA_BUNDLE");
    return bundle.empty() ? std::string(VELTRIM_RESULTS_CA_BUNDLE_DEFAULT) : bundle;
}

std::string ResultsServerPageUrl(const std::string& page) {
    return "https://" + ResultsServerHost() + "/" + page;
}

std::string ResultsCompareUrl(const std::string& serverId) {
    const std::string id = PercentEncode(serverId, "-._~", false);
    return ResultsServerPageUrl("compare?id=" + id);
}

bool CompareUrlFits(const std::string& serverId) {
    // The limit counts encoded bytes, so an escaped byte costs three. With a 23-character host the
    // fixed part takes 43 bytes, leaving 981 for the identifier.
    return !serverId.empty() && ResultsCompareUrl(serverId).size() <= kPageAddressLimit;
}
