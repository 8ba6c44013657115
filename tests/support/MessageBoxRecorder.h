#pragma once

// Answers every message box with OK while it lives, and keeps what was shown.

#include "platform/MessageBox.h"

#include <vector>

namespace vexlor::testing {

class TMessageBoxRecorder {
public:
  TMessageBoxRecorder() {
    FPrevious = platform::SetMessageBoxResponder([this](const platform::TMessageBoxRequest& box) {
      Boxes.push_back(box);
      return platform::IDOK;
    });
  }
  ~TMessageBoxRecorder() { platform::SetMessageBoxResponder(FPrevious); }
  TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
  TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

  std::vector<platform::TMessageBoxRequest> Boxes;

private:
  platform::TMessageBoxResponder FPrevious;
};

} // namespace vexlor::testing
