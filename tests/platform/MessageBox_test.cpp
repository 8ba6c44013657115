/*
 * Checks the message box call in its two modes. With no responder installed, it prints "caption:
 * text" to standard error and returns the type's default button, which MB_DEFBUTTON2 moves to the
 * second button. With a responder installed, each call hands it the request and returns its
 * answer. ResponderGuard swaps a responder in and puts the earlier one back when its scope ends,
 * so each test leaves the process-wide responder as it found it.
 */
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

using namespace vexlor::platform;

namespace {

// Puts the responder that was in place back however a test ends.
class ResponderGuard {
public:
  explicit ResponderGuard(TMessageBoxResponder responder) : FPrevious(SetMessageBoxResponder(std::move(responder))) {}
  ~ResponderGuard() { SetMessageBoxResponder(std::move(FPrevious)); }

private:
  TMessageBoxResponder FPrevious;
};

TEST(MessageBoxTest, default_responder_prints_and_answers_the_default_button) {
  const struct {
    uint32_t type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONHAND, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, IDNO},
      {MB_YESNO | MB_SETFOREGROUND | MB_TOPMOST, IDYES},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const int answer = MessageBoxW(0, u"Datei gelöscht", u"Vexlor Mobile", c.type);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer) << std::hex << c.type;
    // The UTF-16 text reaches standard error as UTF-8, with ö written as the two bytes C3 B6.
    EXPECT_EQ(printed, "Vexlor Mobile: Datei gel\xc3\xb6scht\n");
  }
}

TEST(MessageBoxTest, installed_responder_answers_and_can_be_removed) {
  TMessageBoxRequest seen;
  {
    ResponderGuard guard([&](const TMessageBoxRequest& request) {
      seen = request;
      return IDNO;
    });
    EXPECT_EQ(MessageBoxW(7, u"Remove it?", u"Threat", MB_YESNO | MB_ICONEXCLAMATION), IDNO);
    EXPECT_EQ(seen.Owner, 7u);
    EXPECT_EQ(seen.Text, u"Remove it?");
    EXPECT_EQ(seen.Caption, u"Threat");
    EXPECT_EQ(seen.Type, MB_YESNO | MB_ICONEXCLAMATION);
  }
  ::testing::internal::CaptureStderr();
  // With the guard gone, the default responder answers again: MB_YESNO without MB_DEFBUTTON2 gives
  // IDYES.
  EXPECT_EQ(MessageBoxW(0, u"t", u"c", MB_YESNO), IDYES);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c: t\n");
}

TEST(MessageBoxTest, responder_may_show_a_box_itself) {
  int calls = 0;
  ResponderGuard guard([&](const TMessageBoxRequest& request) {
    ++calls;
    if (request.Caption == u"outer")
      return MessageBoxW(0, u"inner", u"inner", MB_OKCANCEL) == IDCANCEL ? IDYES : IDNO;
    return IDCANCEL;
  });
  EXPECT_EQ(MessageBoxW(0, u"outer", u"outer", MB_YESNO), IDYES);
  // Two calls: the outer box and the inner one the responder opens while answering it. The inner
  // gets IDCANCEL, so the outer gets IDYES, which shows the responder can be entered again from
  // inside itself.
  EXPECT_EQ(calls, 2);
}

} // namespace
