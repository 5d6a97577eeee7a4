#pragma once
// pravoly-license-server keygen: a new licence signing key for the server's
// settings file. The server signs licences with a key of its own, never
// with the publisher's header signing key; the publisher vouches for it
// with a certificate (pravoly-cli certify-license-key).

// Prints a new Ed25519 key as the lines of [SERVER] and its public key as
// a comment; the exit status as the other commands'.
int RunServerKeygen();
