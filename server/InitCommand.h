#pragma once
// pravoly-license-server init: writes the server's settings file, or
// completes it, in one step. With the publisher's conf.ini at hand it holds
// everything serve needs: the key seed and the publisher's public key in
// [CONFIG], a licence signing key of the server's own and the publisher's
// certificate for it in [SERVER]. Without it, init writes what it can (the
// licence signing key) and prints the one command to run on the publisher's
// machine and what to bring back.

#include <string>

struct CInitOptions {
    std::string m_configPath;           // the server's settings file, made or completed
    std::string m_publisherConfigPath;  // the publisher's conf.ini; empty: none here
    int m_days = 365;                   // how long the certificate holds
};

// Runs the command; the exit status as the other commands'. The file keeps
// every line it had; a value it holds is never replaced by another but the
// certificate, which is made afresh when the publisher's key is at hand.
int RunInitCommand(const CInitOptions& options);
