// The D-Bus object and peer helpers on a private dbus-daemon (GTestDBus), spoken to from a
// second connection as any other process would: what callers see on the wire (replies,
// error names and messages), signals, and what happens when either side is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/dbus_object.hpp"
#include "platform/shell/dbus_peer.hpp"

namespace glimmerton {
namespace {

constexpr const char* PATH = "/io/glimmerton/Probe";
constexpr const char* INTERFACE = "io.glimmerton.Probe";
// "Undefined" and "Unhandled" are declared here but have no entry in probe()'s tables, which lets
// a test ask for members that callers can see but nothing implements.
constexpr const char* XML = R"xml(<node>
  <interface name="io.glimmerton.Probe">
    <property name="Name" type="s" access="read"/>
    <property name="Count" type="u" access="read"/>
    <property name="Undefined" type="s" access="read"/>
    <method name="Add"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="i" direction="out"/></method>
    <method name="Refuse"><arg type="s" direction="in"/></method>
    <method name="Quit"/>
    <method name="Unhandled"/>
    <signal name="Changed"><arg type="u"/></signal>
  </interface>
</node>)xml";

using Clock = std::chrono::steady_clock;

// Runs the main context until `done` holds or ten seconds pass.
template <class Done>
bool spin_until(Done done) {
  // The iterations below do not block, so the deadline is checked even when no event ever arrives.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  // Asks once more, so a condition met by the last iteration still counts after the deadline.
  return done();
}

// Holds both ends of the conversation in one thread: server_ exports the object and client_ calls
// it, both served by the main context that the tests run. A blocking call from the client would
// therefore keep the server from answering, so calls are asynchronous and wait in spin_until.
class DbusHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon comes first because connect() needs its address.
    g_test_dbus_up(daemon_.get());
    server_ = connect();
    client_ = connect();
    ASSERT_TRUE(server_ && client_);
  }
  void TearDown() override {
    // Both connections are let go while the daemon still runs.
    server_.reset();
    client_.reset();
    g_test_dbus_down(daemon_.get());
  }

  // Each call opens a connection of its own, where g_bus_get_sync would share one. The message bus
  // flag makes it register with the daemon and get the unique name that the peers address. Errors
  // are not collected: a failure shows as a null pointer, which SetUp asserts on.
  GObjectPtr<GDBusConnection> connect() {
    return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(daemon_.get()),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
  }

  // A call from the client connection to the server's object, as another process makes it.
  Result<VariantPtr, DbusError> call(const char* interface, const char* method, GVariant* arguments,
                                     const char* object_path = PATH) {
    // Filled in by the callback below. If it is still empty after the wait, the test is marked as
    // failed and the caller gets the error "no answer" instead of an empty optional.
    std::optional<Result<VariantPtr, DbusError>> answer;
    // Addressed by unique name, so the server need not own a well-known one. The peer lives only
    // for this call, and dropping it keeps a late reply from reaching the local variables here.
    DbusPeer peer(client_.get(), g_dbus_connection_get_unique_name(server_.get()), object_path, interface);
    peer.call(method, arguments, nullptr, [&](Result<VariantPtr, DbusError> reply) { answer = std::move(reply); });
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); })) << method;
    return answer ? std::move(*answer) : fail_with(DbusError::failed("no answer"));
  }

  // The tables behind the exported object. The handlers capture the fixture, so reads and the quit
  // action can be observed from the tests.
  DbusInterface probe() {
    using Answer = Result<DbusReply, DbusError>;
    DbusInterface probe{.xml = XML, .methods = {}, .properties = {}};
    probe.methods = {
        {"Add",
         [](GVariant* parameters) -> Answer {
           gint32 a = 0, b = 0;
           g_variant_get(parameters, "(ii)", &a, &b);
           return DbusReply{sink(g_variant_new("(i)", a + b)), {}};
         }},
        {"Refuse",
         [](GVariant* parameters) -> Answer {
           // "&s" lends a pointer into the parameters instead of a copy, so there is nothing to
           // free. The caller picks the error name, which lets one handler produce both custom and
           // standard errors.
           const char* name = nullptr;
           g_variant_get(parameters, "(&s)", &name);
           return fail_with(DbusError{name, "not today"});
         }},
        {"Quit",
         [this](GVariant*) -> Answer {
           // The action drops the object itself, as the tray's Quit ends the program.
           return DbusReply{nullptr, [this] {
                              // The flag is set after the reset and belongs to the fixture, not to
                              // the object, so it shows that the action ran on past the object's
                              // end.
                              object_.reset();
                              quit_ran_ = true;
                            }};
         }},
    };
    probe.properties = {
        {"Name", [] { return sink(g_variant_new_string("probe")); }},
        {"Count", [this] { return sink(g_variant_new_uint32(++reads_)); }},
    };
    return probe;
  }

  void export_probe() {
    auto object = DbusObject::export_on(server_.get(), PATH, probe());
    ASSERT_TRUE(object) << object.error().message;
    object_ = std::move(*object);
  }

  Handle<GTestDBus, g_object_unref> daemon_{g_test_dbus_new(G_TEST_DBUS_NONE)};
  GObjectPtr<GDBusConnection> server_, client_;
  std::unique_ptr<DbusObject> object_;
  guint32 reads_ = 0;
  bool quit_ran_ = false;
};

