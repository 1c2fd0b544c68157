#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// HTTPS form POST of one text field, synchronous on the caller's thread.
//
// Both calls post to "https://<host>/<path>" with TLS certificates verified (the system's store, or the
// CA bundle of ResultsServerCABundle() alone when one is set) and return the server's reply body whatever the
// HTTP status. A transport failure (no connection, refused certificate, time-out, oversized reply) logs
// "SendPOSTData failed" to standard error and returns the empty text.

// Multipart form: field "data" holding the payload; the body is the payload's length plus 89 bytes.
std::string SendPOSTData(const std::string& host, const std::string& path, const std::string& payload);

// The same field as "data=<payload>", application/x-www-form-urlencoded.
std::string SendPOSTDataUrlEncoded(const std::string& host, const std::string& path,
                                   const std::string& payload);

// Bounds of one exchange. libcurl waits forever by default, and the upload thread posts one document at a
// time, so a stalled or hostile server must not hold it (an exit gives the exchange up sooner, see
// TrySendPOSTData).
struct PostLimits {
    long connectSeconds = 15;
    long totalSeconds = 60;
    std::size_t maxReplyBytes = 1 << 20;
};

// SendPOSTData with explicit limits (SendPOSTData uses the defaults above).
std::string SendPOSTDataWithLimits(const std::string& host, const std::string& path,
                                   const std::string& payload, const PostLimits& limits);

// How one exchange ended: a reply arrived (failure empty), or why none did.
struct PostOutcome {
    std::string reply;    // the reply body; empty when none arrived, or when it was empty or not UTF-8
    std::string failure;  // the transport failure ("Couldn't connect to server", "Timeout was reached", ...)
    bool aborted = false; // `abort` was set: the exchange was given up, its connection closed
};

// The multipart POST of SendPOSTData, telling a transport failure from a reply. When `abort` is given, the
// exchange is given up within about 0.1 s of it being set (and not begun when it is set already), a host
// name lookup that is still under way included: the lookup is left behind, not waited for.
PostOutcome TrySendPOSTData(const std::string& host, const std::string& path, const std::string& payload,
                            const PostLimits& limits, const std::atomic<bool>* abort);

// Sets up libcurl and its TLS library once for the process (the POST calls do it themselves). The TLS
// library registers its clean-up at exit then, so an object destroyed at exit that must still post (or
// wait for a post) is made after this call.
void InitHttpPost();

// The multipart body that SendPOSTData sends for a payload, byte for byte.
std::string MakeMultipartBody(const std::string& payload);
