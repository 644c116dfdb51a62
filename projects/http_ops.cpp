#include "projects/http_ops.h"

#include "app/app_settings.h"
#include "engine/http_client.h"
#include "projects/line_file.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// The request lines we would have sent, for the report of a request that got no answer.
QString attemptedRequest(const QString& url, const QString& userAgent) {
    const QUrl parsed = QUrl::fromUserInput(url);
    QString target = parsed.path(QUrl::FullyEncoded);
    if (target.isEmpty())
        target = u"/"_s;
    if (parsed.hasQuery())
        target += u'?' + parsed.query(QUrl::FullyEncoded);
    QString host = parsed.host(QUrl::FullyEncoded);
    if (parsed.port() != -1)
        host += u':' + QString::number(parsed.port());
    return u"GET "_s + target + u" HTTP/1.1\n"_s + u"Host: "_s + host + u"\nUser-Agent: "_s +
           userAgent;
}

// The client's one-word reason in words a user reads.
QString plainReason(const std::string& failure) {
    if (failure == "tls")
        return u"the TLS handshake failed"_s;
    if (failure == "dns")
        return u"the host name was not found"_s;
    if (failure == "no-connection")
        return u"no connection (refused, unreachable or closed)"_s;
    if (failure == "timeout")
        return u"no answer in time"_s;
    if (failure == "too-large")
        return u"the answer was too large"_s;
    if (failure == "cancelled")
        return u"cancelled"_s;
    return u"the request failed"_s;
}

} // namespace

QString noAnswerLine(const QString& error) { return u"No answer: "_s + error; }

HttpGetResult httpGet(const QString& url, const QString& userAgent, int totalTimeoutSeconds,
                      const std::atomic_bool* cancel) {
    const QString agent = userAgent.isEmpty() ? defaultUserAgent() : userAgent;
    engine::HttpClient client;
    client.setUserAgent(agent.toStdString());
    client.setTimeouts(std::min(kHttpConnectTimeoutSeconds, totalTimeoutSeconds),
                       totalTimeoutSeconds);
    client.setCancelFlag(cancel);
    const engine::HttpResponse response = client.get(url.toStdString());

    HttpGetResult result;
    if (!response.answered()) {
        result.status = 500;
        result.headerText = attemptedRequest(url, agent);
        result.error = plainReason(response.failure);
        if (!response.error.empty())
            result.error += u": "_s + QString::fromStdString(response.error);
        return result;
    }
    result.status = static_cast<int>(response.status);
    QStringList lines{QString::fromStdString(response.statusLine)};
    for (const std::string& line : response.headerLines)
        lines.append(QString::fromStdString(line));
    result.headerText = lines.join(u'\n');
    if (result.status == 200)
        result.body = LineFile::splitLines(QString::fromUtf8(response.body)).join(u'\n');
    return result;
}

QString locationHeader(const QStringList& headerLines) {
    QString value;
    for (const QString& line : headerLines) {
        if (line.left(8).toLower() == u"location")
            value = line.mid(10);
    }
    return value;
}

QString resolveLocation(const QString& requestUrl, const QString& location) {
    const QUrl target(location);
    if (location.isEmpty() || !target.isRelative())
        return location;
    const QUrl base = QUrl::fromUserInput(requestUrl);
    return base.resolved(target).toString(QUrl::FullyEncoded);
}

QString followRedirects(const QString& url, const QString& userAgent, HttpGetResult* last,
                        const std::atomic_bool* cancel) {
    QString current = url;
    HttpGetResult result;
    for (int hop = 0;; ++hop) {
        result = httpGet(current, userAgent, kHttpRequestTimeoutSeconds, cancel);
        if (hop == kMaxRedirectHops)
            break;
        if (result.status != 301 && result.status != 302 && result.status != 307)
            break;
        const QString location = locationHeader(LineFile::splitLines(result.headerText));
        if (location.isEmpty())
            break;
        current = resolveLocation(current, location);
    }
    if (last)
        *last = result;
    return current;
}

} // namespace veltrane