TEST_F(DbusHelpers, AnswersFromItsTablesAndKeepsBusErrors) {
  export_probe();
  auto sum = call(INTERFACE, "Add", g_variant_new("(ii)", 40, 2));
  ASSERT_TRUE(sum) << sum.error().message;
  // A D-Bus reply body is a tuple, so 40 + 2 prints as "(42,)" and not as "42".
  EXPECT_EQ(g_variant_print(sum->get(), FALSE), std::string("(42,)"));

  auto all = call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", INTERFACE));
  ASSERT_TRUE(all) << all.error().message;
  // GetAll answers with a tuple holding one dictionary, hence child 0. The call succeeds although
  // "Undefined" has no getter.
  const VariantPtr props(g_variant_get_child_value(all->get(), 0));
  const VariantPtr name(g_variant_lookup_value(props.get(), "Name", G_VARIANT_TYPE_STRING));
  ASSERT_TRUE(name);
  EXPECT_STREQ(g_variant_get_string(name.get(), nullptr), "probe");
  auto count = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", INTERFACE, "Count"));
  ASSERT_TRUE(count);
  EXPECT_GT(reads_, 0u) << "read on each request, not once";

  // Three kinds of refusal: errors that a handler returns, members declared in the XML but missing
  // from the tables, and requests that do not fit the XML, which GDBus turns down in its own
  // words.
  const struct {
    const char* what;
    const char* interface;
    const char* method;
    GVariant* arguments;
    std::string name;
    std::string message;  // empty: GDBus's own wording, not checked
  } refusals[] = {
      {"a handler's own error name", INTERFACE, "Refuse", g_variant_new("(s)", "io.glimmerton.Probe.Error.Refused"),
       "io.glimmerton.Probe.Error.Refused", "not today"},
      {"a standard error name", INTERFACE, "Refuse", g_variant_new("(s)", "org.freedesktop.DBus.Error.InvalidArgs"),
       "org.freedesktop.DBus.Error.InvalidArgs", "not today"},
      {"a declared method without a handler", INTERFACE, "Unhandled", nullptr,
       "org.freedesktop.DBus.Error.UnknownMethod", "No method Unhandled"},
      {"a declared property without a getter", "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", INTERFACE, "Undefined"), "org.freedesktop.DBus.Error.UnknownProperty",
       "No property Undefined"},
      {"an undeclared method", INTERFACE, "Nothing", nullptr, "org.freedesktop.DBus.Error.UnknownMethod", ""},
      {"arguments of the wrong types", INTERFACE, "Add", g_variant_new("(s)", "forty"),
       "org.freedesktop.DBus.Error.InvalidArgs", ""},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const auto answer = call(refusal.interface, refusal.method, refusal.arguments);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().name, refusal.name);
    if (!refusal.message.empty()) {
      EXPECT_EQ(answer.error().message, refusal.message);
    }
  }
}

TEST_F(DbusHelpers, RepliesBeforeAnActionThatDropsTheObject) {
  export_probe();
  const auto answer = call(INTERFACE, "Quit", nullptr);
  EXPECT_TRUE(answer) << answer.error().message;
  // Checked without running the loop again, so the action must be done by the time the client has
  // its reply.
  EXPECT_TRUE(quit_ran_);
  EXPECT_FALSE(object_);
  const auto after = call(INTERFACE, "Add", g_variant_new("(ii)", 1, 1));
  ASSERT_FALSE(after) << "unregistered when dropped";
  // Only the prefix is compared, so the bus may call the object, the interface or the method
  // unknown.
  EXPECT_TRUE(after.error().name.starts_with("org.freedesktop.DBus.Error.Unknown")) << after.error().name;
}

