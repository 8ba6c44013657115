#pragma once

#include <cstdint>
#include <string>
#include <vector>

// PNG files of the screen: 8-bit RGB, written with zlib. The reader takes the
// files the writer makes (and any other 8-bit RGB or RGBA PNG without
// interlacing), which is what the tests compare pictures with.
namespace vexlor::platform {

// Pixels are 0x00RRGGBB, row by row. False with the reason otherwise.
bool WritePng(const std::string& file, int width, int height, const std::vector<uint32_t>& pixels, std::string& error);
bool ReadPng(const std::string& file, int& width, int& height, std::vector<uint32_t>& pixels, std::string& error);

} // namespace vexlor::platform
