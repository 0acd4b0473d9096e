// The page's way in and out: the bridge script with the page's token in the app's top
// frame, the message handler that takes the page's calls, and the way back (answers and
// channel messages, from any thread, through the main thread). A call that carries the token
// goes to the window's built-ins or, with its channel markers turned into channels, to the
// command handler.
//
// Made, used and destroyed on the main thread; the responders and channels it hands to
// command code may be used from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/window.hpp"
#include "platform/glib_handles.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/main_thread_queue.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

// Answers one call of the page; main thread, once.
using PageAnswer = std::function<void(const Result<json>& answer)>;
// Runs one of the shell's built-ins and answers it.
using BuiltinRunner = std::function<void(const std::string& name, const json& args, const PageAnswer& answer)>;
// A command call has been answered (`ok`: with a result); main thread.
using CallAnswered = std::function<void(const std::string& command, bool ok)>;

class PendingReply;

class PagePort {
 public:
  // Fails when there is no randomness for the page's token.
  static Result<std::unique_ptr<PagePort>> create(CommandHandler handler, BuiltinRunner builtins,
                                                  CallAnswered answered);
  ~PagePort();
  PagePort(const PagePort&) = delete;
  PagePort& operator=(const PagePort&) = delete;

  // The content manager to make the view with: it holds the script and the handler.
  WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
  // The view the page lives in, and the window its calls come from.
  void attach(WebKitWebView* view, Window* window);
  // A new page starts loading: messages for the old one go nowhere.
  void new_page() { queue_->new_page(); }

 private:
  PagePort(std::string token, CommandHandler handler, BuiltinRunner builtins, CallAnswered answered);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<PagePort*>(self)->on_message(value, reply);
    return TRUE;
  }
  static void on_view_destroy(GtkWidget*, gpointer self) { static_cast<PagePort*>(self)->view_ = nullptr; }
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_command(const std::string& name, json args, std::unique_ptr<PendingReply> reply);
  void deliver(std::string_view batch);

  const std::string token_;  // held by the top frame's bridge and nowhere else on the page
  CommandHandler handler_;
  BuiltinRunner builtins_;
  CallAnswered answered_;
  std::shared_ptr<MainThreadQueue> queue_;
  std::shared_ptr<ReplyTable<PendingReply>> replies_;  // calls of the page still unanswered
  GObjectPtr<WebKitUserContentManager> content_manager_;
  WebKitWebView* view_ = nullptr;  // owned by the window; nullptr once destroyed
  Window* window_ = nullptr;
};

}  // namespace glimmerton
