/*
 * Writes and reads screen pictures as PNG files with zlib. WritePng turns 0x00RRGGBB pixels into
 * 8-bit RGB rows, each led by filter byte 0. It deflates all rows in one piece and wraps the
 * result in IHDR, IDAT and IEND chunks after the signature. ReadPng walks the chunks, takes the
 * size and colour type from IHDR, joins the IDAT bodies, inflates them and undoes each row's
 * filter with Unfilter. It then packs the first three bytes of each pixel back into 0x00RRGGBB, so
 * any alpha is dropped.
 */
#include "platform/SdlPng.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <zlib.h>

namespace vexlor::platform {

namespace {

// The eight bytes a PNG file starts with; ReadPng compares the first eight bytes of a file against
// them.
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Writes the most significant byte first, as PNG lengths and sizes need: 13 becomes 00 00 00 0D.
void PutUint32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads four bytes as a big-endian number, the inverse of PutUint32.
uint32_t GetUint32(const unsigned char* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

// A chunk is its data length, then the four-letter type and the data, then a CRC-32 of type and
// data only. The length counts neither the type nor the CRC, so the empty IEND comes out as 12
// bytes.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutUint32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutUint32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The Paeth predictor of the PNG filters.
int Paeth(int a, int b, int c) {
  // A is the left byte, B the one above and C the one above left; the estimate A + B - C picks the
  // neighbour closest to it, ties going to A, then B. Example: Paeth(10, 20, 15) gives p 15 and
  // distances 5, 5 and 0, so 15.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return a;
  return pb <= pc ? b : c;
}

// Undoes the filter of one row in place; Previous is the unfiltered row above.
bool Unfilter(int filter, unsigned char* row, const unsigned char* previous, size_t size, size_t pixelBytes) {
  // Runs forward through the row, so Left is already an unfiltered byte; the cast makes the sum
  // wrap modulo 256. On the first row Previous is null, and Up and UpLeft count as zero.
  for (size_t i = 0; i < size; ++i) {
    const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const int up = previous ? previous[i] : 0;
    const int upLeft = previous && i >= pixelBytes ? previous[i - pixelBytes] : 0;
    int add = 0;
    switch (filter) {
    case 0: add = 0; break;
    case 1: add = left; break;
    case 2: add = up; break;
    case 3: add = (left + up) / 2; break;
    case 4: add = Paeth(left, up, upLeft); break;
    // A filter type above 4 makes ReadPng fail.
    default: return false;
    }
    row[i] = static_cast<unsigned char>(row[i] + add);
  }
  return true;
}

} // namespace

bool WritePng(const std::string& file, int width, int height, const std::vector<uint32_t>& pixels, std::string& error) {
  // Checked up front so the row loop never reads past Pixels: a 2x2 picture needs exactly 4
  // pixels.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
    error = "no picture to write";
    return false;
  }
  // Every row starts with filter type 0 (none).
  std::string raw;
  // Each row is one filter byte plus three bytes per pixel: 10 wide and 2 high makes 62 bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
      raw += static_cast<char>((pixel >> 16) & 0xFF);
      raw += static_cast<char>((pixel >> 8) & 0xFF);
      raw += static_cast<char>(pixel & 0xFF);
    }
  }
  // compressBound gives the most that deflate can produce; compress2 sets PackedSize to what it
  // really used, and the resize keeps only that.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    error = "cannot compress the picture";
    return false;
  }
  packed.resize(packedSize);

  std::string header;
  PutUint32(header, static_cast<uint32_t>(width));
  PutUint32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter variants, no interlace
  std::string out(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", "");

  // The whole file is built in memory first, so a failure to open, write or flush is reported as
  // false.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream || !stream.write(out.data(), static_cast<std::streamsize>(out.size())) || !stream.flush()) {
    error = "cannot write " + file;
    return false;
  }
  return true;
}

bool ReadPng(const std::string& file, int& width, int& height, std::vector<uint32_t>& pixels, std::string& error) {
  std::ifstream stream(file, std::ios::binary);
  // A missing file reads as empty and so fails the signature test below.
  const std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() < sizeof kSignature || !std::equal(kSignature, kSignature + 8, bytes)) {
    error = "not a PNG file: " + file;
    return false;
  }
  std::string packed;
  size_t pixelBytes = 0;
  width = height = 0;
  // Each chunk takes 12 bytes beyond its data (length, type, CRC). The walk stops at a chunk that
  // would run past the end and skips types other than IHDR and IDAT.
  for (size_t at = 8; at + 12 <= data.size();) {
    const uint32_t length = GetUint32(bytes + at);
    const std::string type = data.substr(at + 4, 4);
    if (at + 12 + length > data.size())
      break;
    const unsigned char* body = bytes + at + 8;
    if (type == "IHDR" && length >= 13) {
      width = static_cast<int>(GetUint32(body));
      height = static_cast<int>(GetUint32(body + 4));
      // Byte 8 is the bit depth, byte 9 the colour type (2 for RGB, 6 for RGBA) and byte 12 the
      // interlace method.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[12] != 0) {
        error = "only 8-bit RGB or RGBA PNG files without interlacing are read";
        return false;
      }
      pixelBytes = body[9] == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // IDAT bodies are joined in file order because together they form one zlib stream.
      packed.append(reinterpret_cast<const char*>(body), length);
    }
    at += 12 + length;
  }
  if (width <= 0 || height <= 0 || pixelBytes == 0) {
    error = "no picture in " + file;
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * pixelBytes;
  // Every row inflates to one filter byte plus Stride. A result of any other total size counts as
  // damaged.
  uLongf rawSize = static_cast<uLongf>((stride + 1) * static_cast<size_t>(height));
  std::vector<unsigned char> raw(rawSize);
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())) !=
          Z_OK ||
      rawSize != raw.size()) {
    error = "damaged picture data in " + file;
    return false;
  }
  pixels.assign(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = raw.data() + static_cast<size_t>(y) * (stride + 1);
    // The previous row's unfiltered bytes start Stride bytes before this row's data, just past
    // this row's own filter byte.
    const unsigned char* previous = y > 0 ? row - stride : nullptr;
    if (!Unfilter(row[0], row + 1, previous, stride, pixelBytes)) {
      error = "unknown row filter in " + file;
      return false;
    }
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = row + 1 + static_cast<size_t>(x) * pixelBytes;
      pixels[static_cast<size_t>(y) * width + x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }
  return true;
}

} // namespace vexlor::platform
