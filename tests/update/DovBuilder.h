#pragma once

// Builds DOV archives for tests, honest or hostile: any version, field count,
// entry count, names, declared sizes and digests.

#include "crypto/MD5.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlor::testing {

struct TDovEntry {
  TDovEntry(std::string name, std::string content) : Name(std::move(name)), Content(std::move(content)) {}

  std::string Name;
  std::string Content;
  // The size written to the directory when it differs from the content's.
  std::optional<uint32_t> DeclaredSize;
  bool WrongDigest = false;
};

struct TDovBuilder {
  uint32_t Version = 2;
  uint32_t FieldCount = 3;
  std::optional<uint32_t> DeclaredCount;
  std::vector<TDovEntry> Entries;
  // Data compressed after the last entry's contents, which no entry claims.
  std::string Trailing;

  static void Put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  }

  static std::string Compress(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  Z_BEST_COMPRESSION) != Z_OK)
      throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
  }

  // Fields 1, 2, 3, then field tag 9 carrying "extra" for every field beyond three.
  std::string Directory() const {
    std::string out = "PZSi";
    Put32(out, Version);
    Put32(out, FieldCount);
    Put32(out, DeclaredCount.value_or(static_cast<uint32_t>(Entries.size())));
    for (const TDovEntry& entry : Entries) {
      Put32(out, 1);
      Put32(out, static_cast<uint32_t>(entry.Name.size()));
      out += entry.Name;
      Put32(out, 2);
      Put32(out, 4);
      Put32(out, entry.DeclaredSize.value_or(static_cast<uint32_t>(entry.Content.size())));
      TMD5Context context;
      MD5ContextInit(context);
      MD5ContextAdd(context, entry.Content.data(), static_cast<uint32_t>(entry.Content.size()));
      TMD5Digest digest;
      MD5ContextFinal(context, digest);
      if (entry.WrongDigest) digest[0] ^= 0xFF;
      Put32(out, 3);
      Put32(out, 16);
      out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
      for (uint32_t extra = 3; extra < FieldCount; ++extra) {
        Put32(out, 9);
        Put32(out, 5);
        out += "extra";
      }
    }
    return out;
  }

  std::string Build() const {
    std::string contents;
    for (const TDovEntry& entry : Entries) contents += entry.Content;
    return Directory() + Compress(contents + Trailing);
  }
};

} // namespace vexlor::testing
