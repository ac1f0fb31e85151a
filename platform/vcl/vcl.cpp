/*
 * Implements component ownership, modal forms and the application object, and routes whatever
 * needs a user interface through one replaceable service pointer. Forms and the application call
 * ui(), which returns the installed service or the headless default. The scripted service records
 * calls and answers from its hooks or list.
 */
#include "platform/vcl/vcl.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/vcl/sysutils.h"

TComponent::TComponent(TComponent* AOwner) : m_owner(AOwner) {
  if (m_owner) m_owner->m_owned.push_back(this);
}

// The loop ends because each child's destructor removes itself from this list. Components still
// owned at this point must therefore have been allocated with new.
TComponent::~TComponent() {
  // Owned components go first, newest first, as the VCL frees them.
  while (!m_owned.empty()) delete m_owned.back();
  if (m_owner) {
    auto& siblings = m_owner->m_owned;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

int TForm::ShowModal() {
  // Clears the result of an earlier showing; the service's return value then replaces whatever was
  // set while the form was open.
  ModalResult = mrNone;
  ModalResult = velorn::ui().showModal(*this);
  return ModalResult;
}

namespace {
TApplication g_application;
velorn::HeadlessUi g_headless;
// Null means that the headless service answers.
std::atomic<velorn::UiServices*> g_ui{nullptr};
}  // namespace

TApplication* Application = &g_application;

void TApplication::ProcessMessages() {
  velorn::ui().processMessages();
}

void TApplication::Terminate() {
  // Set before the service is called, so Terminated() is already true inside it.
  m_terminated = true;
  velorn::ui().terminate();
}

std::u16string TApplication::ExeName() const {
  if (!m_exeName.empty()) return m_exeName;
#ifdef _WIN32
  wchar_t buf[32768];
  const auto n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::u16string(buf, buf + n);
#else
  char buf[4096];
  // readlink adds no terminator, so the text is bounded by the returned length; a failure gives an
  // empty name.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? velorn::utf8ToText(std::string_view(buf, static_cast<std::size_t>(n)))
               : std::u16string();
#endif
}

namespace velorn {

int HeadlessUi::warningAbortRetry(const std::u16string& text) {
  std::fprintf(stderr, "Warning: %s\n", textToUtf8(text).c_str());
  return mrAbort;
}

void HeadlessUi::showMessage(const std::u16string& text) {
  std::fprintf(stderr, "%s\n", textToUtf8(text).c_str());
}

int HeadlessUi::showModal(TForm&) {
  return mrCancel;
}

int ScriptedUi::warningAbortRetry(const std::u16string& text) {
  // Recorded first, so the count selects the answer: the first warning takes answers[0]. Warnings
  // answered by the hook use up a position too.
  warnings.push_back(text);
  if (onWarning) return onWarning(text);
  if (warnings.size() <= answers.size()) return answers[warnings.size() - 1];
  return mrAbort;
}

void ScriptedUi::showMessage(const std::u16string& text) {
  messages.push_back(text);
}

void ScriptedUi::processMessages() {
  ++pumps;
  if (onPump) onPump();
}

int ScriptedUi::showModal(TForm& form) {
  return onShowModal ? onShowModal(form) : mrCancel;
}

UiServices& ui() {
  // Loaded once, so the null test and the use see the same pointer.
  UiServices* s = g_ui.load();
  return s ? *s : g_headless;
}

void setUi(UiServices* services) {
  g_ui = services;
}

ScopedUi::ScopedUi(UiServices& s) : m_previous(g_ui.load()) {
  setUi(&s);
}
ScopedUi::~ScopedUi() {
  // Nested scopes must end in reverse order of creation; a saved null brings back the headless
  // default.
  setUi(m_previous);
}

}  // namespace velorn
