/*
 * Answers one question by alternating between the model provider and the tool server. byok_chat
 * reads the configuration, greets the server, narrows its tool list and builds the message list,
 * then loops. A reply that asks for tools is appended together with their results, so the next
 * model call sees the whole exchange; a finished reply gives the answer. The first failure at any
 * step ends the question with its message. The conversation and both counters are locals of
 * byok_chat, and run_tools advances the tool counter through a reference.
 */
#include "byok/agent_loop.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "byok/mcp_client.hpp"
#include "support/unicode_space.hpp"
#include "connection/config.hpp"
#include "connection/credential_io.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"

namespace glimmerton {

namespace {

bool allowed_tool(std::string_view name) {
  return std::find(ALLOWED_TOOLS.begin(), ALLOWED_TOOLS.end(), name) != ALLOWED_TOOLS.end();
}

// An absent member becomes JSON null, so the object being built keeps its key.
json member_or_null(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value ? *value : json(nullptr);
}

const json INITIALIZE_PARAMS = {
    {"protocolVersion", std::string(MCP_PROTOCOL_VERSION)},
    {"capabilities", json::object()},
    {"clientInfo", {{"name", "glimmerton-tovan"}, {"version", "0.1.0"}}},
};

// One call of the Messages API; the parsed reply, or the user's message.
Result<json> call_provider(const Config& connection, const json& tools, const json& messages,
                           const Environment& env) {
  auto http = client(env);
  if (!http) return fail(http.error());

  HttpRequest request;
  request.method = "POST";
  request.url = env.provider_origin + "/v1/messages";
  request.headers = {
      {"x-api-key", connection.provider_key},
      {"anthropic-version", std::string(ANTHROPIC_VERSION)},
      {"Content-Type", "application/json"},
  };
  request.body = to_compact(json{
      {"model", connection.model},
      {"max_tokens", MAX_TOKENS},
      {"system", std::string(SYSTEM_TEXT)},
      {"tools", tools},
      {"messages", messages},
  });

  auto response = checked(**http, request);
  if (!response) return fail(response.error());
  auto body = read_body(**response, PROVIDER_REPLY_LIMIT);
  // Any read failure, whatever its cause, is reported under this one message.
  if (!body) return fail(MSG_INVALID_PROVIDER_RESPONSE);
  return provider_reply(*body);
}

// Looks in the narrowed list sent to the model, so a tool must be both allowed and listed by the
// server for this question.
bool offered(const json& tools, const std::string& name) {
  return std::any_of(tools.begin(), tools.end(), [&](const json& tool) {
    const std::string* tool_name = string_member(tool, "name");
    return tool_name && *tool_name == name;
  });
}

// Runs the tool-use blocks of one reply, in order; the tool-result blocks, or the
// message that ends the question.
Result<json> run_tools(const json& content, const json& tools, std::size_t& tool_calls,
                       const Config& connection, EventChannel& events, const Environment& env) {
  json results = json::array();
  for (const json& block : content) {
    const std::string* type = string_member(block, "type");
    if (!type || *type != "tool_use") continue;
    // Counted before the test, and across all replies of the question: the twelfth call runs, the
    // thirteenth ends the question.
    if (++tool_calls > TOOL_CALL_LIMIT) return fail(MSG_TOOL_CALL_LIMIT);
    const std::string* name = string_member(block, "name");
    if (!name) return fail(MSG_INVALID_TOOL_NAME);
    // The name comes from the model's output, so it is checked before the event is sent or the
    // server is called.
    if (!offered(tools, *name)) return fail(MSG_UNAVAILABLE_TOOL);

    events.send(json{{"type", "tool_start"}, {"name", *name}});
    auto result = rpc("tools/call", json{{"name", *name}, {"arguments", member_or_null(block, "input")}},
                      connection, env);
    // A failed call ends the whole question. A tool that answers with isError is different: that
    // result goes back to the model, which can react to it.
    if (!result) return fail(result.error());
    // The block's id is carried over because the provider uses it to pair each result with its
    // request.
    auto tool_result = tool_result_block(member_or_null(block, "id"), *result);
    if (!tool_result) return fail(tool_result.error());
    results.push_back(std::move(*tool_result));
  }
  return results;
}

}  // namespace

Result<json> provider_reply(std::string_view body) {
  auto reply = parse_lenient(body);
  if (!reply) return fail(MSG_INVALID_PROVIDER_RESPONSE);
  return std::move(*reply);
}

bool valid_question(std::string_view question) {
  // The size is tested first, so an oversized question is not scanned for white space.
  return question.size() <= QUESTION_LIMIT && !trim_unicode_space(question).empty();
}

// Besides filtering, this renames the server's inputSchema to the provider's input_schema. A
// missing description or schema is passed on as null.
json provider_tools(const json& tools) {
  json offered_tools = json::array();
  for (const json& tool : tools) {
    const std::string* name = string_member(tool, "name");
    if (!name || !allowed_tool(*name)) continue;
    offered_tools.push_back(json{
        {"name", *name},
        {"description", member_or_null(tool, "description")},
        {"input_schema", member_or_null(tool, "inputSchema")},
    });
  }
  return offered_tools;
}

Result<json> recent_history(const json& history) {
  if (!history.is_array()) return fail(MSG_INVALID_HISTORY);
  // With 15 entries the first 3 are skipped and indexes 3 to 14 are used. The comparison keeps the
  // unsigned subtraction from wrapping on a short history.
  const std::size_t skip = history.size() > HISTORY_ENTRIES ? history.size() - HISTORY_ENTRIES : 0;
  json recent = json::array();
  for (std::size_t i = skip; i < history.size(); ++i) {
    const json& entry = history[i];
    const std::string* role = string_member(entry, "role");
    const std::string* content = string_member(entry, "content");
    if (!role || (*role != "user" && *role != "assistant")) return fail(MSG_INVALID_HISTORY);
    if (!content || content->size() > HISTORY_CONTENT_LIMIT) return fail(MSG_INVALID_HISTORY);
    // The entry is copied whole, so members other than role and content travel with it.
    recent.push_back(entry);
  }
  return recent;
}

std::string reply_text(const json& content) {
  std::string text;
  bool first = true;
  for (const json& block : content) {
    const std::string* type = string_member(block, "type");
    const std::string* block_text = string_member(block, "text");
    if (!type || *type != "text" || !block_text) continue;
    // A flag rather than a test for empty text, because the first block may itself be empty: ""
    // followed by "a" gives a line feed and then "a".
    if (!first) text += '\n';
    text += *block_text;
    first = false;
  }
  return text;
}

Result<json> tool_result_block(const json& tool_use_id, const json& result) {
  std::string text;
  try {
    // Strict: text that is not UTF-8 is refused, never silently replaced.
    text = result.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail(MSG_INVALID_TOOL_OUTPUT);
  }
  // Measured on the serialized JSON, so quotes, escapes and member names count towards the limit.
  if (text.size() > TOOL_OUTPUT_LIMIT) return fail(MSG_TOOL_OUTPUT_TOO_LARGE);
  const json* is_error = member(result, "isError");
  return json{
      {"type", "tool_result"},
      {"tool_use_id", tool_use_id},
      {"content", std::move(text)},
      {"is_error", is_error && is_error->is_boolean() && is_error->get<bool>()},
  };
}

Result<std::string> byok_chat(std::string_view question, const json& history, EventChannel& events,
                              const Environment& env) {
  // Read once and used for every request below, so the keys and the model stay the same for the
  // whole question.
  auto connection = credential_io<Config>([&]() { return config(env.credentials); });
  if (!connection) return fail(connection.error());
  if (connection->mode != "byok" || !valid_question(question)) return fail(MSG_INVALID_BYOK_REQUEST);

  // MCP expects initialize before other requests. Only its failure matters here; the returned
  // content is not used.
  auto initialized = rpc("initialize", INITIALIZE_PARAMS, *connection, env);
  if (!initialized) return fail(initialized.error());
  auto listed = rpc("tools/list", json::object(), *connection, env);
  if (!listed) return fail(listed.error());
  const json* listed_tools = member(*listed, "tools");
  if (!listed_tools || !listed_tools->is_array()) return fail(MSG_INVALID_TOOL_LIST);
  const json tools = provider_tools(*listed_tools);

  auto messages = recent_history(history);
  // Checked before the first model call, so a malformed history costs no provider request.
  if (!messages) return fail(messages.error());
  messages->push_back(json{{"role", "user"}, {"content", std::string(question)}});

  std::size_t model_calls = 0;
  std::size_t tool_calls = 0;
  for (;;) {
    // Tested before each call, so the sixth reply's tools still run.
    if (model_calls == MODEL_CALL_LIMIT) return fail(MSG_SIX_STEP_LIMIT);
    ++model_calls;

    auto reply = call_provider(*connection, tools, *messages, env);
    if (!reply) return fail(reply.error());
    const json* content = member(*reply, "content");
    if (!content || !content->is_array()) return fail(MSG_MISSING_PROVIDER_CONTENT);
    std::string text = reply_text(*content);

    const std::string* stop_reason = string_member(*reply, "stop_reason");
    if (stop_reason && *stop_reason == "tool_use") {
      // The reply's content goes back complete, tool_use blocks included, because the Messages API
      // requires each tool_result to answer a tool_use in the assistant message just before it.
      messages->push_back(json{{"role", "assistant"}, {"content", *content}});
      auto results = run_tools(*content, tools, tool_calls, *connection, events, env);
      if (!results) return fail(results.error());
      messages->push_back(json{{"role", "user"}, {"content", std::move(*results)}});
      continue;
    }
    // Only the final reply's text is returned; text that accompanied earlier tool requests is not.
    // Any other stop reason, such as max_tokens, fails even when some text has arrived.
    if (stop_reason && *stop_reason == "end_turn") return text;
    return fail(MSG_PROVIDER_STOPPED);
  }
}

}  // namespace glimmerton
