// A stand-in advanced-check library for the tests. Built three times: with
// both entries, with AdvancedCheck only, and with neither. It records every
// call and answers from the items it is given: "verdict=yes" makes it answer
// 1, "verdict=high" answers 0x100 (whose lowest byte is 0), anything else 0.

#include <cstdint>
#include <mutex>
#include <string>

namespace {
std::mutex Lock;
std::u16string Log;
uint32_t LastHandle = 0;
}

extern "C" {

#if defined(EXPORT_ADVANCED_CHECK)
__attribute__((visibility("default"))) uint32_t AdvancedCheck(const char16_t* First, const char16_t* Second) {
  const std::u16string second(Second);
  std::lock_guard<std::mutex> guard(Lock);
  Log += std::u16string(First) + u"|" + second + u"\n";
  if (second.find(u"verdict=yes") != std::u16string::npos) return 1;
  if (second.find(u"verdict=high") != std::u16string::npos) return 0x100;
  return 0;
}
#endif

#if defined(EXPORT_SET_MBOX_HANDLE)
__attribute__((visibility("default"))) void SetMBoxHandle(uint32_t Handle) {
  std::lock_guard<std::mutex> guard(Lock);
  LastHandle = Handle;
}
#endif

// Read by the tests: the calls so far, one "First|Second" line each, and the last handle.
__attribute__((visibility("default"))) void TestTakeLog(char16_t* Buffer, uint32_t Size) {
  std::lock_guard<std::mutex> guard(Lock);
  const std::u16string text = Log.substr(0, Size - 1);
  text.copy(Buffer, text.size());
  Buffer[text.size()] = 0;
  Log.clear();
}

__attribute__((visibility("default"))) uint32_t TestLastHandle() {
  std::lock_guard<std::mutex> guard(Lock);
  return LastHandle;
}
}
