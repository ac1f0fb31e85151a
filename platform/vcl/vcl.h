// The few VCL facilities the core uses: components with owners, modal results,
// forms shown modally, the application object, and the UI services behind the
// message boxes and the message pump. The GUI installs a Qt implementation of
// the services; without one a headless default answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velorn {
class UiServices;
}

enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

/// A component with an owner: the owner destroys what it owns, and a component
/// destroyed first leaves its owner's list.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return m_owner; }
  int ComponentCount() const { return static_cast<int>(m_owned.size()); }
  TComponent* Components(int i) const { return m_owned.at(i); }

 private:
  TComponent* m_owner;
  std::vector<TComponent*> m_owned;
};

using TObject = TComponent;
using TNotifyEvent = std::function<void(TObject* Sender)>;

/// A form's logic without its looks; the UI services show it.
class TForm : public TComponent {
 public:
  using TComponent::TComponent;
  /// Shows the form modally through the UI services. @return its modal result.
  int ShowModal();
  int ModalResult = mrNone;
};

/// The application object's facilities the core needs.
class TApplication {
 public:
  /// Handles all pending window messages and returns.
  void ProcessMessages();
  /// Asks the message loop to end.
  void Terminate();
  bool Terminated() const { return m_terminated; }
  /// Full path of the running executable.
  std::u16string ExeName() const;
  /// Makes ExeName report @p path (a test's stand-in executable); empty restores.
  void SetExeName(std::u16string path) { m_exeName = std::move(path); }
  bool ShowMainForm = true;
  bool MainFormOnTaskBar = false;

 private:
  bool m_terminated = false;
  std::u16string m_exeName;
};

extern TApplication* Application;

namespace velorn {

/// What the core asks of a user interface.
class UiServices {
 public:
  virtual ~UiServices() = default;
  /// A modal warning box with Abort and Retry. @return mrAbort, mrRetry or another result.
  virtual int warningAbortRetry(const std::u16string& text) = 0;
  /// A modal box without icon and with only an OK button.
  virtual void showMessage(const std::u16string& text) = 0;
  /// Handles pending window messages and returns.
  virtual void processMessages() = 0;
  /// Shows @p form modally. @return its modal result.
  virtual int showModal(TForm& form) = 0;
  /// Asks the message loop to end.
  virtual void terminate() {}
};

/// No windows: a box goes to stderr and is answered Abort (or OK), nothing is pumped,
/// a form is cancelled.
class HeadlessUi : public UiServices {
 public:
  int warningAbortRetry(const std::u16string& text) override;
  void showMessage(const std::u16string& text) override;
  void processMessages() override {}
  int showModal(TForm& form) override;
};

/// Answers the boxes from a script and records what was shown; for tests.
class ScriptedUi : public UiServices {
 public:
  std::vector<int> answers;              // taken in order; mrAbort once used up
  std::vector<std::u16string> warnings;  // texts of the warning boxes shown
  std::vector<std::u16string> messages;  // texts of the OK boxes shown
  int pumps = 0;
  std::function<void()> onPump;                         // runs inside processMessages
  std::function<int(const std::u16string&)> onWarning;  // answers instead of `answers`
  std::function<int(TForm&)> onShowModal;               // answers a modal form; mrCancel without it

  int warningAbortRetry(const std::u16string& text) override;
  void showMessage(const std::u16string& text) override;
  void processMessages() override;
  int showModal(TForm& form) override;
  void terminate() override { terminated = true; }
  bool terminated = false;
};

/// The services in force (the headless default until one is installed).
UiServices& ui();

/// Installs @p services (nullptr restores the headless default). Not owned.
void setUi(UiServices* services);

/// Installs services for a scope and restores the previous ones after.
class ScopedUi {
 public:
  explicit ScopedUi(UiServices& s);
  ~ScopedUi();
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  UiServices* m_previous;
};

}  // namespace velorn
