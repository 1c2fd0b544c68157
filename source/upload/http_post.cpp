#include "upload/http_post.h"

#include "common/report.h"
#include "common/text_helpers.h"
#include "common/utf8_text.h"
#include "upload/results_server.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace {

const char kBoundary[] = "XXX-BOUNDARY-XXX";

struct ReplyBuffer {
    std::string data;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
};

size_t AppendReply(char* bytes, size_t size, size_t count, void* user) {
    auto* reply = static_cast<ReplyBuffer*>(user);
    const size_t n = size * count;
    if (reply->data.size() + n > reply->maxBytes) {
        reply->tooLarge = true;
        return 0; // anything but n makes libcurl abort the transfer
    }
    reply->data.append(bytes, n);
    return n;
}

void LogFailure(const char* reason) {
    PlatformLog("SendPOSTData failed\n");
    if (reason && *reason)
        PlatformLog(std::string("SendPOSTData: ") + reason + "\n");
}

// Posts one body with the given content type and returns the reply, or why none came. No redirect is
// followed and only HTTPS is spoken. The transfer runs on a multi handle that is polled in short slices,
// so that `abort` (when given) ends it within one slice, whatever state the exchange is in.
PostOutcome Post(const std::string& host, const std::string& path, const std::string& body,
                 const std::string& contentType, bool acceptAnything, const PostLimits& limits,
                 const std::atomic<bool>* abort) {
    constexpr int kSliceMs = 100;
    PostOutcome outcome;
    const auto aborted = [abort] { return abort != nullptr && abort->load(); };
    if (aborted()) {
        outcome.aborted = true;
        outcome.failure = "aborted";
        return outcome;
    }
    InitHttpPost();
    CURL* curl = curl_easy_init();
    CURLM* multi = curl ? curl_multi_init() : nullptr;
    if (!curl || !multi) {
        if (curl)
            curl_easy_cleanup(curl);
        outcome.failure = "no libcurl handle";
        LogFailure(outcome.failure.c_str());
        return outcome;
    }

    const std::string url = "https://" + host + "/" + path;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    headers = curl_slist_append(headers, ("Content-Length: " + std::to_string(body.size())).c_str());
    if (acceptAnything)
        headers = curl_slist_append(headers, "Accept: *.*");
    // libcurl would add "Expect: 100-continue" to large bodies and wait for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");

    ReplyBuffer reply;
    reply.maxBytes = limits.maxReplyBytes;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caBundle = ResultsServerCABundle();
    if (!caBundle.empty()) {
        // The bundle is then the only trust anchor: libcurl's built-in certificate folder (the system's
        // store) would otherwise be searched as well.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // called from worker threads
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer that ends before its host name is found (given up, or out of time) would otherwise wait
    // for the resolver's thread, and a name server that never answers holds a lookup for as long as the
    // system's resolver keeps trying (seconds to minutes). The lookup is left behind instead: its thread
    // ends by itself when the lookup does, or with the process.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    CURLcode code = CURLE_OK;
    bool done = false;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        done = true;
    }
    while (!done) {
        int running = 0;
        const CURLMcode step = curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (step != CURLM_OK || running == 0) {
            // A multi handle that fails, or a transfer that ended without saying how: no reply.
            code = CURLE_FAILED_INIT;
            if (step != CURLM_OK)
                std::snprintf(errorText, sizeof errorText, "%s", curl_multi_strerror(step));
            break;
        }
        if (aborted()) {
            outcome.aborted = true;
            break;
        }
        // Wakes on socket activity, or after one slice to look at `abort` and libcurl's timers again.
        curl_multi_poll(multi, nullptr, 0, kSliceMs, nullptr);
    }
    curl_multi_remove_handle(multi, curl);
    curl_easy_cleanup(curl);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    if (outcome.aborted) {
        outcome.failure = "aborted";
        return outcome; // given up on purpose: no failure to log
    }
    if (code != CURLE_OK) {
        if (reply.tooLarge)
            outcome.failure = "reply larger than the limit";
        else
            outcome.failure = errorText[0] ? errorText : curl_easy_strerror(code);
        LogFailure(outcome.failure.c_str());
        return outcome;
    }
    // From here a reply came; one that is empty or not text is returned as the empty text.
    if (reply.data.empty()) {
        LogFailure("empty reply");
        return outcome;
    }
    if (!IsValidUtf8(reply.data)) {
        // The reply is read as UTF-8 text; bytes that are not UTF-8 give no text at all.
        LogFailure("reply is not UTF-8 text");
        return outcome;
    }
    outcome.reply = std::move(reply.data);
    return outcome;
}

// application/x-www-form-urlencoded serialisation of one value: unreserved bytes as they are, space as
// '+', every other byte as %XX.
std::string FormUrlEncode(const std::string& text) {
    return PercentEncode(text, "*-._", true);
}

} // namespace

void InitHttpPost() {
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string MakeMultipartBody(const std::string& payload) {
    std::string body;
    body.reserve(payload.size() + 89);
    body += "--";
    body += kBoundary;
    body += "\r\n";
    body += "Content-Disposition: form-data; name=data\r\n\r\n";
    body += payload;
    body += "\r\n";
    body += "--";
    body += kBoundary;
    body += "--\r\n";
    return body;
}

PostOutcome TrySendPOSTData(const std::string& host, const std::string& path, const std::string& payload,
                            const PostLimits& limits, const std::atomic<bool>* abort) {
    return Post(host, path, MakeMultipartBody(payload),
                std::string("multipart/form-data; boundary=") + kBoundary, false, limits, abort);
}

std::string SendPOSTDataWithLimits(const std::string& host, const std::string& path,
                                   const std::string& payload, const PostLimits& limits) {
    return TrySendPOSTData(host, path, payload, limits, nullptr).reply;
}

std::string SendPOSTData(const std::string& host, const std::string& path, const std::string& payload) {
    return SendPOSTDataWithLimits(host, path, payload, PostLimits());
}

std::string SendPOSTDataUrlEncoded(const std::string& host, const std::string& path,
                                   const std::string& payload) {
    return Post(host, path, "data=" + FormUrlEncode(payload), "application/x-www-form-urlencoded", true,
                PostLimits(), nullptr)
        .reply;
}
