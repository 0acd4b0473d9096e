#include "platform/shell/page_port.hpp"

#include <jsc/jsc.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_scheme.hpp"
#include "app/bridge_protocol.hpp"
#include "app/dispatch.hpp"
#include "app/page_call.hpp"
#include "platform/shell/page_bridge.hpp"
#include "platform/shell/web_footprint.hpp"

namespace glimmerton {

namespace {

// Every byte of a string the page posted, NULs included; nullopt for anything but a
// string, or a string too long to be a call.
std::optional<std::string> posted_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  // Its length in UTF-16 units is at most its length in UTF-8 bytes: a string longer than
  // the bound is refused without a copy.
  const GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) > static_cast<double>(MAX_PAGE_CALL_BYTES))
    return std::nullopt;
  const Handle<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size > MAX_PAGE_CALL_BYTES) return std::nullopt;
  return std::string(data ? data : "", size);
}

}  // namespace

// One pending reply to the page, answered once from the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

  void answer(const Result<json>& result) {
    if (!reply_) return;
    const std::string text = reply_envelope(result);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
};

Result<std::unique_ptr<PagePort>> PagePort::create(CommandHandler handler, BuiltinRunner builtins,
                                                   CallAnswered answered) {
  auto token = new_page_token();
  if (!token) return fail(token.error());
  return std::unique_ptr<PagePort>(
      new PagePort(std::move(*token), std::move(handler), std::move(builtins), std::move(answered)));
}

PagePort::PagePort(std::string token, CommandHandler handler, BuiltinRunner builtins, CallAnswered answered)
    : token_(std::move(token)),
      handler_(std::move(handler)),
      builtins_(std::move(builtins)),
      answered_(std::move(answered)) {
  queue_ = std::make_shared<MainThreadQueue>([this](std::string batch) { deliver(batch); });
  replies_ = std::make_shared<ReplyTable<PendingReply>>(queue_);
  content_manager_.reset(webkit_user_content_manager_new());
  // The bridge, with the page's token, goes into the top frame only; frames inside the page
  // may reach the message handler but not the token.
  const std::string script = page_bridge_script(token_);
  const std::string pages = std::string(APP_ORIGIN) + "/*";
  const char* const allow[] = {pages.c_str(), nullptr};
  const Handle<WebKitUserScript, webkit_user_script_unref> user_script(webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content_manager_.get(), user_script.get());
  const std::string handler_name(BRIDGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(),
                                                                         handler_name.c_str(), nullptr);
  g_signal_connect(content_manager_.get(), ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(&PagePort::on_script_message), this);
}

// Nothing queued runs once the port has gone.
PagePort::~PagePort() {
  queue_->shut();
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

void PagePort::attach(WebKitWebView* view, Window* window) {
  view_ = view;
  window_ = window;
  g_signal_connect(view_, "destroy", G_CALLBACK(&PagePort::on_view_destroy), this);
}

void PagePort::deliver(std::string_view batch) {
  if (!view_) return;
  const std::string script = delivery_script(batch);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void PagePort::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(value));
  if (!view_ || !is_app_uri(webkit_web_view_get_uri(view_))) return pending->answer(fail(MSG_NOT_OUR_PAGE));
  const auto text = posted_text(value);
  if (!text) return pending->answer(fail(MSG_BAD_CALL));
  auto call = read_page_call(*text, token_);
  if (!call) return pending->answer(fail(call.error()));
  if (call->kind == CallKind::Builtin)
    return builtins_(call->name, call->args, [&pending](const Result<json>& answer) { pending->answer(answer); });
  run_command(call->name, std::move(call->args), std::move(pending));
}

void PagePort::run_command(const std::string& name, json args, std::unique_ptr<PendingReply> reply) {
  CommandArgs call{name, json::object(), {}, window_};
  std::vector<std::shared_ptr<PageChannel>> channels;
  const unsigned generation = queue_->generation();
  auto split = split_channel_markers(std::move(args));
  call.object = std::move(split.plain);
  for (const ChannelMarker& marker : split.channels) {
    auto channel = std::make_shared<PageChannel>(queue_, generation, marker.id);
    channels.push_back(channel);
    call.channels.emplace(marker.key, std::move(channel));
  }
  // Answers may come from any thread; they reach the page through the main thread, after
  // every event the call sent. The reply itself stays on the main thread, where the
  // desktop then hears of the call's end (a question that ended may be told).
  Responder answer_page = replies_->hold(std::move(reply), [channels] {
    for (const auto& channel : channels) channel->close();
  });
  std::weak_ptr<MainThreadQueue> queue = queue_;
  Responder respond = [answer_page, queue, name, this](const Result<json>& answer) {
    answer_page(answer);
    // The queue runs tasks only while the port exists.
    if (auto q = queue.lock())
      q->post_task([this, name, ok = answer.has_value()] {
        if (answered_) answered_(name, ok);
        release_free_memory();
      });
  };
  if (!handler_ || !handler_(std::move(call), respond)) respond(fail(unknown_command_message(name)));
}

}  // namespace glimmerton
