/*
 * Holds the program's registered bitmaps, icons and menu templates in one process-wide TResources
 * guarded by one mutex. The Register functions insert entries or replace entries of the same key.
 * FindMenuResource copies a menu's templates out. LoadIconW, LoadBitmapW and LoadImageW copy a
 * named image out and build a new bitmap from it. A name that is not found gives 0 or false and
 * sets ERROR_RESOURCE_NAME_NOT_FOUND.
 */
#include "platform/Resources.h"

#include <map>
#include <mutex>

namespace vexlor::platform {

namespace {

struct TImage {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
};

struct TResources {
  std::mutex Lock;
  std::map<std::u16string, TImage> Bitmaps;
  std::map<std::u16string, TImage> Icons;
  std::map<uint32_t, std::vector<TMenuTemplate>> Menus;
};

TResources& Resources() {
  // Made on first use and not destroyed at exit, so calls made while static objects are torn down
  // still find it.
  static TResources* resources = new TResources;
  return *resources;
}

uint32_t LoadFrom(std::map<std::u16string, TImage>& images, const std::u16string& name) {
  TImage image;
  {
    std::lock_guard lock(Resources().Lock);
    const auto found = images.find(name);
    if (found == images.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
    // The image is copied under the lock, and the bitmap is built after the lock is released, so
    // CreateBitmap runs without holding it.
    image = found->second;
  }
  return CreateBitmap(image.Width, image.Height, image.Pixels);
}

} // namespace

std::u16string MAKEINTRESOURCEW(uint32_t id) {
  std::u16string text = u"#";
  // Example: id 202 gives u"#202"; each ASCII digit is widened to one char16_t.
  for (char c : std::to_string(id))
    text += static_cast<char16_t>(c);
  return text;
}

void RegisterBitmapResource(const std::u16string& name, int width, int height, std::vector<uint32_t> pixels) {
  std::lock_guard lock(Resources().Lock);
  Resources().Bitmaps[name] = TImage{width, height, std::move(pixels)};
}

void RegisterIconResource(const std::u16string& name, int width, int height, std::vector<uint32_t> pixels) {
  std::lock_guard lock(Resources().Lock);
  Resources().Icons[name] = TImage{width, height, std::move(pixels)};
}

void RegisterMenuResource(uint32_t id, std::vector<TMenuTemplate> items) {
  std::lock_guard lock(Resources().Lock);
  Resources().Menus[id] = std::move(items);
}

bool FindMenuResource(uint32_t id, std::vector<TMenuTemplate>& items) {
  std::lock_guard lock(Resources().Lock);
  const auto found = Resources().Menus.find(id);
  if (found == Resources().Menus.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  // The caller gets a copy, so changing it leaves the registered menu as it was.
  items = found->second;
  return true;
}

HICON LoadIconW(HINSTANCE, const std::u16string& name) { return LoadFrom(Resources().Icons, name); }

HBITMAP LoadBitmapW(HINSTANCE, const std::u16string& name) { return LoadFrom(Resources().Bitmaps, name); }

// Width, height and flags are ignored, and the image comes at its registered size. Any type other
// than IMAGE_ICON or IMAGE_BITMAP gives 0 with ERROR_INVALID_PARAMETER.
uint32_t LoadImageW(HINSTANCE instance, const std::u16string& name, UINT type, int, int, UINT) {
  if (type == IMAGE_ICON)
    return LoadIconW(instance, name);
  if (type == IMAGE_BITMAP)
    return LoadBitmapW(instance, name);
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

} // namespace vexlor::platform
