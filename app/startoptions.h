// What velorn's command line and environment ask for before any window can
// exist: --help and --version must work over SSH or in a script, where
// creating the Qt application would abort for want of a display.
#pragma once

#include <functional>
#include <string>

namespace velorn::app {

enum class StartAction {
  OpenWindow,   // go on and create the application
  ShowHelp,     // print helpText() on stdout, exit 0
  ShowVersion,  // print versionText() on stdout, exit 0
  NoDisplay,    // print noDisplayText() on stderr, exit kExitNoDisplay
};

constexpr int kExitNoDisplay = 1;

/// Reads argv (Qt's own options such as -platform pass through untouched) and,
/// through getEnv, whether any display or Qt platform is named.
StartAction startAction(int argc, const char* const* argv,
                        const std::function<const char*(const char*)>& getEnv);

std::string helpText();
std::string versionText();
std::string noDisplayText();

}  // namespace velorn::app
