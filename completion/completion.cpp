/*
 * Turns the options registered in a CLI11 app into a completion script for bash, zsh or fish.
 * optionFacts() reduces each visible, named option to plain data, and script() hands that data to
 * the writer for one shell, which only builds a string. Options added after completionsFor() has
 * run are therefore absent from its script. Some text is read twice, by the shell's parser and
 * again by its completion code, hence the separate quoting and escaping helpers.
 */
#include "completion/completion.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <tuple>
#include <utility>

namespace velorn::completion {
namespace {

// The value's type name as given, and the words of a member check on it: CLI11
// appends each check's description to the type name ("TEXT:{none,even,odd}").
std::pair<std::string, std::vector<std::string>> typeAndChoices(CLI::Option& option) {
  std::string type = option.get_type_name();
  std::vector<std::string> words;
  // The loop has no bound of its own: get_validator throws once i is past the last check, and that
  // exception is the normal way out.
  for (int i = 0;; ++i) {
    const CLI::Validator* check = nullptr;
    try {
      check = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {  // past the last one
      break;
    }
    const std::string desc = check->get_description();
    // The extra 1 is the colon: "TEXT:{a,b}" has 10 characters and its description 5, which leaves
    // the 4 of "TEXT".
    if (!desc.empty() && type.ends_with(":" + desc)) type.resize(type.size() - desc.size() - 1);
    // Only a description in braces is taken as a word list, and only the first one that yields
    // words; later checks can still shorten the type name.
    if (desc.size() < 2 || desc.front() != '{' || desc.back() != '}' || !words.empty()) continue;
    for (std::string_view rest(desc.data() + 1, desc.size() - 2); !rest.empty();) {
      const auto comma = rest.find(',');
      words.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return {type, words};
}

// Makes the program name usable within a shell function name: "velorn-scan" gives "velorn_scan".
std::string identifier(std::string_view program) {
  std::string id(program);
  std::replace(id.begin(), id.end(), '-', '_');
  return id;
}

// 'text' for bash, zsh and fish alike, whatever the text holds.
std::string posixQuoted(std::string_view text) {
  std::string q = "'";
  // Nothing can be escaped inside POSIX single quotes, so a quote closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Within fish's single quotes a backslash still escapes a quote or another backslash, so both get
// one in front: it's becomes 'it\'s'.
std::string fishQuoted(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

std::string joined(const std::vector<std::string>& words, std::string_view prefix = "") {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + std::string(prefix) + w;
  return s;
}

std::vector<std::string> dashedNames(const OptionFacts& o) {
  std::vector<std::string> names;
  for (const auto& s : o.shortNames) names.push_back("-" + s);
  for (const auto& l : o.longNames) names.push_back("--" + l);
  return names;
}

// One pass over the options collects all names, the names whose value is free text, and the case
// branches for values bash can complete. The function text is then put together around those
// branches, which are chosen by the word before the cursor.
std::string bash(const std::vector<OptionFacts>& options, std::string_view program) {
  const std::string fn = "_" + identifier(program);
  std::vector<std::string> all, ownValue;
  std::string cases;
  for (const auto& o : options) {
    const auto names = dashedNames(o);
    all.insert(all.end(), names.begin(), names.end());
    if (o.value == ValueKind::Text) ownValue.insert(ownValue.end(), names.begin(), names.end());
    // A flag gets no branch, so the word after it falls to the default one and options are offered
    // again. Free-text names wait for the shared empty branch below.
    if (o.value == ValueKind::None || o.value == ValueKind::Text) continue;
    std::string pattern;
    for (const auto& n : names) pattern += (pattern.empty() ? "" : "|") + n;
    cases += "    " + pattern + ")\n      ";
    switch (o.value) {
      case ValueKind::Choice:
        cases +=
            "mapfile -t reply < <(compgen -W " + posixQuoted(joined(o.choices)) + " -- \"$cur\")";
        break;
      case ValueKind::File:
        // Marking the matches as file names lets readline add a slash after directories and quote
        // special characters.
        cases +=
            "compopt -o filenames 2>/dev/null\n      mapfile -t reply < <(compgen -f -- \"$cur\")";
        break;
      case ValueKind::Directory:
        cases +=
            "compopt -o filenames 2>/dev/null\n      mapfile -t reply < <(compgen -d -- \"$cur\")";
        break;
      default:
        break;
    }
    cases += " ;;\n";
  }
  // A value of the user's own: offering options there would mislead.
  if (!ownValue.empty()) {
    std::string pattern;
    for (const auto& n : ownValue) pattern += (pattern.empty() ? "" : "|") + n;
    cases += "    " + pattern + ")\n      ;;\n";
  }
  std::string s = "# " + std::string(program) +
                  " completion for bash, written by the program from the options it parses.\n";
  s += fn + "() {\n";
  // Whatever way the value was split, prev must end up as the option name and cur as the value
  // typed so far. With "--format", "=", "js" the name is two words back; as the single word
  // "--format=js" it is cut into prev "--format", cur "js" and prefix "--format=".
  s += R"(  local cur=${COMP_WORDS[COMP_CWORD]} prev= prefix=
  local -a reply=()
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--format=js" comes as three words where COMP_WORDBREAKS holds '=', else as one.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    prefix=${cur%%=*}= prev=${cur%%=*} cur=${cur#*=}
  fi
  case $prev in
)";
  s += cases;
  // Option names are offered only for an empty word or one that starts with a dash, and not after
  // an unmatched "--name=".
  s += "    *)\n      [[ -z $prefix && ( -z $cur || $cur == -* ) ]] &&\n"
       "        mapfile -t reply < <(compgen -W " +
       posixQuoted(joined(all)) + " -- \"$cur\") ;;\n";
  // Bash replaces the whole word, so the prefix cut off above goes back on each match: "json" is
  // returned as "--format=json". It is empty when the value was a word of its own.
  s += "  esac\n  COMPREPLY=(\"${reply[@]/#/$prefix}\")\n}\n";
  s += "complete -F " + fn + " " + std::string(program) + "\n";
  return s;
}

// The text in _arguments' [...] and between its colons is read once more by zsh.
std::string zshEscaped(std::string_view text, std::string_view special) {
  std::string e;
  for (char c : text) {
    // The backslash is escaped along with the special characters, or one already in the text would
    // swallow the next character.
    if (c == '\\' || special.find(c) != std::string_view::npos) e += '\\';
    e += c;
  }
  return e;
}

std::string zsh(const std::vector<OptionFacts>& options, std::string_view program) {
  std::string s = "#compdef " + std::string(program) + "\n# " + std::string(program) +
                  " completion for zsh, written by the program from the options it parses.\n";
  // -s allows single-letter options to be stacked in one word, and -S stops offering options after
  // "--".
  s += "_arguments -s -S";
  for (const auto& o : options) {
    // The names serve twice: each gets a specification of its own, and together they form the
    // exclusion list, so giving -p also withdraws --ports.
    const auto names = dashedNames(o);
    // A non-repeatable option is not offered again once given.
    std::string head = o.repeatable ? "*" : "(" + joined(names) + ")";
    std::string action;
    switch (o.value) {
      case ValueKind::None:
        break;
      case ValueKind::Choice:
        action = ":" + zshEscaped(o.typeName, ":") + ":(" + joined(o.choices) + ")";
        break;
      case ValueKind::File:
        action = ":" + zshEscaped(o.typeName, ":") + ":_files";
        break;
      case ValueKind::Directory:
        action = ":" + zshEscaped(o.typeName, ":") + ":_files -/";
        break;
      case ValueKind::Text:
        // A lone space as the action tells zsh that a value is required but has no matches to
        // offer.
        action = ":" + zshEscaped(o.typeName, ":") + ": ";
        break;
    }
    const std::string tail = "[" + zshEscaped(o.help, "[]") + "]" + action;
    for (const auto& n : names) {
      std::string name = n;
      // "=" lets a long option's value follow an equals sign or come as the next word; "+" lets a
      // short option's value follow directly or come as the next word.
      if (o.value != ValueKind::None) name += n.starts_with("--") ? "=" : "+";
      s += " \\\n  " + posixQuoted(head + name + tail);
    }
  }
  return s + "\n";
}

std::string fish(const std::vector<OptionFacts>& options, std::string_view program) {
  const std::string c = "complete -c " + std::string(program);
  std::string s = "# " + std::string(program) +
                  " completion for fish, written by the program from the options it parses.\n";
  s += c + " -f\n";  // no file names where no option asks for one
  for (const auto& o : options) {
    s += c;
    for (const auto& n : o.shortNames) s += " -s " + n;
    for (const auto& n : o.longNames) s += " -l " + n;
    switch (o.value) {
      case ValueKind::None:
        break;
      case ValueKind::Choice:
        s += " -x -a " + fishQuoted(joined(o.choices));
        break;
      case ValueKind::File:
        // -F brings file names back for this option despite the general -f above.
        s += " -r -F";
        break;
      case ValueKind::Directory:
        // The single quotes keep the substitution unevaluated until completion time, when
        // commandline -ct gives the token being typed.
        s += " -x -a '(__fish_complete_directories (commandline -ct))'";
        break;
      case ValueKind::Text:
        s += " -x";
        break;
    }
    s += " -d " + fishQuoted(o.help) + "\n";
  }
  return s;
}

}  // namespace

std::vector<OptionFacts> optionFacts(CLI::App& app) {
  std::vector<OptionFacts> facts;
  for (CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    OptionFacts o;
    o.shortNames = option->get_snames();
    o.longNames = option->get_lnames();
    if (o.shortNames.empty() && o.longNames.empty()) continue;  // a positional
    o.help = option->get_description();
    // An option that can take no value keeps the default kind None, with no type name or choices.
    if (option->get_expected_max() > 0 && option->get_type_size_max() > 0) {
      std::tie(o.typeName, o.choices) = typeAndChoices(*option);
      // A word list wins over the type name, so a PATH option limited to fixed words completes
      // those words and not files.
      o.value = !o.choices.empty()                             ? ValueKind::Choice
                : o.typeName == "DIR"                          ? ValueKind::Directory
                : o.typeName == "PATH" || o.typeName == "FILE" ? ValueKind::File
                                                               : ValueKind::Text;
    }
    o.repeatable = option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ||
                   option->get_expected_max() > 1;
    facts.push_back(std::move(o));
  }
  return facts;
}

std::string script(const std::vector<OptionFacts>& options, std::string_view program, Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return bash(options, program);
    case Shell::Zsh:
      return zsh(options, program);
    case Shell::Fish:
      return fish(options, program);
  }
  return {};
}

// The empty group hides the option from help and also makes optionFacts() skip it. The parse
// writes into shell, so that string must outlive the app's parsing.
void addCompletionsOption(CLI::App& app, std::string& shell) {
  app.add_option("--completions", shell, "Write the shell's completion script for this program")
      ->check(CLI::IsMember({"bash", "zsh", "fish"}))
      ->group("");
}

std::string completionsFor(CLI::App& app, std::string_view program, std::string_view shell) {
  // Any name but "zsh" and "fish" means bash here; the IsMember check on the option refuses other
  // names during the parse.
  const Shell which = shell == "zsh" ? Shell::Zsh : shell == "fish" ? Shell::Fish : Shell::Bash;
  return script(optionFacts(app), program, which);
}

}  // namespace velorn::completion
