// Environment: what the commands reach the outside world through. Built once by the
// desktop start-up or the bridge tool and passed to every command; holds no state of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "connection/credential_store.hpp"
#include "connection/http.hpp"
#include "support/result.hpp"

namespace glimmerton {

// Asks the system to open a URL in the default browser; true when that worked.
using UrlOpener = std::function<bool(const std::string& url)>;

// Shows the system's folder chooser and waits for the person's answer: the chosen
// folder, or nothing when cancelled. Called from a worker thread.
using FolderChooser = std::function<Result<std::optional<std::string>>()>;

struct Environment {
  CredentialStore* credentials = nullptr;
  HttpClientFactory* http = nullptr;
  UrlOpener open_url;
  HttpSettings http_settings;
  std::string website_origin;   // release document, website and download pages
  std::string provider_origin;  // the model provider's Messages API
  // Skill monitoring: its private folder, the executable the agent's hooks run, and the
  // folder chooser for adding a project.
  std::filesystem::path monitoring_directory;
  std::filesystem::path hook_executable;
  FolderChooser choose_folder;
};

}  // namespace glimmerton
