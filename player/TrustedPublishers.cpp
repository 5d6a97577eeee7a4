/*
 * Keeps a list of public keys as texts in an INI settings file, and answers whether a key is in
 * it. Lookup and adding both read the list from the file on each call and share one search, which
 * compares parsed keys rather than their texts. The shell entry parses the key it is given, adds
 * it through the same path and turns the outcome into a message and an exit status.
 */
#include "player/TrustedPublishers.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

#include "licence/LicenceWire.h"
#include "platform/text/Translate.h"

namespace {

QStringList StoredKeys(const QSettings& settings) {
    // A missing entry gives an empty list, so no key matches. A list of one key is stored in the
    // INI file as a plain string, which toStringList turns back into one element.
    return settings.value(QString::fromLatin1(kTrustedPublishersKey)).toStringList();
}

bool Holds(const QStringList& keys, const CPublicKey& key) {
    for (const QString& text : keys) {
        CPublicKey stored;
        const HRESULT parsed = CPublicKey::Parse(text.toStdString(), stored);
        if (SUCCEEDED(parsed) && stored == key) {
            return true;
        }
        // A text that is no key (someone's edit) trusts nobody.
        if (FAILED(parsed)) {
            static_cast<void>(TakeRightsDetail(parsed));
        }
    }
    return false;
}

}  // namespace

bool IsTrustedPublisher(const QString& settingsFile, const CPublicKey& key) {
    const QSettings settings(settingsFile, QSettings::IniFormat);
    // An unset key is refused before the list is read.
    return key.IsSet() && Holds(StoredKeys(settings), key);
}

CStatus TrustPublisher(const QString& settingsFile, const CPublicKey& key, ETrustOutcome* outcome) {
    QSettings settings(settingsFile, QSettings::IniFormat);
    QStringList keys = StoredKeys(settings);
    // A key already in the list returns before any write, so this succeeds even where the file is
    // read-only.
    if (Holds(keys, key)) {
        if (outcome != nullptr) {
            *outcome = ETrustOutcome::AlreadyTrusted;
        }
        return {};
    }
    keys.append(QString::fromStdString(key.ToBase64()));
    // The whole list is written back, including texts that did not parse as keys.
    settings.setValue(QString::fromLatin1(kTrustedPublishersKey), keys);
    // setValue alone defers the write; without sync, the status below would not yet tell of a file
    // that cannot be written.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return Fail(TrFormat("The player's settings cannot be saved in {1}.",
                             {QFile::encodeName(settingsFile).toStdString()}));
    }
    if (outcome != nullptr) {
        *outcome = ETrustOutcome::Added;
    }
    return {};
}

int TrustPublisherFromShell(const QString& settingsFile, const std::string& keyText,
                            std::string& out, std::string& err) {
    CPublicKey key;
    if (const HRESULT status = CPublicKey::Parse(keyText, key); FAILED(status)) {
        err = TrFormat("--trust: {1} is not a publisher's public key: {2}",
                       {keyText, TakeRightsDetail(status)}) +
              "\n";
        return 2;
    }
    const std::string fingerprint = PublisherFingerprint(key);
    ETrustOutcome outcome = ETrustOutcome::Added;
    // On failure out stays untouched, and err carries the reason.
    if (const CStatus trusted = TrustPublisher(settingsFile, key, &outcome); !trusted.Ok()) {
        err = trusted.m_detail + "\n";
        return 1;
    }
    switch (outcome) {
        case ETrustOutcome::Added:
            out = TrFormat(
                      "The publisher with the key fingerprint {1} is trusted now; its files "
                      "open without asking.",
                      {fingerprint}) +
                  "\n";
            break;
        case ETrustOutcome::AlreadyTrusted:
            out = TrFormat("The publisher with the key fingerprint {1} is trusted already.",
                           {fingerprint}) +
                  "\n";
            break;
    }
    return 0;
}
