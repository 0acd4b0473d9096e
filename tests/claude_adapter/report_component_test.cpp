#include <gtest/gtest.h>

#include <functional>

#include "claude_adapter/adapter_fixture.hpp"

namespace glimmerton {
namespace {

using testing::AdapterTest;

constexpr std::int64_t NOW = 1760000000456;
const std::string SESSION = "5c1f0e2a-7d43-4b8e-9a61-2f3c8d9e0b14";
const std::string TOOL_USE = "toolu_01VbX7kq2mHcZ9yT4nR8sLpD";

json stage_report(const std::string& cwd, const std::string& stage = "checking") {
  return json{
      {"session_id", SESSION},
      {"cwd", cwd},
      {"invocation_id", TOOL_USE},
      {"report_id", "stage-" + stage},
      {"skill", "level-balancer"},
      {"result", {{"type", "stage"}, {"stage", stage}}},
  };
}

json outcome_report(const std::string& cwd) {
  return json{
      {"session_id", SESSION},
      {"cwd", cwd},
      {"invocation_id", TOOL_USE},
      {"report_id", "outcome"},
      {"agent_id", nullptr},
      {"skill", "level-balancer"},
      {"result", {{"type", "outcome"}, {"outcome", "failed"}, {"checks_passed", 4}, {"checks_failed", 1}}},
  };
}

TEST_F(AdapterTest, ReportsBecomeReportedEvents) {
  const Adapter a = adapter();
  const auto ids = expected(SESSION);
  const std::string invocation = ids.invocation(TOOL_USE);
  const struct {
    json input;
    std::string report_id;
    Activity activity;
  } cases[] = {
      {stage_report(cwd(), "started"), "stage-started", StageReported{Stage::Started}},
      {stage_report(cwd("src"), "checking"), "stage-checking", StageReported{Stage::Checking}},
      {stage_report(cwd(), "finished"), "stage-finished", StageReported{Stage::Finished}},
      {outcome_report(cwd("src/deep")), "outcome", OutcomeReported{Outcome::Failed, 4, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report_id);
    const auto event = a.report(c.input.dump(), NOW);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, ids.event(ids.producer_event(invocation, c.report_id), invocation, "level-balancer", NOW,
                                Evidence::Reported, c.activity));
  }
}

TEST_F(AdapterTest, OutcomeCountsAndValuesCoverTheirRange) {
  const Adapter a = adapter();
  for (const std::string outcome : {"passed", "failed", "unknown"}) {
    json input = outcome_report(cwd());
    input["result"]["outcome"] = outcome;
    input["result"]["checks_passed"] = 4294967295u;
    input["result"]["checks_failed"] = 0;
    const auto event = a.report(input.dump(), NOW);
    ASSERT_TRUE(event) << outcome;
    const auto& result = std::get<OutcomeReported>(event->activity);
    EXPECT_EQ(result.checks_passed, 4294967295u);
    EXPECT_EQ(result.checks_failed, 0u);
  }
}

TEST_F(AdapterTest, AReportJoinsTheObservedCallWithTheSameKeys) {
  const Adapter a = adapter();
  json hook{{"session_id", SESSION},   {"cwd", cwd()},
            {"hook_event_name", "PreToolUse"}, {"tool_name", "Skill"},
            {"tool_input", {{"skill", "level-balancer"}, {"args", ""}}}, {"tool_use_id", TOOL_USE}};
  const auto observed = a.observe(hook.dump(), NOW);
  ASSERT_TRUE(observed && observed->has_value());
  const auto reported = a.report(stage_report(cwd("src")).dump(), NOW);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->invocation_id, (*observed)->invocation_id);
  EXPECT_NE(reported->event_id, (*observed)->event_id);

