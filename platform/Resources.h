#pragma once

#include "platform/Gdi.h"
#include "platform/Windows.h"

#include <cstdint>
#include <string>
#include <vector>

// The module's resources: bitmaps and icons by name, menus by id. The program
// registers them at start-up (they are built into it); the window system loads
// them by name or by id. A numeric id is written "#202" where a name is expected.
namespace vexlor::platform {

struct TMenuTemplate {
  std::u16string Text;
  uint32_t Id = 0;
  bool Separator = false;
  std::vector<TMenuTemplate> Items; // a popup when not empty
};

std::u16string MAKEINTRESOURCEW(uint32_t id);

// Pixels are 0x00RRGGBB, row by row. Registering a name again replaces it.
void RegisterBitmapResource(const std::u16string& name, int width, int height, std::vector<uint32_t> pixels);
void RegisterIconResource(const std::u16string& name, int width, int height, std::vector<uint32_t> pixels);
void RegisterMenuResource(uint32_t id, std::vector<TMenuTemplate> items);
bool FindMenuResource(uint32_t id, std::vector<TMenuTemplate>& items);

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;

// 0 with ERROR_RESOURCE_NAME_NOT_FOUND when there is no such resource. Every
// call makes a new object of its own (a bitmap; an icon is a bitmap too).
HICON LoadIconW(HINSTANCE instance, const std::u16string& name);
HBITMAP LoadBitmapW(HINSTANCE instance, const std::u16string& name);
uint32_t LoadImageW(HINSTANCE instance, const std::u16string& name, UINT type, int width, int height, UINT flags);

} // namespace vexlor::platform
