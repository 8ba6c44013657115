/*
 * Wraps libsodium for update signing and digests. Each public function first starts the library
 * through InitialiseSodium, then works on raw bytes that ToHex and FromHex convert to and from
 * hexadecimal text. Secret key bytes live only in stack buffers that are wiped once used.
 */
#include "update/UpdateSignature.h"

#include "core/Exception.h"
#include "core/StringList.h"

#include <sodium.h>

#include <mutex>

namespace vexlor {

namespace {

// If sodium_init fails the lambda throws, so std::call_once leaves the flag unset and the next
// call tries again.
void InitialiseSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw Exception("the signature library cannot start");
  });
}

std::string ToHex(const unsigned char* bytes, size_t size) {
  // One extra byte for the terminating NUL that sodium_bin2hex writes, removed by pop_back: 32
  // bytes give 65 characters, then 64.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Exactly Size bytes written as hexadecimal text, surrounding blanks aside.
bool FromHex(std::string_view text, unsigned char* bytes, size_t size) {
  text = Trim(text);
  size_t length = 0;
  // The width check and length == size together mean all 2 * size characters were decoded, so any
  // non-hex character refuses the text.
  return text.size() == size * 2 &&
         sodium_hex2bin(bytes, size, text.data(), text.size(), nullptr, &length, nullptr) == 0 && length == size;
}

} // namespace

TSigningKeyPair MakeSigningKeyPair() {
  InitialiseSodium();
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  TSigningKeyPair pair{ToHex(secretKey, sizeof secretKey), ToHex(publicKey, sizeof publicKey)};
  sodium_memzero(secretKey, sizeof secretKey);
  return pair;
}

std::string SignMessage(std::string_view message, std::string_view secretKeyText) {
  InitialiseSodium();
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  if (!FromHex(secretKeyText, secretKey, sizeof secretKey)) throw Exception("not a secret signing key");
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secretKey);
  sodium_memzero(secretKey, sizeof secretKey);
  // The newline makes the signature one line of text; FromHex trims it off again when verifying.
  return ToHex(signature, sizeof signature) + "\n";
}

bool IsSignedByOneOf(std::string_view message, std::string_view signatureText, std::string_view keysText) {
  InitialiseSodium();
  unsigned char signature[crypto_sign_BYTES];
  // A malformed signature is simply not valid, so it gives false rather than raising.
  if (!FromHex(signatureText, signature, sizeof signature)) return false;
  for (const std::string& line : SplitLines(keysText)) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    const std::string_view key = Trim(line);
    // Comment lines and lines that are not a public key are skipped, so one bad line does not
    // refuse the keys after it.
    if (key.empty() || key.front() == ';' || !FromHex(key, publicKey, sizeof publicKey)) continue;
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    publicKey) == 0)
      return true;
  }
  return false;
}

std::string Sha256Hex(std::string_view data) {
  InitialiseSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return ToHex(digest, sizeof digest);
}

} // namespace vexlor
