// What velorn does before its window exists: --help and --version anywhere,
// and a sentence instead of Qt's abort where there is no display.
#include <gtest/gtest.h>

#include <QProcess>
#include <map>

#include "app/startoptions.h"

namespace {

using velorn::app::StartAction;

// Asks startAction() for its decision under a made-up environment, so the one the tests run in has
// no influence. The program name is put in front as argv[0], and the cases list only what a user
// would type.
StartAction decide(std::vector<const char*> args, const std::map<std::string, const char*>& env) {
  args.insert(args.begin(), "velorn");
  return velorn::app::startAction(int(args.size()), args.data(), [&](const char* name) {
    const auto it = env.find(name);
    // A missing variable gives a null pointer, as getenv() does, while one set to nothing gives an
    // empty string. The cases cover both.
    return it == env.end() ? nullptr : it->second;
  });
}

TEST(StartOptions, HelpAndVersionComeFirstThenTheDisplay) {
  const std::map<std::string, const char*> none;
  const std::map<std::string, const char*> x11{{"DISPLAY", ":0"}};
  // The rows fix the precedence. Help and version win over a missing display, and of the two the
  // one given first counts: -V before --help shows the version. An empty DISPLAY counts as none,
  // and a platform named by option or variable is enough to open the window.
  struct Case {
    std::vector<const char*> args;
    std::map<std::string, const char*> env;
    StartAction expected;
  } cases[] = {
      {{"--help"}, none, StartAction::ShowHelp},
      {{"-h"}, x11, StartAction::ShowHelp},
      {{"-style", "fusion", "--version"}, none, StartAction::ShowVersion},
      {{"-V", "--help"}, none, StartAction::ShowVersion},
      {{}, none, StartAction::NoDisplay},
      {{}, {{"DISPLAY", ""}}, StartAction::NoDisplay},
      {{}, x11, StartAction::OpenWindow},
      {{}, {{"WAYLAND_DISPLAY", "wayland-0"}}, StartAction::OpenWindow},
      {{}, {{"QT_QPA_PLATFORM", "offscreen"}}, StartAction::OpenWindow},
      {{"-platform", "offscreen"}, none, StartAction::OpenWindow},
      {{"--platform=vnc"}, none, StartAction::OpenWindow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end())));
    EXPECT_EQ(decide(c.args, c.env), c.expected);
  }
}

// The defaults describe a run that did not end properly. runWithoutDisplay() fills the fields by
// position, so their order matters.
struct ProgramRun {
  int exitCode = -1;
  QProcess::ExitStatus status = QProcess::CrashExit;
  QString out;
  QString err;
};

// The program as a user without any display runs it, e.g. over SSH.
ProgramRun runWithoutDisplay(const QStringList& args) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  // All three must go: any one of them left over from the test environment would count as a
  // display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  p.setProcessEnvironment(env);
  p.start(VELORN_EXE, args);
  // A program that opened a window after all would not end by itself, so the wait is bounded.
  if (!p.waitForFinished(30000)) p.kill();
  return {p.exitCode(), p.exitStatus(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

TEST(StartOptions, HelpAndVersionWorkWithoutADisplay) {
  const ProgramRun help = runWithoutDisplay({"--help"});
  // Checked first, because an exit code means something only after a normal exit.
  ASSERT_EQ(help.status, QProcess::NormalExit);
  EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
  EXPECT_TRUE(help.out.startsWith("Usage: velorn")) << help.out.toStdString();
  EXPECT_TRUE(help.out.contains("Ctrl+Shift+C")) << "the keys are documented";

  const ProgramRun version = runWithoutDisplay({"--version"});
  ASSERT_EQ(version.status, QProcess::NormalExit);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, QString("velorn %1\n").arg(VELORN_EXPECTED_VERSION));
}

TEST(StartOptions, NoDisplayIsASentenceNotACrash) {
  const ProgramRun run = runWithoutDisplay({});
  ASSERT_EQ(run.status, QProcess::NormalExit);
  EXPECT_EQ(run.exitCode, velorn::app::kExitNoDisplay);
  EXPECT_TRUE(run.err.startsWith("velorn: no display")) << run.err.toStdString();
  // The sentence goes to the error stream alone, so a script reading the output gets nothing.
  EXPECT_TRUE(run.out.isEmpty());
}

}  // namespace
