#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

namespace veltrane {

// Time limits of the program's own requests (the wizard's entry-point test, the update check).
inline constexpr int kHttpConnectTimeoutSeconds = 10;
inline constexpr int kHttpRequestTimeoutSeconds = 30;
// The most redirects followRedirects follows before it stops where it got to.
inline constexpr int kMaxRedirectHops = 20;

struct HttpGetResult {
    int status = 500;   // 500 also when no answer came
    QString body;       // only for 200
    QString headerText; // status line, then header lines, joined by line breaks
    // Why no answer came, in plain words and then as libcurl put it ("the TLS handshake
    // failed: ..."); empty when an answer came.
    QString error;
};

// "No answer: " and the reason (HttpGetResult::error), the line a report adds for a request
// that got no answer.
QString noAnswerLine(const QString& error);

// One GET request with its own client; redirects are not followed. An empty user agent sends
// the default one. When no answer comes, the status is 500 and the header text holds the
// lines of the request that was attempted (request line, Host, User-Agent).
// Once `cancel` is set, a request under way is abandoned (as no answer).
HttpGetResult httpGet(const QString& url, const QString& userAgent,
                      int totalTimeoutSeconds = kHttpRequestTimeoutSeconds,
                      const std::atomic_bool* cancel = nullptr);

// The value of the last header line whose first eight characters are "location" in any
// letter case, from its eleventh character on; empty when there is none.
QString locationHeader(const QStringList& headerLines);

// A Location value resolved against the URL that answered with it; an absolute value comes
// back unchanged. Servers send relative values ("/en/") often.
QString resolveLocation(const QString& requestUrl, const QString& location);

// Follows a chain of 301, 302 and 307 answers and returns the URL where it ends (at most
// kMaxRedirectHops hops). `last`, when given, receives the last request's result.
QString followRedirects(const QString& url, const QString& userAgent,
                        HttpGetResult* last = nullptr, const std::atomic_bool* cancel = nullptr);

} // namespace veltrane
