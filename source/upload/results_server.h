#pragma once

#include <cstddef>
#include <string>

// Where results are uploaded. One host serves "api/1/benchmark" and the pages "compare?id=%s", "credits"
// and "feedback".
//
// The host comes from the environment variable VELTRIM_RESULTS_HOST when it is set and non-empty,
// otherwise from the build option of the same name. The default is a name under the reserved ".invalid"
// domain, which never resolves: a build that nobody configured uploads nothing anywhere. A value may carry
// a port ("example.org:8443") but no scheme, path or spaces; a malformed value is ignored with a message.
std::string ResultsServerHost();

// Optional PEM bundle of certificate authorities to trust instead of the system's store (the bundle is
// then the only trust anchor), for a server with a private authority: VELTRIM_RESULTS_CA_BUNDLE from the
// environment, else the build option of the same name; empty means the system's store.
std::string ResultsServerCABundle();

// "https://<host>/<page>", for the pages opened in the browser.
std::string ResultsServerPageUrl(const std::string& page);

// "https://<host>/compare?id=<id>" for a stored result, the identifier percent-encoded so that whatever
// the server answered stays one query value.
std::string ResultsCompareUrl(const std::string& serverId);

// The longest page address the program opens, in bytes.
constexpr size_t kPageAddressLimit = 1024;

// True when the identifier can name a stored result: it is not empty and its comparison page address
// (ResultsCompareUrl) is at most kPageAddressLimit bytes long.
bool CompareUrlFits(const std::string& serverId);

// True when the text is a host name or address, optionally followed by ":<port>".
bool IsPlainHostText(const std::string& host);
