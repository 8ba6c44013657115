#pragma once

// Signatures of update catalogues (Ed25519) and digests of update archives
// (SHA-256). Keys, signatures and digests travel as hexadecimal text.

#include <string>
#include <string_view>

namespace vexlor {

// The file in the program folder that lists the keys a catalogue must be signed by.
inline constexpr const char* kTrustedKeysName = "updates.pub";
// What a catalogue's signature is called on the server: the catalogue's path plus this.
inline constexpr const char* kSignatureSuffix = ".sig";

struct TSigningKeyPair {
  std::string SecretKey;
  std::string PublicKey;
};

// A new key pair.
TSigningKeyPair MakeSigningKeyPair();
// The detached signature of Message by the secret key of a key pair, as one
// line of text. Raises Exception when the key text is not a secret key.
std::string SignMessage(std::string_view message, std::string_view secretKeyText);
// Whether SignatureText (as SignMessage writes it) is a valid signature of
// Message by one of the public keys in KeysText, one key a line; blank lines
// and lines starting with ";" are skipped.
bool IsSignedByOneOf(std::string_view message, std::string_view signatureText, std::string_view keysText);
// The SHA-256 digest of Data in lower-case hexadecimal.
std::string Sha256Hex(std::string_view data);

} // namespace vexlor
