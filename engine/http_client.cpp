#include "engine/http_client.h"

#include <algorithm>
#include <cctype>

namespace veltrane::engine {

namespace {

struct Transfer {
    HttpResponse* response;
    std::size_t maxBody;
    bool keepFirstBytes;
};

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // CURLOPT_MAXFILESIZE does not stop chunked or compressed bodies; this does.
    if (t->response->body.size() + n > t->maxBody) {
        t->response->bodyTooLarge = true;
        if (t->keepFirstBytes)
            t->response->body.append(data, t->maxBody - t->response->body.size());
        return 0;
    }
    t->response->body.append(data, n);
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer starts (an interim 1xx answer came before): keep only the last one.
        t->response->statusLine = line;
        t->response->headerLines.clear();
    } else if (!line.empty()) {
        t->response->headerLines.push_back(std::move(line));
    }
    return n;
}

std::string failureWord(CURLcode code, bool bodyTooLarge) {
    if (bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return "too-large";
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return "timeout";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "dns";
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "no-connection";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return "tls";
    case CURLE_ABORTED_BY_CALLBACK:
        return "cancelled";
    default:
        return "error";
    }
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic_bool*>(user);
    return cancel && cancel->load() ? 1 : 0; // non-zero aborts the transfer
}

} // namespace

std::string HttpResponse::header(const std::string& name) const {
    std::string value;
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || !equalsIgnoreCase(line.substr(0, colon), name))
            continue;
        const auto start = line.find_first_not_of(" \t", colon + 1);
        value = start == std::string::npos ? std::string() : line.substr(start);
    }
    return value;
}

std::vector<std::string> HttpResponse::headerLinesNamed(const std::vector<std::string>& names) const {
    std::vector<std::string> lines;
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        for (const std::string& wanted : names)
            if (equalsIgnoreCase(name, wanted))
                lines.push_back(line);
    }
    return lines;
}

HttpClient::HttpClient() : curl_(curl_easy_init()) {}

void HttpClient::setTimeouts(long connectSeconds, long totalSeconds) {
    connectTimeout_ = connectSeconds;
    totalTimeout_ = totalSeconds;
}

HttpResponse HttpClient::get(const std::string& url, const std::vector<std::string>& headers) {
    HttpResponse response;
    if (!curl_) {
        response.error = "libcurl could not be initialised";
        response.failure = "error";
        return response;
    }
    Transfer transfer{&response, maxBody_, keepFirstBytes_};
    CURL* h = curl_.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, totalTimeout_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, cancel_ ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel_);
    curl_slist* list = nullptr;
    for (const std::string& header : headers) {
        curl_slist* longer = curl_slist_append(list, header.c_str());
        if (!longer)
            break; // out of memory: send what we have
        list = longer;
    }
    const CurlSlist extra(list);
    // Set on every request: the handle keeps options, and the list dies with this call.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra.get());

    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr); // the buffer dies with this call
    if (code == CURLE_WRITE_ERROR && response.bodyTooLarge && keepFirstBytes_) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        return response; // the first bytes are what the caller asked for
    }
    if (code != CURLE_OK) {
        response.status = 0;
        response.body.clear();
        response.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        if (response.bodyTooLarge)
            response.error = "body larger than the size limit";
        response.failure = failureWord(code, response.bodyTooLarge);
        return response;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace veltrane::engine
