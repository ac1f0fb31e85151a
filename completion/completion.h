// Shell completion scripts written from the option table a program parses, so
// that what a shell offers cannot drift from what the program accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace velorn::completion {

enum class Shell { Bash, Zsh, Fish };

/// What an option's value is, as far as a shell can help with it.
enum class ValueKind {
  None,       // a flag
  Text,       // the user's own words: nothing to offer
  Choice,     // one of a fixed list
  File,       // a path (type name PATH or FILE)
  Directory,  // a directory (type name DIR)
};

struct OptionFacts {
  std::vector<std::string> shortNames;  // without the dash: "p"
  std::vector<std::string> longNames;   // without the dashes: "ports"
  std::string help;
  std::string typeName;  // what --help shows for the value: LIST, MS, PATH
  ValueKind value = ValueKind::None;
  std::vector<std::string> choices;
  bool repeatable = false;
};

/// The options @p app parses as --help shows them; hidden ones are left out.
std::vector<OptionFacts> optionFacts(CLI::App& app);

/// The script that completes @p program's options in @p shell.
std::string script(const std::vector<OptionFacts>& options, std::string_view program, Shell shell);

/// Adds the hidden option `--completions SHELL` to @p app. After a parse, while
/// @p shell is empty it was not given; completionsFor() writes what it asks for.
void addCompletionsOption(CLI::App& app, std::string& shell);

/// The script for the shell named by `--completions`.
std::string completionsFor(CLI::App& app, std::string_view program, std::string_view shell);

}  // namespace velorn::completion
