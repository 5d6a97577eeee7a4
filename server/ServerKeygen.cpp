// The server's licence signing key.

#include "server/ServerKeygen.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "platform/text/Translate.h"
#include "rights/SigningKey.h"
#include "server/AdminCommands.h"
#include "server/ServerSettings.h"

// Makes a new signing key and prints it as settings lines on standard output, with the public key
// on a line of its own after a semicolon. What to do with those lines goes to standard error, so
// redirected output holds the settings text alone. A key that cannot be made or written ends in
// SERVER_EXIT_FAILED.
int RunServerKeygen() {
    CSigningKey key;
    if (const HRESULT status = CSigningKey::Generate(key); FAILED(status)) {
        std::fprintf(stderr, "%s keygen: %s\n", SERVER_PROGRAM_NAME,
                     TakeRightsDetail(status).c_str());
        return SERVER_EXIT_FAILED;
    }
    // The one place the server's private key is shown: to whoever asked for
    // it, on standard output.
    std::string secret = key.ToBase64();
    const std::string publicKey = key.PublicKey().ToBase64();
    std::printf("[%s]\n%s=%s\n; LicensePublicKey=%s\n", SERVER_SECTION,
                SERVER_KEY_LICENCE_SIGNING_KEY, secret.c_str(), publicKey.c_str());
    // Wiped as soon as it is printed; OPENSSL_cleanse, unlike a plain memset, is not optimised
    // away.
    OPENSSL_cleanse(secret.data(), secret.size());
    std::fprintf(stderr, "%s\n",
                 TrFormat("Put the first two lines into the server's settings file (owner-only: "
                          "chmod 600) and have the publisher certify the key with "
                          "'pravoly-cli certify-license-key --public-key {1}'; its output goes "
                          "into [{2}] as {3}=...",
                          {publicKey, SERVER_SECTION, SERVER_KEY_LICENCE_CERTIFICATE})
                     .c_str());
    // Output to a file or pipe is buffered, so a full disk may show only at the flush; ferror also
    // catches an earlier failed write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s keygen: %s\n", SERVER_PROGRAM_NAME,
                     Tr("the key could not be written to standard output"));
        return SERVER_EXIT_FAILED;
    }
    return SERVER_EXIT_OK;
}
