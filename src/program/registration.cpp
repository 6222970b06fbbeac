/*
 * Writes the per-user registry entries under which Windows lists the program as a web browser and
 * starts it for http and https links and HTML files. register_browser first builds the whole list
 * of writes, then makes them in order through write_registry_string. It stops at the first failure
 * and tells the shell of the change only when every write succeeded.
 */
#include "program/registration.h"

#include "commands/default_browser.h"
#include "platform/registry.h"
#include "platform/shell_calls.h"

namespace lw {

Status write_registry_string(const std::string& key, const std::optional<std::string>& name,
                             const std::string& data) {
  // An empty result means success; otherwise the failed step picks which of the two messages
  // carries the system's error code.
  auto err = platform::write_registry_value(platform::RegRoot::kCurrentUser, key, name,
                                            platform::RegValue::string(data));
  if (!err) return {};
  if (err->step == platform::RegWriteError::Step::kCreateKey) {
    return Error{"Could not create registry key " + key + " (error " + std::to_string(err->code) + ")"};
  }
  return Error{"Could not write registry value in " + key + " (error " + std::to_string(err->code) + ")"};
}

bool register_browser(const std::string& exe_path) {
  // Without our own path every command and icon would point at no program.
  if (exe_path.empty()) return false;

  const std::string app = kAppName;
  const std::string doc = app + " Document";
  const std::string description = "Opens each link in the right browser and profile";
  // The Windows icon form "path",index, here the executable's first icon.
  const std::string icon = "\"" + exe_path + "\",0";
  // The quotes around %1 keep a link or file path with spaces as one argument.
  const std::string link_command = "\"" + exe_path + "\" \"%1\"";
  // Started from the browser entry itself, the program gets no link.
  const std::string client_command = "\"" + exe_path + "\"";
  const std::string client = "Software\\Clients\\StartMenuInternet\\" + app;
  const std::string caps = client + "\\Capabilities";

  struct Write {
    std::string key;
    std::optional<std::string> name;
    std::string data;
  };
  std::vector<Write> writes;
  // Both ids get the same document entries; they differ only in what points to them below.
  for (const char* prog_id : {kUrlProgId, kHtmlProgId}) {
    const std::string base = std::string("Software\\Classes\\") + prog_id;
    writes.push_back({base, std::nullopt, doc});
    writes.push_back({base, "FriendlyTypeName", doc});
    writes.push_back({base + "\\Application", "ApplicationName", app});
    writes.push_back({base + "\\Application", "ApplicationIcon", icon});
    writes.push_back({base + "\\Application", "ApplicationDescription", description});
    writes.push_back({base + "\\DefaultIcon", std::nullopt, icon});
    writes.push_back({base + "\\shell\\open\\command", std::nullopt, link_command});
  }
  writes.push_back({client, std::nullopt, app});
  writes.push_back({client + "\\DefaultIcon", std::nullopt, icon});
  writes.push_back({client + "\\shell\\open\\command", std::nullopt, client_command});
  writes.push_back({caps, "ApplicationName", app});
  writes.push_back({caps, "ApplicationDescription", description});
  writes.push_back({caps, "ApplicationIcon", icon});
  writes.push_back({caps + "\\URLAssociations", "http", kUrlProgId});
  writes.push_back({caps + "\\URLAssociations", "https", kUrlProgId});
  for (const char* ext : {".htm", ".html", ".shtml", ".xhtml"}) {
    writes.push_back({caps + "\\FileAssociations", ext, kHtmlProgId});
  }
  writes.push_back({caps + "\\StartMenu", "StartMenuInternet", app});
  // Written last, so a failure anywhere earlier leaves the program out of the list Windows offers.
  writes.push_back({"Software\\RegisteredApplications", app, caps});

  for (const Write& w : writes) {
    if (!write_registry_string(w.key, w.name, w.data)) return false;
  }
  platform::notify_associations_changed();
  return true;
}

}  // namespace lw
