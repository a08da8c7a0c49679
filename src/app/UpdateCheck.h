#pragma once

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QNetworkAccessManager;

// Asks the published version list ("cloudPlistUrl" of Info.plist, https only) for the newest
// version and compares it with the program's own ("CFBundleShortVersionString"). The fetch
// never blocks the window: it answers later, within the timeout, whatever the network does.
// No address, no network, an unreadable list or a missing key all answer "no newer version".
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds timeout{5000};
        // Plain http to this machine's loopback address only (tests serve the list locally).
        bool allowLoopbackHttp = false;
    };
    static constexpr qint64 kMaxListBytes = 256 * 1024;

    explicit UpdateCheck(QObject* parent = nullptr);
    UpdateCheck(Options options, QObject* parent = nullptr);
    ~UpdateCheck() override;

    // The address of the setting ("" or a bad or non-https address: none); blanks become %20.
    static std::optional<QUrl> publishedListAddress(const std::string& setting, bool allowLoopbackHttp);
    // True when both versions exist and the texts differ.
    static bool differs(const std::optional<std::string>& own, const std::optional<std::string>& published);

    void setOptions(Options options) { options_ = options; }

    // Reads Info.plist and the list, then calls done(newer) on this thread, exactly once.
    void checkForUpdate(std::function<void(bool newer)> done);

private:
    Options options_;
    QNetworkAccessManager* network_;
};
