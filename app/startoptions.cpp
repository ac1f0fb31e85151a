/*
 * Sorts the command line and environment into one StartAction and builds the texts that go with
 * it. Arguments are read first, left to right; the display variables matter only when no argument
 * has settled the outcome. Nothing here prints or exits: the texts go back to the caller as
 * strings.
 */
#include "app/startoptions.h"

#include <string_view>

namespace velorn::app {

namespace {

bool isSet(const char* value) {
  // A variable that is set but empty counts as unset, just like a null pointer.
  return value && *value;
}

}  // namespace

StartAction startAction(int argc, const char* const* argv,
                        const std::function<const char*(const char*)>& getEnv) {
  bool platformGiven = false;
  // Index 0 is the program name. The first help or version option returns at once, so "-V -h"
  // gives ShowVersion, and either one works without a display. Unknown arguments are passed over.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return StartAction::ShowHelp;
    if (arg == "-V" || arg == "--version") return StartAction::ShowVersion;
    // Only the option's presence counts, not its value. "-platform=offscreen" matches by prefix;
    // in "-platform offscreen" the first word sets the flag and the second is passed over.
    if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
        arg.starts_with("--platform="))
      platformGiven = true;
  }
  // Qt picks its platform from these; with none of them it would try X11 and
  // abort with a core dump instead of a sentence.
  if (!platformGiven && !isSet(getEnv("QT_QPA_PLATFORM")) && !isSet(getEnv("DISPLAY")) &&
      !isSet(getEnv("WAYLAND_DISPLAY")))
    return StartAction::NoDisplay;
  return StartAction::OpenWindow;
}

std::string helpText() {
  return "Usage: velorn [-h|--help] [-V|--version] [Qt options such as -platform NAME]\n"
         "\n"
         "Finds measuring instruments on serial ports. Start Scan probes COM1 to COM100\n"
         "at 4800, 9600, 19200, 38400, 57600 and 115200 baud, sends *IDN? and lists which\n"
         "port answers at which rate with which identification.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "In the list: Ctrl+C copies the selected lines, Ctrl+A selects all,\n"
         "Ctrl+Shift+C copies the whole list, Ctrl+S saves it as text; the context menu\n"
         "offers the same. A line wider than the list scrolls sideways and shows in its\n"
         "tooltip. A reply is kept up to its first 4096 bytes: a longer one is cut, and its\n"
         "item, tooltip, copy and save say so with the bytes received. After a scan, a\n"
         "notice below the list tells which ports could not be probed and why, which look\n"
         "like a streaming device or noise, and which replies were cut.\n"
         "\n"
         "SIGTERM, SIGHUP and SIGINT stop a scan, release the port and end the program.\n"
         "\n"
         "Environment:\n"
         "  VELORN_COM_DIR  a directory of com<N> links used instead of the serial devices\n"
         "\n"
         "Without a display, velorn-scan runs the same scan in a terminal.\n"
         "See velorn(1), velorn-scan(1), velorn-sim(1).\n";
}

std::string versionText() {
  // The std::string on the left makes each + join text rather than work on bare character
  // pointers.
  return std::string("velorn ") + VELORN_VERSION + "\n";
}

std::string noDisplayText() {
  return "velorn: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
         "set).\n"
         "velorn-scan runs the same scan in a terminal; 'xvfb-run -a velorn' gives the window "
         "a virtual display.\n";
}

}  // namespace velorn::app
