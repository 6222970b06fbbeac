/*
 * Manages the login autostart entry under the XDG config folder. enable builds the entry, with the
 * executable and its arguments quoted for its Exec line, then writes it beside the target and
 * renames it into place. disable removes the entry, and is_enabled reads it back. All three find
 * the file through entry_path, and treat an empty path as having no home folder.
 */
#include "platform/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lw::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "Linkward";
constexpr const char* kComment = "Send every link to the right browser profile";

std::string home_dir() {
  const char* home = std::getenv("HOME");
  // HOME counts only when it is absolute; otherwise the password database's home is used, and
  // failing that the result is empty.
  if (home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

// One argument of an Exec line: quoted when it holds anything the launcher would
// split or expand, with the characters that stay special inside quotes escaped.
std::string quote_exec_arg(const std::string& arg) {
  // An empty argument is never plain, so it becomes "" and still counts as one argument.
  bool plain = !arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=%", c)) plain = false;
  }
  // Example: /opt/my app/lw becomes "/opt/my app/lw", and 50% becomes "50%%".
  std::string out;
  if (plain) {
    out = arg;
  } else {
    out.push_back('"');
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  // Field codes start with %, so a literal one is doubled.
  std::string escaped;
  for (char c : out) {
    if (c == '%') escaped.push_back('%');
    escaped.push_back(c);
  }
  return escaped;
}

// The value as a desktop-entry string: backslashes and line breaks escaped.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string error_text(const std::string& what, const std::error_code& ec) {
  return what + ": " + ec.message();
}

std::string entry_path() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is absolute; otherwise the folder is ~/.config under the
  // home folder.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home = home_dir();
    if (home.empty()) return "";
    base = home + "/.config";
  }
  return base + "/autostart/linkward.desktop";
}

}  // namespace

std::string autostart_command_line(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    line += quote_exec_arg(arg);
  }
  return escape_value(line);
}

Status SystemAutostart::enable() {
  std::string path = entry_path();
  if (path.empty()) return Error{"No home folder to write the autostart entry in"};
  if (exe_.empty()) return Error{"The program's own path is unknown"};

  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << kName << "\n"
        << "Comment=" << kComment << "\n"
        << "Exec=" << autostart_command_line(exe_, args_) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";

  std::error_code ec;
  fs::path target(path);
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Error{error_text("Could not create " + target.parent_path().string(), ec)};
  // Writing a .tmp beside the target and renaming it over the target means a reader sees either
  // the old entry or the whole new one.
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry.str();
    // Closing before the check means a failure while flushing is caught as well.
    out.close();
    if (!out) return Error{"Could not write " + tmp.string() + ": " + std::strerror(errno)};
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return Error{error_text("Could not write " + path, ec)};
  }
  return {};
}

Status SystemAutostart::disable() {
  std::string path = entry_path();
  // With no home folder there is no entry to remove, so this counts as success.
  if (path.empty()) return {};
  std::error_code ec;
  // fs::remove treats a missing file as no error, so disabling twice succeeds.
  fs::remove(path, ec);
  if (ec) return Error{error_text("Could not remove " + path, ec)};
  return {};
}

Result<bool> SystemAutostart::is_enabled() {
  std::string path = entry_path();
  if (path.empty()) return false;
  std::ifstream in(path);
  // A missing or unreadable entry means autostart is off.
  if (!in) return false;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    // Lines written with CRLF endings still compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Only keys inside the [Desktop Entry] group count; an entry that has neither of these lines
    // is on.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace lw::platform