TEST_F(DbusHelpers, PeerGetsSignalsUntilDropped) {
  export_probe();
  std::vector<guint32> seen;
  auto listener = std::make_unique<DbusPeer>(client_.get(), g_dbus_connection_get_unique_name(server_.get()), PATH,
                                             INTERFACE);
  listener->on_signal([&](const char* signal, GVariant* parameters) {
    guint32 value = 0;
    // The comma keeps both steps under the condition, so other signals add nothing to the list.
    if (g_str_equal(signal, "Changed")) g_variant_get(parameters, "(u)", &value), seen.push_back(value);
  });
  // A round trip makes sure the daemon holds the match rule before the signal goes out.
  ASSERT_TRUE(call(INTERFACE, "Add", g_variant_new("(ii)", 0, 0)));
  object_->emit("Changed", g_variant_new("(u)", 7));
  ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<guint32>{7});

  listener.reset();
  object_->emit("Changed", g_variant_new("(u)", 8));
  // The server sends this reply after signal 8 on the same connection, so once the reply is here,
  // a signal still subscribed to would have arrived too.
  ASSERT_TRUE(call(INTERFACE, "Add", g_variant_new("(ii)", 0, 0)));
  EXPECT_EQ(seen, std::vector<guint32>{7});
}

TEST_F(DbusHelpers, PeerCallsCheckTheReplyAndKeepTheCause) {
  export_probe();
  const char* server_name = g_dbus_connection_get_unique_name(server_.get());
  DbusPeer peer(client_.get(), server_name, PATH, INTERFACE);

  // The callbacks write to these by reference, and all three calls are under way at once, so the
  // test waits for every answer before it looks at any.
  std::optional<Result<VariantPtr, DbusError>> typed, mistyped, missing;
  peer.call("Add", g_variant_new("(ii)", 2, 3), G_VARIANT_TYPE("(i)"), [&](auto reply) { typed = std::move(reply); });
  // The server does answer, with "(i)", but the caller asked for "(u)"; the mismatch has to arrive
  // as an error that names the expected type.
  peer.call("Add", g_variant_new("(ii)", 2, 3), G_VARIANT_TYPE("(u)"),
            [&](auto reply) { mistyped = std::move(reply); });
  DbusPeer nobody(client_.get(), "io.glimmerton.Nobody", PATH, INTERFACE);
  // With this flag the daemon reports that the name has no owner instead of trying to start a
  // service for it, which would end in a different error.
  nobody.call("Add", g_variant_new("(ii)", 2, 3), nullptr, [&](auto reply) { missing = std::move(reply); },
              G_DBUS_CALL_FLAGS_NO_AUTO_START);
  ASSERT_TRUE(spin_until([&] { return typed && mistyped && missing; }));

  ASSERT_TRUE(*typed);
  // g_variant_get_child_value returns a new reference, which the temporary VariantPtr releases.
  EXPECT_EQ(g_variant_get_int32(VariantPtr(g_variant_get_child_value(typed->value().get(), 0)).get()), 5);
  ASSERT_FALSE(*mistyped);
  EXPECT_NE(mistyped->error().message.find("(u)"), std::string::npos) << mistyped->error().message;
  ASSERT_FALSE(*missing);
  EXPECT_EQ(missing->error().name, "org.freedesktop.DBus.Error.NameHasNoOwner") << "not started on demand";
  EXPECT_EQ(missing->error().message.find("GDBus.Error:"), std::string::npos) << "the remote prefix is stripped";
}

TEST_F(DbusHelpers, DroppedPeerHandsNoReplyToItsGoneOwner) {
  export_probe();
  bool answered = false;
  auto peer = std::make_unique<DbusPeer>(client_.get(), g_dbus_connection_get_unique_name(server_.get()), PATH,
                                         INTERFACE);
  peer->call("Add", g_variant_new("(ii)", 1, 2), nullptr, [&](auto) { answered = true; });
  // The main context has not run since the call, so the reply cannot have been handled before the
  // peer goes.
  peer.reset();
  // The server still answers; a later call's reply shows the first one's has been handled.
  ASSERT_TRUE(call(INTERFACE, "Add", g_variant_new("(ii)", 0, 0)));
  // Extra passes that do not block, giving a callback still queued its chance to run before the
  // check.
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace glimmerton
