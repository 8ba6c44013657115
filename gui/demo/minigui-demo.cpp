// minigui-demo: a window with every control of ztMiniGUI, a group box,
// anchored controls, a soft-key menu and a command bar with a menu, three tool
// buttons that move the progress bar and a combo box with their step. Each
// handler shows what it received on the status line or in a box.
//
// Exit code 1 when another demo of the same device is running (it is raised).

#include "gui/ztMiniGUI.h"
#include "gui/ztMiniGUIMenus.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"

#include <algorithm>
#include <string>

using namespace vexlor;
using namespace vexlor::platform;

namespace {

// The menu resource ID is used twice: RegisterResources registers the soft-key menu under it, and
// the constructor passes it to CreateAppWindow, which builds the menu bar from it.
constexpr uint32_t kMenuResource = 100;
// These are the command IDs of the soft-key menu entries. TMenuHandlers maps them to Hello, Info
// and Question.
constexpr uint16_t kHello = 101, kInfo = 102, kQuestion = 103;
// The steps the command bar's combo box offers, and the one chosen at start.
constexpr int kSteps[] = {5, 10, 25};
// This is an index into kSteps, so the starting step is 25. Step also falls back to it when no
// item is selected.
constexpr int32_t kFirstStep = 2;

// Must run before TDemoWindow is built, because CreateAppWindow loads MAINICON as the class icon
// and the constructor builds the menu bar from kMenuResource. The icon and bitmap are solid fills
// of one colour.
void RegisterResources() {
  RegisterIconResource(u"MAINICON", 32, 32, std::vector<uint32_t>(32 * 32, 0x3366CC));
  RegisterBitmapResource(u"DEMOBMP", 16, 16, std::vector<uint32_t>(16 * 16, 0xCC6633));
  // The entry with ID 0 is the popup. Inside it, the entry with an empty label and true as its
  // third field sits between Question and Exit. Exit's ID 199 has no handler here, because the
  // window's Command posts the quit message for 199 itself.
  RegisterMenuResource(kMenuResource, {{u"Hello", kHello, false, {}},
                                       {u"Menu",
                                        0,
                                        false,
                                        {{u"Info", kInfo, false, {}},
                                         {u"Question", kQuestion, false, {}},
                                         {u"", 0, true, {}},
                                         {u"Exit", 199, false, {}}}}});
}

// Each char of the decimal text is widened to char16_t, which is correct because digits and '-'
// are ASCII. For example, 25 gives u"25".
std::u16string Number(int value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

class TDemoWindow : public TMiniAppWindow {
public:
  // The constructor runs the message loop, so it returns only when the loop ends; main therefore
  // blocks while the window exists. CreateAppWindow must come first because BuildControls sizes
  // controls from Width(), which CreateAppWindow takes from the created window's rectangle.
  TDemoWindow() {
    CreateAppWindow("MiniGuiDemo", kMenuResource);
    BuildCommandBar();
    BuildControls();
    Run();
  }

private:
  void BuildCommandBar() {
    FToolsMenu = MainMenu()->AddSubMenu(u"Tools");
    FReset = FToolsMenu->AddItem(u"Reset");
    // Resource handlers are keyed by a 16-bit ID, so the menu item's ID is narrowed to match what
    // Command looks up.
    AddResourceHandler(static_cast<uint16_t>(FReset->ID()), Bind<&TDemoWindow::Reset>(this));
    Toolbar()->InsertMainMenu();
    Toolbar()->AddStandardBitmaps(false);
    // The first argument to AddToolButton is an image index into the standard bitmaps added just
    // above.
    FForward = AddToolButton(0, Bind<&TDemoWindow::Forward>(this));
    FBack = AddToolButton(1, Bind<&TDemoWindow::Back>(this));
    FClear = AddToolButton(2, Bind<&TDemoWindow::Clear>(this));
    BuildStepBox();
    Toolbar()->AddAdornments(true, false);
  }

  // AddButton may return null. In that case no handler is set and the null pointer is stored, so
  // that button is simply absent.
  std::unique_ptr<TMiniAppToolButton> AddToolButton(int32_t image, TOnMiniClick handler) {
    std::unique_ptr<TMiniAppToolButton> button = Toolbar()->AddButton(0, image);
    if (button)
      button->SetOnClick(handler);
    return button;
  }

  // The step of the tool buttons, chosen in the command bar.
  void BuildStepBox() {
    // If AddComboBox returns null, there is no step box, and Step uses kFirstStep from then on.
    FStepBox = Toolbar()->AddComboBox(44, static_cast<int32_t>(MiniGUI().NextToolbarPosition));
    if (!FStepBox)
      return;
    for (int step : kSteps)
      FStepBox->AddItem(Number(step));
    // This selects index 2, so the box shows 25 at start, matching Step's fallback.
    FStepBox->SetSelectedIndex(kFirstStep);
    FStepBox->SetOnClick(Bind<&TDemoWindow::StepChosen>(this));
  }

  void BuildControls() {
    // Rows are laid out below the icon: button and edit at d+4, list and combo at d+30, image at
    // d+56, the 70-high group from d+84 to d+154, and tree and list view at d+160.
    const int d = DefaultIconWidth();
    FIcon = std::make_unique<TMiniAppResourceIcon>(this, u"MAINICON", 4, 2, d, d);
    FStatus = std::make_unique<TMiniAppLabel>(this, u"Status: starting", d + 8, 2, Width() - d - 12, -1);
    FStatus->SetAlign({malLeft, malRight});
    FButton = std::make_unique<TMiniAppButton>(this, u"Press me", 4, d + 4, 80, 22);
    FButton->SetOnClick(Bind<&TDemoWindow::Pressed>(this));
    FEdit = std::make_unique<TMiniAppEdit>(this, u"Type here", 90, d + 4, Width() - 94, 22);
    FEdit->SetAlign({malLeft, malRight});
    FEdit->SetOnChar(Bind<&TDemoWindow::Typed>(this));
    FList = std::make_unique<TMiniAppListBox>(this, 4, d + 30, 110, 50);
    for (const char16_t* item : {u"Pear", u"Apple", u"Cherry"})
      FList->AddItem(item);
    FCombo = std::make_unique<TMiniAppComboBox>(this, 120, d + 30, Width() - 124, 22);
    FCombo->AddItem(u"Pocket PC");
    FCombo->AddItem(u"Smartphone");
    // The combo starts on the entry that matches the kind of device the program runs on.
    FCombo->SetSelectedIndex(IsSmartphone() ? 1 : 0);
    FImage = std::make_unique<TMiniAppResourceImage>(this, u"DEMOBMP", 120, d + 56, 16, 16);
    BuildGroup(d + 84);
    FTree = std::make_unique<TMiniAppTreeview>(this, 4, d + 160, 110, 50);
    // The root is appended at the top level, and its children are inserted in sorted order under
    // it.
    const platform::HTREEITEM root = FTree->AddLastItem(TVI_ROOT, u"Device");
    FTree->AddSortedItem(root, u"Windows");
    FTree->AddSortedItem(root, u"My Documents");
    FListView = std::make_unique<TMiniAppListview>(this, 120, d + 160, Width() - 124, 50);
    FListView->SetAlign({malLeft, malRight});
    // Scripts wait for this text: every control exists once it shows.
    Show(u"Status: ready");
  }

  void BuildGroup(int top) {
    // Controls created below take the group as their parent, so their coordinates are relative to
    // the group box, not to the window.
    FGroup = std::make_unique<TMiniAppGroupbox>(this, u"Options", 4, top, ClientWidth() - 8, 70);
    FGroup->SetAlign({malLeft, malRight});
    FGroupLabel = std::make_unique<TMiniAppLabel>(FGroup.get(), u"Inside the group", 8, 16, 140, -1);
    FGroupLabel->SetTransparent(true);
    // Clicks of a control inside a group box do not reach the window.
    FInside = std::make_unique<TMiniAppButton>(FGroup.get(), u"Inside", 150, 14, 60, 20);
    FInside->SetOnClick(Bind<&TDemoWindow::PressedInside>(this));
    // The bar's width is taken from the group's width, so the group must be created first.
    FProgress = std::make_unique<TMiniAppProgressbar>(FGroup.get(), 8, 44, FGroup->Width() - 16, 14);
    FProgress->SetAlign({malLeft, malRight});
  }

  void Show(const std::u16string& text) { FStatus->SetText(text); }
  void Pressed() { Show(u"Clicked: Press me"); }
  void PressedInside() { Show(u"Clicked: Inside"); }
  void Typed(char16_t key) { Show(u"Typed: " + std::u16string(1, key)); }
  void Reset() {
    FProgress->SetPosition(0);
    Show(u"Reset");
  }
  // The index is -1 when there is no step box or nothing is selected, and kFirstStep is used then.
  // For example, index 0 gives a step of 5, and -1 gives 25.
  int Step() {
    const int32_t index = FStepBox ? FStepBox->SelectedIndex() : -1;
    return kSteps[index >= 0 ? index : kFirstStep];
  }
  // The position is clamped to 0..100 before the cast to uint32_t. Without it, Back from 10 with
  // step 25 would give -15, which would wrap to a huge unsigned value. The status shows the
  // position read back from the bar.
  void MoveProgress(int button, int position) {
    FProgress->SetPosition(static_cast<uint32_t>(std::clamp(position, 0, 100)));
    Show(u"Tool button " + Number(button) + u": progress " + Number(static_cast<int>(FProgress->Position())));
  }
  // From 90 with step 25, the new position of 115 is clamped to 100.
  void Forward() { MoveProgress(0, static_cast<int>(FProgress->Position()) + Step()); }
  void Back() { MoveProgress(1, static_cast<int>(FProgress->Position()) - Step()); }
  void Clear() { MoveProgress(2, 0); }
  void StepChosen() { Show(u"Step: " + Number(Step())); }
  void Hello() { ShowInfo(u"Hello from the left soft key"); }
  void Info() { ShowInfo(u"Every control of the toolkit in one window."); }
  // Only IDYES counts as yes; any other result of the box is shown as No.
  void Question() { Show(AskYesNo(u"Do you like it?") == IDYES ? u"Answer: Yes" : u"Answer: No"); }

  // Registered before Run: the handlers of the soft-key menu.
  struct TMenuHandlers {
    // This runs while FMenuHandlers is initialized. That happens after the TMiniAppWindow base
    // exists, so its handler table is ready, and before the constructor body reaches Run.
    explicit TMenuHandlers(TDemoWindow* window) {
      window->AddResourceHandler(kHello, Bind<&TDemoWindow::Hello>(window));
      window->AddResourceHandler(kInfo, Bind<&TDemoWindow::Info>(window));
      window->AddResourceHandler(kQuestion, Bind<&TDemoWindow::Question>(window));
    }
  };

  // The member holds no state; its only effect is the registration done by its constructor.
  TMenuHandlers FMenuHandlers{this};
  // These pointers keep the menu, tool buttons and controls alive as long as the window object.
  // They are destroyed only after Run has returned.
  std::unique_ptr<TMiniAppMenuPopup> FToolsMenu;
  std::unique_ptr<TMiniAppMenuItem> FReset;
  std::unique_ptr<TMiniAppToolButton> FForward, FBack, FClear;
  std::unique_ptr<TMiniAppComboBox> FStepBox;
  std::unique_ptr<TMiniAppResourceIcon> FIcon;
  std::unique_ptr<TMiniAppLabel> FStatus;
  std::unique_ptr<TMiniAppButton> FButton;
  std::unique_ptr<TMiniAppEdit> FEdit;
  std::unique_ptr<TMiniAppListBox> FList;
  std::unique_ptr<TMiniAppComboBox> FCombo;
  std::unique_ptr<TMiniAppResourceImage> FImage;
  std::unique_ptr<TMiniAppGroupbox> FGroup;
  std::unique_ptr<TMiniAppLabel> FGroupLabel;
  std::unique_ptr<TMiniAppButton> FInside;
  std::unique_ptr<TMiniAppProgressbar> FProgress;
  std::unique_ptr<TMiniAppTreeview> FTree;
  std::unique_ptr<TMiniAppListview> FListView;
};

} // namespace

int main() {
  // The class name matches the one TDemoWindow passes to CreateAppWindow. A running instance is
  // brought to the front, and this one exits with 1 without registering anything.
  if (const HWND running = FindWindowW(u"MiniGuiDemo", u""); running != 0) {
    SetForegroundWindow(running);
    return 1;
  }
  RegisterResources();
  TDemoWindow window;
  return 0;
}
