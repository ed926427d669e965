/*
 * Takes one provider through its life: enabled before it registers, enabled anew with other
 * settings, disabled, and unregistered. Control notes what the provider is told in a State, and
 * the test sends messages with the session handle found there, so each step relies on the callback
 * having run before the last call returned.
 */
#include "platform/system/tracing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::tracing {
namespace {

using ::testing::ElementsAre;

constexpr Guid kProvider{1, 2};

// What the provider's control callback last heard.
struct State {
  uint32_t request = 0;
  Session session;
};

uint32_t Control(uint32_t request, void* context, uint32_t* size, void* buffer) {
  auto& state = *static_cast<State*>(context);
  state.request = request;
  state.session = *static_cast<const Session*>(buffer);
  *size = 0;
  return 0;
}

TEST(TracingTest, AControllerEnablesAProviderAndReceivesItsMessages) {
  std::vector<std::string> received;
  EnableProvider(kProvider, 3, 0x4, [&](const Message& message) { received.emplace_back(message.text); });
  State state;
  const uint64_t registration = RegisterProvider(Control, &state, kProvider);  // enabled at once
  EXPECT_EQ(state.request, kEnableEvents);
  EXPECT_EQ(state.session.level, 3);
  EXPECT_EQ(state.session.flags, 0x4u);
  TraceMessage(state.session.handle, {.guid = kProvider, .number = 10, .text = "one"});
  // No session has this handle, so the message must reach no receiver.
  TraceMessage(state.session.handle + 1000, {.text = "for nobody"});

  // Enabling again replaces the receiver as well as the level and flags: "two" arrives once,
  // through the new one.
  EnableProvider(kProvider, 5, 0x1,
                 [&](const Message& message) { received.emplace_back("new " + std::string(message.text)); });
  EXPECT_EQ(state.session.flags, 0x1u);
  TraceMessage(state.session.handle, {.text = "two"});

  DisableProvider(kProvider);
  EXPECT_EQ(state.request, kDisableEvents);
  EXPECT_EQ(state.session.handle, 0u);
  TraceMessage(state.session.handle, {.text = "after"});
  UnregisterProvider(registration);
  EnableProvider(kProvider, 1, 0x4, [&](const Message&) {});
  EXPECT_EQ(state.request, kDisableEvents);  // an unregistered provider hears nothing
  // Withdraws the enabling made after the provider had unregistered.
  DisableProvider(kProvider);
  EXPECT_THAT(received, ElementsAre("one", "new two"));
}

}  // namespace
}  // namespace platform::tracing
