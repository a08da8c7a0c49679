/*
 * Fetches a published property list over the network and reports whether its version string
 * differs from the application's own. checkForUpdate takes the address from the bundle, has
 * publishedListAddress vet it, and answers through a callback later from the event loop. An
 * unusable address, a network error, a timeout or an oversized list all end in the answer false.
 */
#include "app/UpdateCheck.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>
#include <span>

#include "platform/InfoPlist.h"
#include "platform/Log.h"

namespace {
constexpr const char* kVersionKey = "CFBundleShortVersionString";
}

UpdateCheck::UpdateCheck(QObject* parent) : UpdateCheck(Options{}, parent) {}

UpdateCheck::UpdateCheck(Options options, QObject* parent)
    : QObject(parent), options_(options), network_(new QNetworkAccessManager(this)) {
    // Redirects are followed, but not from https down to http.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateCheck::~UpdateCheck() = default;

std::optional<QUrl> UpdateCheck::publishedListAddress(const std::string& setting, bool allowLoopbackHttp) {
    if (setting.empty())
        return std::nullopt;
    QString text = QString::fromStdString(setting);
    // Strict parsing rejects a raw space, so spaces are encoded first.
    text.replace(QLatin1Char(' '), QStringLiteral("%20"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() == QLatin1String("https"))
        return url;
    if (allowLoopbackHttp && url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback())
        return url;
    return std::nullopt;
}

bool UpdateCheck::differs(const std::optional<std::string>& own, const std::optional<std::string>& published) {
    // Plain text comparison without ordering; a version missing on either side counts as no
    // difference.
    return own && published && *own != *published;
}

void UpdateCheck::checkForUpdate(std::function<void(bool newer)> done) {
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto finish = [answer](bool newer) {
        if (*answer) {
            auto once = std::move(*answer);
            *answer = nullptr;
            once(newer);
        }
    };
    const std::string setting = infoplist::bundleString("cloudPlistUrl").value_or("");
    const auto url = publishedListAddress(setting, options_.allowLoopbackHttp);
    if (!url) {
        if (!setting.empty())
            logging::logf("update check: \"%s\" is not an https address; no check", setting.c_str());
        // Posted to the event loop, so the callback never runs before checkForUpdate returns.
        QTimer::singleShot(0, this, [finish] { finish(false); });
        return;
    }
    QNetworkRequest request(*url);
    // This limit restarts whenever data arrives; the deadline timer below bounds the whole
    // transfer.
    request.setTransferTimeout(static_cast<int>(options_.timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = network_->get(request);
    // A silent server is cut off by the timeout; a list too large is cut off at once.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(options_.timeout);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxListBytes)
            reply->abort();
    });
    // Aborting also emits finished, with an error set, so both cut-offs are answered here.
    connect(reply, &QNetworkReply::finished, this, [reply, finish] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            logging::logf("update check: %s", reply->errorString().toStdString().c_str());
            finish(false);
            return;
        }
        // Reading one byte past the limit tells a list that is too large from one that just fits.
        const QByteArray body = reply->read(kMaxListBytes + 1);
        if (body.size() > kMaxListBytes) {
            finish(false);
            return;
        }
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.constData()),
                                             static_cast<size_t>(body.size()));
        finish(differs(infoplist::bundleString(kVersionKey), infoplist::stringForKey(bytes, kVersionKey)));
    });
}
