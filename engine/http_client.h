#pragma once

#include "engine/c_handles.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace veltrane::engine {

// Limits every request of the program shares unless a caller sets its own.
inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kRequestTimeoutSeconds = 30;
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

struct HttpResponse {
    // 0 when no answer came (name not resolved, connection refused, TLS failure, time-out,
    // a body over the size cap, a scheme other than http and https).
    long status = 0;
    std::string statusLine;               // "HTTP/1.1 200 OK"
    std::vector<std::string> headerLines; // "Name: value", without the status line
    std::string body;
    std::string error; // why no answer came
    // The same in one short word for reports: "timeout", "too-large", "dns", "no-connection",
    // "tls", "cancelled" or "error".
    std::string failure;
    bool bodyTooLarge = false; // with a cut body (setMaxBodyBytes) the answer stands

    bool answered() const { return status != 0; }
    // The value of the last header of that name (compared without regard to letter case).
    std::string header(const std::string& name) const;
    // The header lines of these names, in the order received, as "Name: value".
    std::vector<std::string> headerLinesNamed(const std::vector<std::string>& names) const;
};

// One libcurl easy handle: requests made through the same client reuse its connection.
// Redirects are never followed here; the caller sees each answer. TLS certificates are
// verified (libcurl's default). Not thread-safe: one client per thread.
class HttpClient {
public:
    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
    void setTimeouts(long connectSeconds, long totalSeconds);
    // A body over `bytes` is a failure, or with `keepFirstBytes` is cut there and kept.
    void setMaxBodyBytes(std::size_t bytes, bool keepFirstBytes = false) {
        maxBody_ = bytes;
        keepFirstBytes_ = keepFirstBytes;
    }
    // When set, a transfer under way is abandoned (as a failure) once the flag is true.
    void setCancelFlag(const std::atomic_bool* flag) { cancel_ = flag; }

    // GET; a URL without a scheme means plain http. Only http and https are requested.
    // `headers` are sent as given ("If-None-Match: \"x\"").
    HttpResponse get(const std::string& url, const std::vector<std::string>& headers = {});

private:
    CurlHandle curl_;
    std::string userAgent_;
    long connectTimeout_ = kConnectTimeoutSeconds;
    long totalTimeout_ = kRequestTimeoutSeconds;
    std::size_t maxBody_ = kMaxBodyBytes;
    bool keepFirstBytes_ = false;
    const std::atomic_bool* cancel_ = nullptr;
};

} // namespace veltrane::engine