  // Sub-agent on both sides: still joined; on one side only: not.
  hook["agent_id"] = "a7c19e04";
  json report = stage_report(cwd());
  report["agent_id"] = "a7c19e04";
  const auto observed_agent = a.observe(hook.dump(), NOW);
  const auto reported_agent = a.report(report.dump(), NOW);
  ASSERT_TRUE(observed_agent && observed_agent->has_value() && reported_agent);
  EXPECT_EQ(reported_agent->invocation_id, (*observed_agent)->invocation_id);
  EXPECT_NE(reported_agent->invocation_id, reported->invocation_id);
}

TEST_F(AdapterTest, ReportIdsDecideTheEventId) {
  const Adapter a = adapter();
  const auto first = a.report(stage_report(cwd()).dump(), NOW);
  const auto resent = a.report(stage_report(cwd("src")).dump(), NOW + 5000);
  json other = stage_report(cwd());
  other["report_id"] = "stage-checking-2";
  const auto second = a.report(other.dump(), NOW);
  ASSERT_TRUE(first && resent && second);
  EXPECT_EQ(first->event_id, resent->event_id);
  EXPECT_NE(first->event_id, second->event_id);
}

TEST_F(AdapterTest, MalformedReportsAreInvalid) {
  using Change = std::function<void(json&)>;
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"extra top-level key", [](json& j) { j["transcript_path"] = "/tmp/t.jsonl"; }},
      {"checks_passed in a stage result", [](json& j) { j["result"]["checks_passed"] = 1; }},
      {"extra key in an outcome result",
       [](json& j) {
         j["result"] = {{"type", "outcome"}, {"outcome", "passed"}, {"checks_passed", 1},
                        {"checks_failed", 0}, {"note", "x"}};
       }},
      {"outcome without checks_failed",
       [](json& j) { j["result"] = {{"type", "outcome"}, {"outcome", "passed"}, {"checks_passed", 1}}; }},
      {"negative count",
       [](json& j) {
         j["result"] = {{"type", "outcome"}, {"outcome", "passed"}, {"checks_passed", -1}, {"checks_failed", 0}};
       }},
      {"count over 32 bits",
       [](json& j) {
         j["result"] = {{"type", "outcome"}, {"outcome", "passed"}, {"checks_passed", 4294967296ull},
                        {"checks_failed", 0}};
       }},
      {"count as float",
       [](json& j) {
         j["result"] = {{"type", "outcome"}, {"outcome", "passed"}, {"checks_passed", 1.0}, {"checks_failed", 0}};
       }},
      {"count as string",
       [](json& j) {
         j["result"] = {{"type", "outcome"}, {"outcome", "passed"}, {"checks_passed", "1"}, {"checks_failed", 0}};
       }},
      {"unknown outcome",
       [](json& j) {
         j["result"] = {{"type", "outcome"}, {"outcome", "ok"}, {"checks_passed", 1}, {"checks_failed", 0}};
       }},
      {"unknown stage", [](json& j) { j["result"]["stage"] = "done"; }},
      {"stage missing", [](json& j) { j["result"].erase("stage"); }},
      {"unknown result type", [](json& j) { j["result"]["type"] = "stage_reported"; }},
      {"result type missing", [](json& j) { j["result"].erase("type"); }},
      {"result not an object", [](json& j) { j["result"] = "stage"; }},
      {"result missing", [](json& j) { j.erase("result"); }},
      {"session_id missing", [](json& j) { j.erase("session_id"); }},
      {"cwd missing", [](json& j) { j.erase("cwd"); }},
      {"invocation_id missing", [](json& j) { j.erase("invocation_id"); }},
      {"invocation_id null", [](json& j) { j["invocation_id"] = nullptr; }},
      {"invocation_id empty", [](json& j) { j["invocation_id"] = ""; }},
      {"invocation_id 257 bytes", [](json& j) { j["invocation_id"] = std::string(257, 'i'); }},
      {"report_id missing", [](json& j) { j.erase("report_id"); }},
      {"report_id with a slash", [](json& j) { j["report_id"] = "a/b"; }},
      {"skill missing", [](json& j) { j.erase("skill"); }},
      {"skill null", [](json& j) { j["skill"] = nullptr; }},
      {"skill with a space", [](json& j) { j["skill"] = "level balancer"; }},
      {"agent_id number", [](json& j) { j["agent_id"] = 3; }},
      {"agent_id empty", [](json& j) { j["agent_id"] = ""; }},
      {"agent_id 257 bytes", [](json& j) { j["agent_id"] = std::string(257, 'a'); }},
      {"session_id empty", [](json& j) { j["session_id"] = ""; }},
      {"session_id 257 bytes", [](json& j) { j["session_id"] = std::string(257, 's'); }},
      {"not an object", [](json& j) { j = json::array(); }},
  };
  const Adapter a = adapter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json input = stage_report(cwd());
    c.change(input);
    const auto event = a.report(input.dump(), NOW);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error(), AdapterError::InvalidInput);
  }
}

TEST_F(AdapterTest, ReportChecksNamesBeforeTheScopeAndTheAgentAfterIt) {
  const Adapter a = adapter();
  const std::string outside = (dir_ / "elsewhere").string();
  json bad_skill = stage_report(outside);
  bad_skill["skill"] = "no good";
  json bad_agent = stage_report(outside);
  bad_agent["agent_id"] = "";
  json missing_dir = stage_report(cwd("missing"));
  const struct {
    json input;
    AdapterError error;
  } cases[] = {
      {bad_skill, AdapterError::InvalidInput},
      {bad_agent, AdapterError::OutsideProject},
      {stage_report(outside), AdapterError::OutsideProject},
      {stage_report(root_.string() + "-old"), AdapterError::OutsideProject},
      {missing_dir, AdapterError::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const auto event = a.report(c.input.dump(), NOW);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error(), c.error);
  }
}

TEST_F(AdapterTest, ReportSizeIsCheckedFirst) {
  const Adapter a = adapter();
  const std::string text = stage_report(cwd()).dump();
  EXPECT_TRUE(a.report(text + std::string(MAX_HOOK_INPUT - text.size(), '\n'), NOW));
  const auto too_large = a.report(text + std::string(MAX_HOOK_INPUT - text.size() + 1, '\n'), NOW);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), AdapterError::TooLarge);
}

}  // namespace
}  // namespace glimmerton
